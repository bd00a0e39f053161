// Inside the database layer: the transaction a session has open, as one state (see Session for
// the rules it follows).
//
// With automatic commit a call that opens a cursor opens a transaction block that is held open
// for cursors (and calls ahead) until none is left; the caller's StartTransaction opens a block
// of its own, or, inside the block held for cursors, a savepoint. Without automatic commit the
// first call opens the implicit transaction. A block or savepoint that is begun may wait to be
// sent with the next statement ("opening").
//
// Threads: as its session.
#pragma once

#include <string>

namespace halvex::platform::db::internal {

// What a statement does, for the transaction rules: it opens a cursor for reading (a procedure
// with a cursor output, a query), it reads without calling a procedure (FETCH, the catalogue),
// it only reads (a package variable), or it may write (any other call).
enum class Access { kOpensCursor, kPlainRead, kReads, kMayWrite };

// The savepoint of an explicit transaction inside the block held for cursors: its statements.
inline constexpr const char* kTransactionSavepoint = "SAVEPOINT halvex_transaction";
inline constexpr const char* kReleaseTransactionSavepoint = "RELEASE SAVEPOINT halvex_transaction";
inline constexpr const char* kUndoToTransactionSavepoint =
    "ROLLBACK TO SAVEPOINT halvex_transaction";

class TransactionState {
 public:
  enum class Block {
    kNone,             // no block: every statement commits by itself
    kOpened,           // opened by a statement: held for cursors under automatic commit, the
                       // implicit transaction without; it has only read
    kOpenedWritten,    // ... it has run a statement that may write (automatic commit only)
    kExplicit,         // StartTransaction's block
    kNestedInOpened,   // StartTransaction's savepoint inside the block held for cursors
    kNestedInWritten,  // ... inside one that has written
  };

  void SetAutoCommit(bool on) { auto_commit_ = on; }
  bool AutoCommit() const { return auto_commit_; }

  // A transaction block of ours is open (or opens with the next batch).
  bool BlockOpen() const { return block_ != Block::kNone; }
  // StartTransaction was called and not ended.
  bool Explicit() const { return block_ == Block::kExplicit || Nested(); }
  // ... as a savepoint inside the block held for cursors.
  bool Nested() const {
    return block_ == Block::kNestedInOpened || block_ == Block::kNestedInWritten;
  }
  // The block held for cursors (or the one a savepoint sits in) has run a statement that may
  // write.
  bool Written() const {
    return block_ == Block::kOpenedWritten || block_ == Block::kNestedInWritten;
  }
  // The open block is held only for cursors (automatic commit, no transaction of the caller's).
  bool HeldForCursors() const {
    return auto_commit_ && (block_ == Block::kOpened || block_ == Block::kOpenedWritten);
  }
  // Statements follow the rules of a transaction of the caller's: an explicit one, or any
  // without automatic commit.
  bool CallersRules() const { return Explicit() || !auto_commit_; }
  // Session::InTransaction.
  bool InTransaction() const { return Explicit() || (!auto_commit_ && BlockOpen()); }
  // The caller's transaction has run no statement yet.
  bool Fresh() const { return fresh_; }
  // The block held for cursors has only read: batches may follow each other unread, since a
  // failure among them ends the transaction and every cursor anyway.
  bool CanReadAhead() const { return auto_commit_ && block_ == Block::kOpened; }
  // Calls may go ahead: automatic commit, no transaction of the caller's, and the block held
  // for cursors (open or not yet) has only read.
  bool CanCallAhead() const {
    return auto_commit_ && (block_ == Block::kNone || block_ == Block::kOpened);
  }

  // The BEGIN or transaction savepoint that waits to go with the next batch.
  bool OpeningPending() const { return opening_ != Opening::kNone; }
  bool BeginPending() const { return opening_ == Opening::kBegin; }
  // Its statement, and it is taken as sent. REQUIRES: OpeningPending().
  std::string TakeOpening();
  // It will never be sent (the session or the transaction ends first).
  void DropOpening() { opening_ = Opening::kNone; }

  // ---- Transitions ----
  // A batch begins a block (a BEGIN goes with it). REQUIRES: !BlockOpen().
  void BlockBegun() { block_ = Block::kOpened; }
  // A statement of this access succeeded.
  void Succeeded(Access access);
  // StartTransaction. REQUIRES: !Explicit().
  void StartExplicit();
  // The caller's savepoint was released or rolled back; the block held for cursors stays.
  void EndNested();
  // The block ended (COMMIT, ROLLBACK), or a new connection starts.
  void EndBlock();
  // The server ended the block by itself after a failure; a transaction of the caller's begins
  // again with the next statement.
  void BlockEndedByServer();
  // The caller's transaction was undone with its failed first statement: it begins again
  // (still fresh). REQUIRES: Explicit() && !Nested().
  void BeginExplicitAgain();

 private:
  enum class Opening { kNone, kBegin, kSavepoint };

  bool auto_commit_ = true;
  Block block_ = Block::kNone;
  Opening opening_ = Opening::kNone;
  bool fresh_ = false;
};

}  // namespace halvex::platform::db::internal
