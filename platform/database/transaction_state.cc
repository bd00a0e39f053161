/*
 * Moves a session's transaction state from one block to another. The transitions set the block,
 * the opening still to be sent and the fresh flag, and send nothing themselves; TakeOpening hands
 * out the waiting statement and clears it, so that it goes out once.
 */
#include "platform/database/transaction_state.h"

namespace halvex::platform::db::internal {

std::string TransactionState::TakeOpening() {
  const Opening opening = opening_;
  opening_ = Opening::kNone;
  return opening == Opening::kBegin ? "BEGIN" : kTransactionSavepoint;
}

void TransactionState::Succeeded(Access access) {
  if (CallersRules()) fresh_ = false;
  if (HeldForCursors() && access == Access::kMayWrite) block_ = Block::kOpenedWritten;
}

void TransactionState::StartExplicit() {
  if (!BlockOpen()) {
    opening_ = Opening::kBegin;
    block_ = Block::kExplicit;
    fresh_ = true;
  } else if (auto_commit_) {
    opening_ = Opening::kSavepoint;
    // The nested kind remembers whether the outer block has written, so that EndNested can go back
    // to kOpenedWritten or kOpened.
    block_ = Written() ? Block::kNestedInWritten : Block::kNestedInOpened;
    fresh_ = true;
  } else {
    // Without automatic commit the open block is the implicit transaction, which becomes the
    // explicit one.
    block_ = Block::kExplicit;
  }
}

void TransactionState::EndNested() {
  block_ = Written() ? Block::kOpenedWritten : Block::kOpened;
  opening_ = Opening::kNone;
  fresh_ = false;
}

void TransactionState::EndBlock() {
  block_ = Block::kNone;
  opening_ = Opening::kNone;
  fresh_ = false;
}

void TransactionState::BlockEndedByServer() {
  if (!Explicit()) {
    EndBlock();
    return;
  }
  BeginExplicitAgain();
  fresh_ = true;
}

void TransactionState::BeginExplicitAgain() {
  block_ = Block::kExplicit;
  opening_ = Opening::kBegin;
}

}  // namespace halvex::platform::db::internal
