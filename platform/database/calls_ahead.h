// Inside the database layer: calls of stored procedures sent before they are needed
// (StoredProc::ExecuteAhead, Session::SendAhead), until an Execute takes them or their
// transaction ends.
//
// A batch of calls ahead runs under a savepoint of its own, so that a call that fails (or reads
// rows that fail) undoes only the batch: the calls are made anew when they are needed, and the
// failure comes at its own time, not while earlier work is still being done. The savepoint is
// released in the same batch; one failure leaves the transaction failed until it is rolled back
// to it, so what was sent after the failed batch fails too and is made anew as well (only calls
// and fetches ahead are ever sent behind calls ahead).
//
// The first rows of a call's cursor need the cursor's name, which only the call's answer gives:
// their FETCHes go in a second batch, sent as soon as the calls' answers are read. The name
// cannot be told in advance: a procedure may open cursors of its own before or beside the one
// it gives, and a FETCH under a guessed name could take the first rows of another call's cursor.
//
// Threads: as its session.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/database/batch_plan.h"
#include "platform/database/in_flight.h"
#include "platform/database/pg_handles.h"
#include "platform/database/transaction_state.h"

struct pg_conn;

namespace halvex::platform::db::internal {

// A call sent before it is needed.
struct AheadCall {
  std::string key;       // the call's statement and input values, which an Execute must match
  std::string sql;       // the call's own statement
  std::string function;  // "schema"."function"
  std::vector<std::string> argument_names;  // per input given: its quoted name, or empty
  std::vector<unsigned> types;
  std::vector<std::string> texts;
  std::vector<bool> nulls;
  // The call is the value of its statement (SELECT f(...)), whose one column is the cursor's
  // name; such calls can share a statement.
  bool value_call = false;
  int portal_column = 0;  // the result column naming the cursor
  enum class State { kQueued, kSent, kCalled, kFetching, kDone, kFailed } state = State::kQueued;
  int call_index = -1;     // of its statement in the batch on its way
  int shared_column = -1;  // its column when the statement is shared with other calls
  std::string sent_sql;    // the statement it went in
  int fetch_index = -1;    // of the FETCH of its first rows in the batch on its way
  std::string portal;      // the name of the cursor the call opened
  PgResult result;         // the call's row: outputs and the cursor's name
  PgResult first_rows;     // the cursor's first rows

  // On its way: the call, or the FETCH of its first rows.
  bool Waiting() const { return state == State::kSent || state == State::kFetching; }
  // Answered: it can be taken.
  bool Answered() const { return state == State::kDone || state == State::kCalled; }
};

// Appends the call's expression, function(name => $n, ...), its inputs numbered from
// first_param.
void AppendCallExpression(const AheadCall& call, size_t first_param, std::string& out);

class CallsAhead {
 public:
  // At most this many calls ahead are on their way or answered and not yet taken.
  static constexpr size_t kMaxCallsAhead = 1024;

  void Queue(std::shared_ptr<AheadCall> call) { queued_.push_back(std::move(call)); }
  // The queued calls, taken out of the queue, less those already on their way (a look that
  // came again over the same rows goes once) and those past the bound.
  std::vector<std::shared_ptr<AheadCall>> TakeQueued();
  void DropQueued() { queued_.clear(); }
  // Nothing queued nor sent and not taken.
  bool None() const { return sent_.empty() && queued_.empty(); }
  // No call sent and not taken.
  bool NoneSent() const { return sent_.empty(); }

  // Queues on conn the batch of calls: the BEGIN of the block held for cursors when none is
  // open (tx takes it as begun), the savepoint, the CLOSE statements of closes (then emptied),
  // the calls, the release. Value calls that follow each other share one statement
  // (SELECT f(...), g(...), ...) as long as no function comes twice, so that one client's or
  // one card's calls cost the server one statement; a failure fails the whole batch all the
  // same. The statements count as sent and prepared. False on connection trouble.
  bool QueueCalls(pg_conn* conn, const std::vector<std::shared_ptr<AheadCall>>& calls,
                  TransactionState& tx, std::vector<std::string>& closes,
                  PreparedStatements& prepared, InFlightBatch& out);
  // The answers of a batch of calls have been read. False when the batch failed (its calls are
  // called anew when needed); else the calls whose cursors' first rows are to be fetched.
  bool CallsAnswered(InFlightBatch& batch, PreparedStatements& prepared,
                     std::vector<std::shared_ptr<AheadCall>>* unfetched);
  // Queues on conn the FETCHes of the first rows of the calls' cursors. False on connection
  // trouble.
  static bool QueueFetches(pg_conn* conn, std::vector<std::shared_ptr<AheadCall>> calls,
                           InFlightBatch& out);
  // The answers of a batch of fetches have been read. False when one failed.
  static bool FetchesAnswered(InFlightBatch& batch);
  // Queues on conn the undoing of a failed batch ahead. False on connection trouble.
  bool QueueRepair(pg_conn* conn, InFlightBatch& out);
  // A failed batch ahead is being undone.
  bool Repairing() const { return repairing_; }
  void Repaired() { repairing_ = false; }

  // The call sent with that key, taken out; null when there is none.
  std::shared_ptr<AheadCall> Take(const std::string& key);
  // The first rows of the call sent with that key, when they have come; null otherwise. The call
  // stays for its Execute.
  pg_result* FirstRows(const std::string& key);
  // The CLOSE statements of the cursors that answered calls not taken have opened.
  std::vector<std::string> CloseStatements() const;
  // The transaction ended: the cursors of the calls went with it.
  void Drop();
  // A new connection.
  void Reset() { repairing_ = false; }

 private:
  std::deque<std::shared_ptr<AheadCall>>::iterator Find(const std::string& key);

  std::vector<std::shared_ptr<AheadCall>> queued_;  // queued, not sent
  std::deque<std::shared_ptr<AheadCall>> sent_;     // sent, not taken
  bool repairing_ = false;  // a batch ahead failed; its undoing is on its way
};

}  // namespace halvex::platform::db::internal
