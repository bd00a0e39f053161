#include "platform/database/cursor.h"

#include <libpq-fe.h>

#include <algorithm>

#include "platform/base/ascii_case.h"
#include "platform/database/db_error.h"
#include "platform/database/names.h"
#include "platform/database/session_link.h"

namespace halvex::platform::db {
namespace {

// The first batch is small, since most cursors of the system hold a few rows. Later batches
// hold about kBatchBytes as libpq keeps them: small enough that the heap does not shrink and
// grow again between batches (glibc returns free memory above 128 KiB at the heap's top to the
// system, and every page touched anew then costs a page fault), large enough that round trips
// do not matter.
constexpr int kFirstBatchRows = 100;
constexpr int kMinBatchRows = 20;
constexpr int kMaxBatchRows = 5000;
constexpr int64_t kBatchBytes = 64 << 10;
// Batches asked for ahead of need while the transaction only reads.
constexpr int kBatchesAhead = 4;

}  // namespace

internal::Scalar Field::Get() const {
  const Cursor& c = *cursor_;
  if (c.eof_ || !c.batch_ || PQgetisnull(c.batch_.get(), c.row_, column_)) return {};
  return internal::DecodeBinary(type_oid_, PQgetvalue(c.batch_.get(), c.row_, column_),
                                PQgetlength(c.batch_.get(), c.row_, column_), &scratch_);
}

DataType Field::Type() const { return internal::DataTypeOfOid(type_oid_); }

bool Field::IsNull() const {
  const Cursor& c = *cursor_;
  return c.eof_ || !c.batch_ || PQgetisnull(c.batch_.get(), c.row_, column_);
}

int64_t Field::AsInteger() const { return internal::ScalarAsInteger(Get()); }
double Field::AsFloat() const { return internal::ScalarAsFloat(Get()); }
DateTime Field::AsDateTime() const { return internal::ScalarAsDateTime(Get()); }

std::string Field::AsString(char decimal_separator) const {
  internal::Scalar v = Get();
  if (v.kind == internal::Scalar::kText) return std::string(v.s);
  std::string out;
  internal::AppendScalar(v, decimal_separator, out);
  return out;
}

void Field::AppendString(std::string& out, char decimal_separator) const {
  internal::AppendScalar(Get(), decimal_separator, out);
}

std::string_view Field::DecimalText() const {
  const internal::Scalar v = Get();
  return v.kind == internal::Scalar::kDecimal ? v.s : std::string_view();
}

Cursor::Cursor(internal::SessionLink* session, std::string portal, bool nested)
    : session_(session),
      portal_(std::move(portal)),
      nested_(nested),
      batch_size_(kFirstBatchRows) {}

Cursor::~Cursor() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; Close has dropped what it holds all the same.
  }
}

void Cursor::Open(internal::PgResult first_rows) {
  session_->RegisterCursor(this);
  server_open_ = true;
  Fetch(std::move(first_rows));
  if (!eof_) rec_no_ = 1;
  // Column descriptions come with every batch; the first one (kept even when empty) names the
  // fields.
  NameFields();
}

void Cursor::NameFields() {
  pg_result* res = batch_.get();
  if (res == nullptr) return;
  for (int i = 0; i < PQnfields(res); ++i) {
    fields_.push_back(std::unique_ptr<Field>(new Field(this, i, PQfname(res, i), PQftype(res, i))));
  }
}

void Cursor::Show(internal::PgResult rows) {
  batch_ = std::move(rows);
  rows_ = batch_ ? PQntuples(batch_.get()) : 0;
  row_ = 0;
  eof_ = rows_ == 0;
  exhausted_ = true;
  rec_no_ = eof_ ? 0 : 1;
  NameFields();
}

int Cursor::FirstBatchRows() { return kFirstBatchRows; }

std::string Cursor::FetchSql(const std::string& portal, int rows) {
  return "FETCH FORWARD " + std::to_string(rows) + " FROM " + QuoteIdentifier(portal);
}

std::string Cursor::FetchSql(int rows) const { return FetchSql(portal_, rows); }

void Cursor::Fail() {
  eof_ = true;
  lost_ = true;
  batch_.reset();
  if (session_ == nullptr) return;  // lost with the connection already
  session_->ForgetCursor(this);
  if (server_open_) {
    server_open_ = false;
    try {
      session_->ReleaseCursor(this);
    } catch (...) {
      // The fetch's own error is the one to report.
    }
  }
}

void Cursor::Fetch(internal::PgResult arrived) {
  batch_.reset();
  row_ = 0;
  rows_ = 0;
  internal::PgResult res;
  int requested = batch_size_;
  if (arrived) {
    res = std::move(arrived);
  } else {
    if (ahead_.empty() && in_flight_ > 0) session_->DrainPending();
    if (session_ == nullptr) {  // lost while the batch was on its way
      std::exception_ptr error = ahead_.empty() ? nullptr : ahead_.front().error;
      const bool with_connection = lost_with_connection_;
      Lose(with_connection);
      if (error) std::rethrow_exception(error);
      if (with_connection) {
        throw DbError(DbErrorKind::kSessionLost, "", "The session's connection is closed");
      }
      throw DbError(DbErrorKind::kOther, "", "The cursor was closed with its transaction");
    }
    if (!ahead_.empty()) {
      Ahead next = std::move(ahead_.front());
      ahead_.pop_front();
      if (next.error) {
        Fail();
        std::rethrow_exception(next.error);
      }
      requested = next.requested;
      res = std::move(next.rows);
    } else {
      const std::string sql = FetchSql(requested);
      internal::Statement st;
      st.sql = sql.c_str();
      try {
        res = session_->Run(st, internal::Access::kPlainRead);
      } catch (...) {
        Fail();
        throw;
      }
    }
  }
  rows_ = PQntuples(res.get());
  if (fields_.empty() || rows_ > 0) batch_ = std::move(res);
  eof_ = rows_ == 0;
  if (rows_ < requested) {
    exhausted_ = true;
    ahead_.clear();  // the batches asked for beyond the end are empty
    if (server_open_) {
      server_open_ = false;
      session_->ReleaseCursor(this);
    }
    return;
  }
  if (!sized_) {
    // libpq keeps per value its length, a pointer and a terminating zero besides the data.
    int64_t bytes = 0;
    const int columns = PQnfields(batch_.get());
    for (int r = 0; r < rows_; ++r) {
      for (int c = 0; c < columns; ++c) bytes += PQgetlength(batch_.get(), r, c) + 17;
    }
    int64_t per_row = std::max<int64_t>(1, bytes / std::max(rows_, 1));
    batch_size_ =
        static_cast<int>(std::clamp<int64_t>(kBatchBytes / per_row, kMinBatchRows, kMaxBatchRows));
    sized_ = true;
  }
  // Ask for the next batches now; the server makes them while the caller reads this one. While
  // the transaction only reads, several may be on their way, so that the server never waits
  // for the next request; otherwise one at a time.
  const int wanted = session_->CanReadAhead() ? kBatchesAhead : 1;
  while (in_flight_ + static_cast<int>(ahead_.size()) < wanted) {
    session_->StartPrefetch(this, FetchSql(batch_size_), batch_size_);
    ++in_flight_;
    if (!session_->CanReadAhead()) break;
  }
}

void Cursor::Next() {
  if (eof_) return;
  if (++row_ < rows_) {
    ++rec_no_;
    return;
  }
  if (exhausted_) {
    eof_ = true;
    return;
  }
  Fetch();
  if (!eof_) ++rec_no_;
}

void Cursor::Close() {
  ahead_.clear();
  eof_ = true;
  batch_.reset();
  if (session_ == nullptr) return;  // lost with its session
  // Batches still on their way are dropped when they come.
  if (in_flight_ > 0) session_->ForgetPrefetches(this);
  in_flight_ = 0;
  session_->ForgetCursor(this);
  if (server_open_) {
    server_open_ = false;
    session_->ReleaseCursor(this);
  }
}

void Cursor::PrefetchArrived(Ahead arrived) {
  if (in_flight_ > 0) --in_flight_;
  // A cursor lost meanwhile (its transaction ended) keeps only the error that ended it.
  if (session_ != nullptr || arrived.error) ahead_.push_back(std::move(arrived));
}

void Cursor::Lose(bool with_connection) {
  lost_with_connection_ = with_connection;
  ahead_.clear();
  in_flight_ = 0;
  session_ = nullptr;
  server_open_ = false;
  lost_ = true;
  eof_ = true;
  batch_.reset();
}

const Field* Cursor::FindField(std::string_view name) const {
  for (const auto& f : fields_) {
    if (EqualsIgnoreCase(f->Name(), name)) return f.get();
  }
  return nullptr;
}

}  // namespace halvex::platform::db
