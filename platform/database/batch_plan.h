// Inside the database layer: how one batch of a statement is laid out under the transaction
// rules (see Session), and what its failure undoes.
//
// A batch carries, in this order: the BEGIN or transaction savepoint that waits to be sent, the
// BEGIN of a block the statement needs, the statement savepoint that guards it, the CLOSE of
// cursors released meanwhile, the statement (and the FETCH of its first rows) and the release
// of the statement savepoint.
//
// Threads: as its session.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "platform/database/pipeline.h"
#include "platform/database/transaction_state.h"

struct pg_conn;

namespace halvex::platform::db::internal {

struct BatchPlan {
  bool begin = false;        // the batch opens the transaction block
  bool guard = false;        // a statement savepoint surrounds the statement
  bool first_in_tx = false;  // the statement is the first of its transaction: undone with it
  Access access = Access::kReads;
  int main = -1;        // index of the caller's statement
  int fetch = -1;       // index of the FETCH that goes with it
  int guard_open = -1;  // indices of the statement savepoint and its release
  int guard_release = -1;
};

// The statements prepared on one connection: a call's statement is prepared once and run by
// name afterwards.
class PreparedStatements {
 public:
  // The name of the prepared statement for sql; *fresh is true when it has to be prepared first.
  const char* NameFor(const std::string& sql, bool* fresh);
  // Whether a batch prepared sql (a statement prepared on the server stays prepared, whatever
  // became of its transaction).
  void SetPrepared(const std::string& sql, bool prepared) { prepared_ok_[sql] = prepared; }
  void Clear() {
    names_.clear();
    prepared_ok_.clear();
  }

 private:
  std::unordered_map<std::string, std::string> names_;  // SQL -> prepared statement name
  std::unordered_map<std::string, bool> prepared_ok_;   // ... known to the server
};

BatchPlan PlanFor(const TransactionState& tx, Access access);

// Queues on conn what waits to be sent and what the plan puts before the statement: the
// opening of tx, the BEGIN of the plan (tx takes the block as begun), the statement savepoint,
// and the CLOSE statements of closes (then emptied). False on connection trouble.
bool QueuePrologue(pg_conn* conn, Batch& batch, BatchPlan& plan, TransactionState& tx,
                   std::vector<std::string>& closes);

// Queues and sends the whole batch of a statement: the prologue, the statement, the FETCH
// that goes with it (when fetch is given) and the release of the statement savepoint; the plan
// gets their indices. False on connection trouble.
bool SendStatement(pg_conn* conn, Batch& batch, BatchPlan& plan, TransactionState& tx,
                   std::vector<std::string>& closes, const Statement& st,
                   const std::string* fetch = nullptr);

// What undoes a failed batch, once the server has the transaction failed.
enum class Undo {
  kStatement,           // roll back to the statement savepoint
  kToTransactionStart,  // roll back to the savepoint of the caller's transaction
  kNothing,             // the caller's transaction stays failed until Commit or Rollback
  kTransaction,         // roll back the whole block
};
// failed: the index of the first failed statement of the batch.
Undo UndoFor(const BatchPlan& plan, int failed, const TransactionState& tx);
// The statements of an undo (empty for kNothing; kTransaction: "ROLLBACK").
std::string UndoSql(Undo undo);

}  // namespace halvex::platform::db::internal
