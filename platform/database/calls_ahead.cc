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

std::string PortalOf(pg_result* r, int column) {
  if (r == nullptr || PQntuples(r) == 0 || column >= PQnfields(r) || PQgetisnull(r, 0, column)) {
    return std::string();
  }
  return std::string(PQgetvalue(r, 0, column), static_cast<size_t>(PQgetlength(r, 0, column)));
}

// Adds the call to batch; its index, or -1 on connection trouble.
int AddCall(pg_conn* conn, Batch& batch, AheadCall& call, PreparedStatements& prepared) {
  std::vector<const char*> values;
  for (size_t i = 0; i < call.texts.size(); ++i) {
    values.push_back(call.nulls[i] ? nullptr : call.texts[i].c_str());
  }
  Statement st;
  st.sql = call.sql.c_str();
  st.nparams = static_cast<int>(call.types.size());
  st.types = call.types.data();
  st.values = values.data();
  bool fresh = false;
  st.prepared = prepared.NameFor(call.sql, &fresh);
  st.prepare = fresh;
  // Taken as prepared at once, so that a later batch on its way does not prepare it again;
  // corrected when the answer says otherwise.
  prepared.SetPrepared(call.sql, true);
  return batch.Add(conn, st);
}

}  // namespace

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
  if (!tx.BlockOpen()) {
    sent = out.batch.Add(conn, "BEGIN") >= 0;
    tx.BlockBegun();
  }
  sent = sent && out.batch.Add(conn, kAheadSavepoint) >= 0;
  for (const std::string& close : closes) sent = sent && out.batch.Add(conn, close) >= 0;
  closes.clear();
  for (const std::shared_ptr<AheadCall>& call : calls) {
    call->call_index = sent ? AddCall(conn, out.batch, *call, prepared) : -1;
    sent = sent && call->call_index >= 0;
    call->fetch_index = -1;
    call->portal.clear();
    call->state = AheadCall::State::kSent;
  }
  sent = sent && out.batch.Add(conn, kAheadRelease) >= 0 && out.batch.Send(conn);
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
      if (call->call_index >= 0 && batch.batch.prepare_failed(call->call_index)) {
        prepared.SetPrepared(call->sql, false);
      }
    }
    return false;
  }
  for (const auto& call : batch.calls) {
    call->result = batch.batch.Take(call->call_index);
    call->portal = PortalOf(call->result.get(), call->portal_column);
    call->state = AheadCall::State::kCalled;
    if (!call->portal.empty()) unfetched->push_back(call);
  }
  return true;
}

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

std::shared_ptr<AheadCall> CallsAhead::Take(const std::string& key) {
  auto it = Find(key);
  if (it == sent_.end()) return nullptr;
  std::shared_ptr<AheadCall> call = std::move(*it);
  sent_.erase(it);
  return call;
}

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
  for (const auto& call : sent_) call->state = AheadCall::State::kFailed;
  sent_.clear();
  queued_.clear();
}

}  // namespace halvex::platform::db::internal
