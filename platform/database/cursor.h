// A cursor of a session read in batches, and the fields of its current row.
//
// A cursor takes over a server portal that a statement of the session has just opened (the
// P_DATASET output of a stored procedure, or a query), takes its first rows at Open and further
// rows as Next needs them, so that memory stays bounded by a few batches. Values come in
// PostgreSQL's binary format and are decoded when a field is read. While the caller reads one
// batch the next ones are already on their way (the server makes them meanwhile; up to four
// while the session's transaction only reads, else one); they are collected before the
// session's next statement. Once the last batch has arrived the server side is released; the
// rows stay readable until Close.
//
// Field references stay valid until the cursor is closed or destroyed. A field read when there
// is no current row (at Eof) is NULL.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/date_time.h"
#include "platform/database/pg_handles.h"
#include "platform/database/value.h"
#include "platform/database/value_codec.h"

namespace halvex::platform::db {

class Cursor;

namespace internal {
class SessionLink;
}

class Field {
 public:
  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;

  const std::string& Name() const { return name_; }
  DataType Type() const;
  bool IsNull() const;
  int64_t AsInteger() const;
  double AsFloat() const;
  std::string AsString(char decimal_separator = '.') const;
  DateTime AsDateTime() const;
  // AsString appended to out: no allocation beyond out's own growth.
  void AppendString(std::string& out, char decimal_separator = '.') const;
  // The exact decimal digits of a numeric value with a fraction ("-48.250750"), for rounding
  // without the detour through a double; empty for NULL and every other value (a whole numeric
  // comes as an integer). Valid until the field is read again or the cursor moves.
  std::string_view DecimalText() const;

 private:
  friend class Cursor;
  Field(const Cursor* cursor, int column, std::string name, unsigned type_oid)
      : cursor_(cursor), column_(column), name_(std::move(name)), type_oid_(type_oid) {}
  internal::Scalar Get() const;

  const Cursor* cursor_;
  int column_;
  std::string name_;
  unsigned type_oid_;
  mutable std::string scratch_;  // text that decoding had to build
};

class Cursor {
 public:
  // nested: opened inside an explicit transaction that is a savepoint (see Session).
  Cursor(internal::SessionLink* session, std::string portal, bool nested);
  ~Cursor();  // closes; errors are dropped
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  // Registers with the session and takes its first batch: first_rows when it came with the
  // statement that opened the cursor (a FETCH of FirstBatchRows()), else fetched now. Throws
  // DbError.
  void Open(internal::PgResult first_rows = nullptr);
  // For a cursor made without session: shows `rows` as all its rows, nothing on the server.
  void Show(internal::PgResult rows);
  // The rows of the first batch: small, since most cursors of the system hold a few rows.
  static int FirstBatchRows();
  // The FETCH of rows rows of portal.
  static std::string FetchSql(const std::string& portal, int rows);
  bool Eof() const { return eof_; }
  // Moves to the next row; at the end Eof() becomes true. Throws DbError.
  void Next();
  // Releases the server side and the rows. Throws DbError.
  void Close();
  // True when the transaction holding the cursor ended before it was read to its end.
  bool Lost() const { return lost_; }
  // The number of the current row, from 1 (the row count read so far, at Eof).
  int64_t RecNo() const { return rec_no_; }
  // How many rows after the current one have arrived already (the rest of its batch).
  int RowsAhead() const { return eof_ ? 0 : rows_ - row_ - 1; }
  // Moves the row the fields read by `offset` rows without moving the cursor: a look at a row
  // ahead (offset > 0) and back (the same offset negated). REQUIRES: the row has arrived
  // (-RowsAhead() before the look <= offset <= RowsAhead()).
  void Shift(int offset) const { row_ += offset; }

  int FieldCount() const { return static_cast<int>(fields_.size()); }
  const Field& FieldAt(int i) const { return *fields_[static_cast<size_t>(i)]; }
  // Case-insensitive; nullptr when there is no such column.
  const Field* FindField(std::string_view name) const;

  // ---- For the session (inside the database layer) ----
  // A batch fetched ahead (SessionLink::StartPrefetch), or the error that ended its fetch.
  struct Ahead {
    internal::PgResult rows;
    std::exception_ptr error;
    int requested = 0;
  };
  void PrefetchArrived(Ahead arrived);
  // Opened inside an explicit transaction that is a savepoint.
  bool Nested() const { return nested_; }
  const std::string& Portal() const { return portal_; }
  // The session dropped the cursor: its transaction ended, or its connection
  // (with_connection).
  void Lose(bool with_connection);

 private:
  friend class Field;
  // Takes the next batch: `arrived` when it is at hand, else the one fetched ahead or a new one.
  void Fetch(internal::PgResult arrived = nullptr);
  void Fail();  // after a failed fetch: the cursor cannot go on
  // Names the fields by the column descriptions of the batch at hand (none without a batch).
  void NameFields();
  std::string FetchSql(int rows) const;

  internal::SessionLink* session_;
  std::string portal_;
  bool nested_;
  bool server_open_ = false;
  bool lost_ = false;
  bool lost_with_connection_ = false;
  bool eof_ = true;
  bool exhausted_ = false;
  internal::PgResult batch_;
  mutable int row_ = 0;
  int rows_ = 0;
  int64_t rec_no_ = 0;
  int batch_size_;
  bool sized_ = false;  // batch_size_ set from the first full batch
  // Batches fetched ahead: on their way, and arrived in order.
  int in_flight_ = 0;
  std::deque<Ahead> ahead_;
  std::vector<std::unique_ptr<Field>> fields_;
};

}  // namespace halvex::platform::db
