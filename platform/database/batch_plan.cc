/*
 * Decides how a statement's batch is wrapped and what its failure undoes. PlanFor only reads the
 * transaction state; SendStatement then queues the batch and records the indices of its parts in
 * the plan, and UndoFor compares the failed index with them. UndoFor therefore needs the very plan
 * that SendStatement filled.
 */
#include "platform/database/batch_plan.h"

namespace halvex::platform::db::internal {
namespace {

// The statement savepoint: one at a time exists, released right after its statement.
constexpr const char* kStatementSavepoint = "SAVEPOINT halvex_statement";
constexpr const char* kReleaseStatement = "RELEASE SAVEPOINT halvex_statement";
// ROLLBACK TO leaves the savepoint defined, so the release must follow, or savepoints of this name
// would pile up in the block.
constexpr const char* kUndoStatement =
    "ROLLBACK TO SAVEPOINT halvex_statement; RELEASE SAVEPOINT halvex_statement";

}  // namespace

// The first SQL text is named halvex_statement_1, the second halvex_statement_2; names go only all
// at once in Clear, so no number repeats in between. An unknown text reads as not prepared and
// stays fresh until SetPrepared says otherwise. The returned pointer holds until Clear.
const char* PreparedStatements::NameFor(const std::string& sql, bool* fresh) {
  auto it = names_.find(sql);
  if (it == names_.end()) {
    it = names_.emplace(sql, "halvex_statement_" + std::to_string(names_.size() + 1)).first;
  }
  *fresh = !prepared_ok_[sql];
  return it->second.c_str();
}

BatchPlan PlanFor(const TransactionState& tx, Access access) {
  BatchPlan plan;
  plan.access = access;
  const bool needs_block = access == Access::kOpensCursor || tx.CallersRules();
  plan.begin = !tx.BlockOpen() && needs_block;
  if (!tx.BlockOpen()) {
    // A new transaction (or none: the statement commits by itself) holds nothing else.
    plan.first_in_tx = true;
    return plan;
  }
  // The first statement of the caller's transaction needs no savepoint, as undoing it loses no
  // earlier work; later ones get one each.
  if (tx.CallersRules()) {
    plan.first_in_tx = tx.Fresh();
    plan.guard = !tx.Fresh();
    return plan;
  }
  // The block held for cursors.
  plan.guard = tx.Written() || access == Access::kMayWrite;
  return plan;
}

bool QueuePrologue(pg_conn* conn, Batch& batch, BatchPlan& plan, TransactionState& tx,
                   std::vector<std::string>& closes) {
  if (tx.OpeningPending() && batch.Add(conn, tx.TakeOpening()) < 0) return false;
  if (plan.begin) {
    if (batch.Add(conn, "BEGIN") < 0) return false;
    tx.BlockBegun();
  }
  // The savepoint precedes the CLOSE statements, so under a guard a failing CLOSE is undone like
  // the statement itself.
  if (plan.guard && (plan.guard_open = batch.Add(conn, kStatementSavepoint)) < 0) return false;
  for (const std::string& close : closes) {
    if (batch.Add(conn, close) < 0) return false;
  }
  closes.clear();
  return true;
}

bool SendStatement(pg_conn* conn, Batch& batch, BatchPlan& plan, TransactionState& tx,
                   std::vector<std::string>& closes, const Statement& st,
                   const std::string* fetch) {
  return QueuePrologue(conn, batch, plan, tx, closes) && (plan.main = batch.Add(conn, st)) >= 0 &&
         (fetch == nullptr || (plan.fetch = batch.Add(conn, *fetch)) >= 0) &&
         (!plan.guard || (plan.guard_release = batch.Add(conn, kReleaseStatement)) >= 0) &&
         batch.Send(conn);
}

Undo UndoFor(const BatchPlan& plan, int failed, const TransactionState& tx) {
  // With the savepoint at index 1, the statement at 2 and the release at 3, only a failure at 2
  // counts as inside. A release that was never queued (-1) leaves the range open at its end.
  const bool inside_guard = plan.guard && failed > plan.guard_open &&
                            (plan.guard_release < 0 || failed < plan.guard_release);
  if (inside_guard) return Undo::kStatement;
  if (tx.Nested() && plan.first_in_tx) return Undo::kToTransactionStart;
  // Work of the caller's transaction came before: it stays failed until Commit (which says so)
  // or Rollback.
  if (tx.CallersRules() && !plan.first_in_tx) return Undo::kNothing;
  return Undo::kTransaction;
}

std::string UndoSql(Undo undo) {
  switch (undo) {
    case Undo::kStatement:
      return kUndoStatement;
    case Undo::kToTransactionStart:
      return kUndoToTransactionSavepoint;
    case Undo::kNothing:
      return "";
    case Undo::kTransaction:
      return "ROLLBACK";
  }
  return "";
}

}  // namespace halvex::platform::db::internal
