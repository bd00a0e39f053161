/*
 * Turns SQL text with macros into final SQL and runs it over the session's link. SetSQL scans the
 * text to collect the macros, and ExpandedSql scans it again with the same ScanMacros at each Open
 * or ExecSQL, so macro values set in between take effect at the next run. Open declares a server
 * cursor and keeps it in cursor_ with its first rows, on which Next, Eof and FieldByName rely.
 */
#include "platform/database/query.h"

#include "platform/base/ascii_case.h"
#include "platform/database/db_error.h"
#include "platform/database/names.h"
#include "platform/database/session.h"

namespace halvex::platform::db {
namespace {

bool IdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IdentPart(char c) { return IdentStart(c) || (c >= '0' && c <= '9') || c == '$'; }

// Calls on_text for plain text and on_macro for each &Name outside quotes, in order.
template <typename Text, typename MacroRef>
void ScanMacros(const std::string& sql, Text on_text, MacroRef on_macro) {
  // start marks the first character not yet handed out, so "a=&X1 b" gives the text "a=", the
  // macro X1 and the text " b". An & without an identifier start after it stays in the text.
  size_t i = 0, start = 0;
  char quote = 0;
  while (i < sql.size()) {
    char c = sql[i];
    if (quote != 0) {
      if (c == quote) quote = 0;  // a doubled quote reopens at once: the same state
      ++i;
    } else if (c == '\'' || c == '"') {
      quote = c;
      ++i;
    } else if (c == '&' && i + 1 < sql.size() && IdentStart(sql[i + 1])) {
      on_text(std::string_view(sql).substr(start, i - start));
      size_t end = i + 1;
      while (end < sql.size() && IdentPart(sql[end])) ++end;
      on_macro(std::string_view(sql).substr(i + 1, end - i - 1));
      i = start = end;
    } else {
      ++i;
    }
  }
  on_text(std::string_view(sql).substr(start));
}

}  // namespace

void Macro::SetValue(std::string value) {
  // Checked before the assignment, so a refused value leaves the old one in place.
  if (!value.empty()) CheckIdentifier(value, "macro " + name_ + " value");
  value_ = std::move(value);
}

Query::Query(Session* session, ComponentOwner* owner, std::string name)
    : Component(owner, std::move(name)), session_(session) {}

Query::~Query() { cursor_.reset(); }

void Query::SetSession(Session* session) {
  cursor_.reset();
  session_ = session;
}

void Query::SetSQL(std::string sql) {
  cursor_.reset();
  std::vector<Macro> found;
  ScanMacros(
      sql, [](std::string_view) {},
      [&](std::string_view name) {
        // A repeated name, in whatever case, keeps one entry under its first spelling.
        for (const Macro& m : found) {
          if (EqualsIgnoreCase(m.Name(), name)) return;
        }
        found.emplace_back(std::string(name));
        for (const Macro& old : macros_) {
          if (EqualsIgnoreCase(old.Name(), name)) found.back().SetValue(old.GetValue());
        }
      });
  macros_ = std::move(found);
  // Moved last, because the scan's views point into sql.
  sql_ = std::move(sql);
}

Macro& Query::MacroByName(std::string_view name) {
  for (Macro& m : macros_) {
    if (EqualsIgnoreCase(m.Name(), name)) return m;
  }
  throw DbError(DbErrorKind::kOther, "", "Macro " + std::string(name) + " not found");
}

std::string Query::ExpandedSql() const {
  std::string out;
  ScanMacros(
      sql_, [&](std::string_view text) { out.append(text); },
      [&](std::string_view name) {
        for (const Macro& m : macros_) {
          // With the value Sales, &Shema.table becomes "sales".table: the dot ends the macro's
          // name.
          if (EqualsIgnoreCase(m.Name(), name) && !m.GetValue().empty()) {
            out += QuoteIdentifier(ToLowerAscii(m.GetValue()));
          }
        }
      });
  return out;
}

void Query::Open() {
  if (session_ == nullptr) {
    throw DbError(DbErrorKind::kOther, "", "The query " + Name() + " has no session");
  }
  internal::SessionLink& link = session_->Link();
  link.RequireConnected();
  // The old cursor goes only after the session is known to be connected, and before the new one is
  // declared.
  Close();
  const std::string portal = link.NextPortalName();
  const std::string sql =
      "DECLARE " + QuoteIdentifier(portal) + " NO SCROLL CURSOR FOR " + ExpandedSql();
  internal::Statement st;
  st.sql = sql.c_str();
  // The cursor's name is ours, so its first rows come in the same round trip.
  const std::string fetch = Cursor::FetchSql(portal, Cursor::FirstBatchRows());
  internal::PgResult first_rows;
  link.Run(st, internal::Access::kOpensCursor, &fetch, &first_rows);
  cursor_ = link.OpenCursor(portal, std::move(first_rows));
  // Leaves the block open while a cursor is registered with the session.
  link.SettleBlock();
}

void Query::ExecSQL() {
  if (session_ == nullptr) {
    throw DbError(DbErrorKind::kOther, "", "The query " + Name() + " has no session");
  }
  Close();
  const std::string sql = ExpandedSql();
  internal::Statement st;
  st.sql = sql.c_str();
  // The result is dropped; a failed statement throws from Run.
  session_->Link().Run(st, internal::Access::kMayWrite);
}

void Query::Next() {
  if (Active()) cursor_->Next();
}

void Query::Close() {
  if (!cursor_) return;
  // Emptied first, so the query is already inactive if closing throws.
  std::unique_ptr<Cursor> cursor = std::move(cursor_);
  cursor->Close();
}

const Field& Query::FieldByName(std::string_view name) const {
  if (!Active()) throw DbError(DbErrorKind::kOther, "", "The query " + Name() + " is not open");
  if (const Field* f = cursor_->FindField(name)) return *f;
  throw DbError(DbErrorKind::kOther, "", "Field \"" + std::string(name) + "\" not found");
}

}  // namespace halvex::platform::db
