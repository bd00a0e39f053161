/*
 * Runs function calls before their results are asked for, in batches that a savepoint of their own
 * separates from the rest of the transaction. Queued calls pass through TakeQueued and QueueCalls
 * into sent_; CallsAnswered then stores their results and collects those that returned a cursor,
 * and QueueFetches and FetchesAnswered read the first rows of these. QueueRepair rolls back to the
 * savepoint after a failed batch. Each call's state records how far it got, and the batches in
 * flight share the call objects with sent_.
 */
#include "platform/database/calls_ahead.h"

#include <libpq-fe.h>

#include <algorithm>

#include "platform/database/cursor.h"
#include "platform/database/names.h"

namespace halvex::platform::db::internal {
namespace {

constexpr const char* kAheadSavepoint = "SAVEPOINT halvex_ahead";
constexpr const char* kAheadRelease = "RELEASE SAVEPOINT halvex_ahead";
constexpr const char* kAheadRollback = "ROLLBACK TO SAVEPOINT halvex_ahead";

// Gives an empty name when there is no row, no such column or a null in it; CallsAnswered takes
// that as a call without a cursor to fetch.
std::string PortalOf(pg_result* r, int column) {
  if (r == nullptr || PQntuples(r) == 0 || column >= PQnfields(r) || PQgetisnull(r, 0, column)) {
    return std::string();
  }
  return std::string(PQgetvalue(r, 0, column), static_cast<size_t>(PQgetlength(r, 0, column)));
}

// The most calls that share one statement.
constexpr size_t kMaxSharedCalls = 32;

// Adds the statement of the calls (one, or value calls sharing it) to batch; its index, or -1 on
// connection trouble.
int AddCalls(pg_conn* conn, Batch& batch, const std::vector<AheadCall*>& calls,
             PreparedStatements& prepared) {
  std::string sql;
  std::vector<const char*> values;
  std::vector<unsigned> types;
  if (calls.size() == 1) {
    sql = calls.front()->sql;
  } else {
    // Parameters are numbered through the whole statement: after a call with two arguments, which
    // uses $1 and $2, the next call starts at $3. The types are appended after each expression
    // because their count gives the next number.
    sql = "SELECT ";
    for (const AheadCall* call : calls) {
      if (call != calls.front()) sql += ", ";
      AppendCallExpression(*call, types.size() + 1, sql);
      types.insert(types.end(), call->types.begin(), call->types.end());
    }
  }
  for (const AheadCall* call : calls) {
    for (size_t i = 0; i < call->texts.size(); ++i) {
      // These are pointers into the calls' own texts, not copies. A null pointer is how libpq
      // passes SQL NULL.
      values.push_back(call->nulls[i] ? nullptr : call->texts[i].c_str());
    }
    if (calls.size() == 1) types = call->types;
  }
  Statement st;
  st.sql = sql.c_str();
  st.nparams = static_cast<int>(types.size());
  st.types = types.data();
  st.values = values.data();
  bool fresh = false;
  st.prepared = prepared.NameFor(sql, &fresh);
  st.prepare = fresh;
  // Taken as prepared at once, so that a later batch on its way does not prepare it again;
  // corrected when the answer says otherwise.
  prepared.SetPrepared(sql, true);
  const int index = batch.Add(conn, st);
  for (size_t i = 0; i < calls.size(); ++i) {
    // Each call keeps the text it was sent with, so that CallsAnswered can mark that text as not
    // prepared. A shared column of -1 means the whole result belongs to the call.
    calls[i]->sent_sql = sql;
    calls[i]->shared_column = calls.size() == 1 ? -1 : static_cast<int>(i);
  }
  return index;
}

// Whether `call` may join the value calls of `group` in one statement.
bool Joins(const std::vector<AheadCall*>& group, const AheadCall& call) {
  // An empty group refuses too, which is harmless: send_group does nothing then, and the call
  // starts the group. Value calls of functions A, B, A become two statements, one with A and B and
  // one with the second A.
  if (group.empty() || !call.value_call || !group.front()->value_call ||
      group.size() >= kMaxSharedCalls) {
    return false;
  }
  for (const AheadCall* member : group) {
    if (member->function == call.function) return false;
  }
  return true;
}

// One call's answer out of a shared statement's row: a result of its own whose one column is
// the call's column, as its own statement would have given it.
PgResult ColumnResult(pg_result* shared, int column) {
  // A null result means that memory ran out. A shared result without rows gives an own result
  // without rows, not a null value.
  PgResult own(PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK));
  if (!own) return own;
  PGresAttDesc desc{};
  desc.name = PQfname(shared, column);
  desc.format = PQfformat(shared, column);
  desc.typid = PQftype(shared, column);
  desc.typlen = PQfsize(shared, column);
  desc.atttypmod = PQfmod(shared, column);
  if (!PQsetResultAttrs(own.get(), 1, &desc)) return nullptr;
  if (PQntuples(shared) > 0) {
    const bool null = PQgetisnull(shared, 0, column);
    // Setting row 0 of a result without rows appends that row; the length -1 makes the field SQL
    // NULL, which keeps it apart from an empty text.
    if (!PQsetvalue(own.get(), 0, 0, null ? nullptr : PQgetvalue(shared, 0, column),
                    null ? -1 : PQgetlength(shared, 0, column))) {
      return nullptr;
    }
  }
  return own;
}

}  // namespace

// With first_param 3 and arguments named "a" and "b" this appends the function's name and "(a =>
// $3, b => $4)". An argument with an empty name is passed by position.
void AppendCallExpression(const AheadCall& call, size_t first_param, std::string& out) {
  out += call.function;
  out += '(';
  for (size_t i = 0; i < call.types.size(); ++i) {
    if (i > 0) out += ", ";
    if (!call.argument_names[i].empty()) out += call.argument_names[i] + " => ";
    out += '$' + std::to_string(first_param + i);
  }
  out += ')';
}

// Empties the queue whatever happens: calls whose key is already in sent_ and calls beyond the
// limit are dropped, not kept for later. With five calls left and room for two, the first two are
// taken.
std::vector<std::shared_ptr<AheadCall>> CallsAhead::TakeQueued() {
  std::vector<std::shared_ptr<AheadCall>> calls = std::move(queued_);
  queued_.clear();
  std::erase_if(calls, [this](const std::shared_ptr<AheadCall>& call) {
    return sent_.size() >= kMaxCallsAhead || Find(call->key) != sent_.end();
  });
  if (calls.size() > kMaxCallsAhead - sent_.size()) calls.resize(kMaxCallsAhead - sent_.size());
  return calls;
}

bool CallsAhead::QueueCalls(pg_conn* conn, const std::vector<std::shared_ptr<AheadCall>>& calls,
                            TransactionState& tx, std::vector<std::string>& closes,
                            PreparedStatements& prepared, InFlightBatch& out) {
  out.kind = InFlightBatch::Kind::kAheadCalls;
  bool sent = true;
  // PostgreSQL allows a savepoint only inside a transaction block, so one is opened here if
  // needed.
  if (!tx.BlockOpen()) {
    sent = out.batch.Add(conn, "BEGIN") >= 0;
    tx.BlockBegun();
  }
  sent = sent && out.batch.Add(conn, kAheadSavepoint) >= 0;
  for (const std::string& close : closes) sent = sent && out.batch.Add(conn, close) >= 0;
  closes.clear();
  std::vector<AheadCall*> group;
  // Sends the collected group as one statement and gives all its calls the same index. Once
  // something has failed, later groups get -1 and nothing more is added.
  auto send_group = [&] {
    if (group.empty()) return;
    const int index = sent ? AddCalls(conn, out.batch, group, prepared) : -1;
    sent = sent && index >= 0;
    for (AheadCall* call : group) call->call_index = index;
    group.clear();
  };
  for (const std::shared_ptr<AheadCall>& call : calls) {
    // A call that cannot join closes the group before it, so statements keep the order of the
    // calls; the last group is sent after the loop.
    if (!Joins(group, *call)) send_group();
    group.push_back(call.get());
    call->fetch_index = -1;
    call->portal.clear();
    call->state = AheadCall::State::kSent;
  }
  send_group();
  sent = sent && out.batch.Add(conn, kAheadRelease) >= 0 && out.batch.Send(conn);
  // Calls enter sent_ only when the whole batch went out, so Find and Take never meet one whose
  // batch was not sent.
  if (!sent) return false;
  for (const std::shared_ptr<AheadCall>& call : calls) sent_.push_back(call);
  out.calls = calls;
  return true;
}

bool CallsAhead::CallsAnswered(InFlightBatch& batch, PreparedStatements& prepared,
                               std::vector<std::shared_ptr<AheadCall>>* unfetched) {
  if (batch.batch.failed() >= 0) {
    // The batch is undone, and so is everything its savepoint covers.
    for (const auto& call : batch.calls) call->state = AheadCall::State::kFailed;
    // A statement that was to be prepared in the batch and did not get so far is not prepared.
    for (const auto& call : batch.calls) {
      // Calls that shared a statement carry the same text and index, so the mark may be set
      // several times with the same outcome.
      if (call->call_index >= 0 && batch.batch.prepare_failed(call->call_index)) {
        prepared.SetPrepared(call->sent_sql, false);
      }
    }
    return false;
  }
  for (const auto& call : batch.calls) {
    // A shared result is only read here, since the other calls of its group take their columns
    // from it too.
    call->result = call->shared_column < 0
                       ? batch.batch.Take(call->call_index)
                       : ColumnResult(batch.batch.result(call->call_index), call->shared_column);
    if (!call->result) {
      call->state = AheadCall::State::kFailed;  // no memory for its row: it is called anew
      continue;
    }
    call->portal = PortalOf(call->result.get(), call->portal_column);
    call->state = AheadCall::State::kCalled;
    if (!call->portal.empty()) unfetched->push_back(call);
  }
  return true;
}

// Needs an open transaction block, as it adds no BEGIN before the savepoint; QueueCalls has seen
// to that for the calls it sent.
bool CallsAhead::QueueFetches(pg_conn* conn, std::vector<std::shared_ptr<AheadCall>> calls,
                              InFlightBatch& out) {
  out.kind = InFlightBatch::Kind::kAheadFetches;
  bool sent = out.batch.Add(conn, kAheadSavepoint) >= 0;
  for (const auto& call : calls) {
    call->fetch_index =
        sent ? out.batch.Add(conn, Cursor::FetchSql(call->portal, Cursor::FirstBatchRows())) : -1;
    sent = sent && call->fetch_index >= 0;
    call->state = AheadCall::State::kFetching;
  }
  sent = sent && out.batch.Add(conn, kAheadRelease) >= 0 && out.batch.Send(conn);
  out.calls = std::move(calls);
  return sent;
}

// Sorts the calls by where the batch stopped. With fetches at 1, 2 and 3 and a failure at 2, the
// first call is done, the second failed and the third goes back to kCalled. Without a failure all
// are done.
bool CallsAhead::FetchesAnswered(InFlightBatch& batch) {
  const int failed = batch.batch.failed();
  for (const auto& call : batch.calls) {
    if (failed < 0 || call->fetch_index < failed) {
      call->first_rows = batch.batch.Take(call->fetch_index);
      call->state = AheadCall::State::kDone;
    } else if (call->fetch_index == failed) {
      call->state = AheadCall::State::kFailed;  // its cursor failed: it is called anew
    } else {
      call->state = AheadCall::State::kCalled;  // not read: its cursor is as it was
    }
  }
  return failed < 0;
}

// The rollback makes the failed transaction usable again but keeps the savepoint, so the release
// has to come second. Work done before the savepoint survives.
bool CallsAhead::QueueRepair(pg_conn* conn, InFlightBatch& out) {
  repairing_ = true;
  out.kind = InFlightBatch::Kind::kAheadRepair;
  bool sent = true;
  for (const char* sql : {kAheadRollback, kAheadRelease}) {
    sent = sent && out.batch.Add(conn, sql) >= 0;
  }
  return sent && out.batch.Send(conn);
}

std::deque<std::shared_ptr<AheadCall>>::iterator CallsAhead::Find(const std::string& key) {
  return std::find_if(sent_.begin(), sent_.end(),
                      [&key](const std::shared_ptr<AheadCall>& c) { return c->key == key; });
}

// Removes the call from sent_, so CloseStatements and Drop no longer cover it: closing its cursor
// is then up to the taker.
std::shared_ptr<AheadCall> CallsAhead::Take(const std::string& key) {
  auto it = Find(key);
  if (it == sent_.end()) return nullptr;
  std::shared_ptr<AheadCall> call = std::move(*it);
  sent_.erase(it);
  return call;
}

// The rows still belong to the call, so the pointer must not be cleared by the caller or used
// after the call is gone.
pg_result* CallsAhead::FirstRows(const std::string& key) {
  auto it = Find(key);
  if (it == sent_.end() || (*it)->state != AheadCall::State::kDone) return nullptr;
  return (*it)->first_rows.get();
}

// Calls not answered yet are passed over. The names are quoted because PostgreSQL's generated
// ones, such as "<unnamed portal 1>", are no plain identifiers. This must run before Drop, which
// forgets the names.
std::vector<std::string> CallsAhead::CloseStatements() const {
  std::vector<std::string> closes;
  for (const auto& call : sent_) {
    if (!call->portal.empty() && call->Answered()) {
      closes.push_back("CLOSE " + QuoteIdentifier(call->portal));
    }
  }
  return closes;
}

void CallsAhead::Drop() {
  // A batch in flight may still hold these calls, so they are marked failed before the list lets
  // go of them.
  for (const auto& call : sent_) call->state = AheadCall::State::kFailed;
  sent_.clear();
  queued_.clear();
}

}  // namespace halvex::platform::db::internal
