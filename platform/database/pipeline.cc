/*
 * Sends statements through libpq's pipeline and matches replies to them purely by order. Add
 * records each statement in three parallel vectors, and Receive walks these in step with the
 * replies: one per statement, or two where a Parse of its own went first. The order of calls is
 * Add, Send, Receive, because Receive reads up to the sync point that Send queues.
 */
#include "platform/database/pipeline.h"

#include <libpq-fe.h>

namespace halvex::platform::db::internal {
namespace {

bool Succeeded(const pg_result* r) {
  if (r == nullptr) return false;
  const ExecStatusType s = PQresultStatus(r);
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

// Not the opposite of Succeeded: a null result and the PGRES_PIPELINE_ABORTED of a skipped
// statement are neither.
bool Failed(const pg_result* r) {
  if (r == nullptr) return false;
  const ExecStatusType s = PQresultStatus(r);
  return s == PGRES_FATAL_ERROR || s == PGRES_NONFATAL_ERROR || s == PGRES_BAD_RESPONSE;
}

}  // namespace

int Batch::Add(pg_conn* conn, const Statement& st) {
  // Nothing here leaves pipeline mode again; Session::LeavePipeline does so once no batch is in
  // flight.
  if (PQpipelineStatus(conn) == PQ_PIPELINE_OFF && PQenterPipelineMode(conn) != 1) return -1;
  const bool prepare = st.prepared != nullptr && st.prepare;
  if (prepare && PQsendPrepare(conn, st.prepared, st.sql, st.nparams, st.types) != 1) return -1;
  const int format = st.binary_result ? 1 : 0;
  const int sent = st.prepared != nullptr ? PQsendQueryPrepared(conn, st.prepared, st.nparams,
                                                                st.values, nullptr, nullptr, format)
                                          : PQsendQueryParams(conn, st.sql, st.nparams, st.types,
                                                              st.values, nullptr, nullptr, format);
  if (sent != 1) return -1;
  results_.emplace_back();
  prepares_.push_back(prepare);
  prepare_failed_.push_back(false);
  return static_cast<int>(results_.size()) - 1;
}

bool Batch::Send(pg_conn* conn) { return PQpipelineSync(conn) == 1; }

void Batch::Receive(pg_conn* conn) {
  // Reads the results of one command up to its end; keeps the first error, else the first
  // result. False when the connection broke (or the sync point came early, which only happens
  // then).
  auto read_one = [conn](PgResult& kept) {
    while (PGresult* r = PQgetResult(conn)) {
      if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
        PQclear(r);
        return false;
      }
      if (!kept || (!Failed(kept.get()) && Failed(r))) {
        kept.reset(r);
      } else {
        PQclear(r);
      }
    }
    return PQstatus(conn) != CONNECTION_BAD || kept != nullptr;
  };
  // Also set when the connection breaks, so that neither this loop nor the drain below reads on.
  bool synced = false;
  for (size_t i = 0; i < results_.size() && !synced; ++i) {
    if (prepares_[i]) {
      PgResult parse;
      if (!read_one(parse)) {
        synced = true;
        results_[i] = std::move(parse);
        break;
      }
      // When an earlier statement failed, this Parse is only skipped: it counts as not prepared,
      // but the skipped execution has a reply of its own, read below.
      if (!Succeeded(parse.get())) {
        prepare_failed_[i] = true;
        if (Failed(parse.get())) {
          // The execution is skipped after a failed Parse: its result says only that.
          PgResult skipped;
          synced = !read_one(skipped);
          results_[i] = std::move(parse);
          if (failed_ < 0) failed_ = static_cast<int>(i);
          continue;
        }
      }
    }
    synced = !read_one(results_[i]);
    if (failed_ < 0 && Failed(results_[i].get())) failed_ = static_cast<int>(i);
    if (failed_ < 0 && results_[i] == nullptr) failed_ = static_cast<int>(i);
  }
  if (!synced) {
    // Consumes the sync result, so that the next batch on the connection starts at its own first
    // reply.
    while (PGresult* r = PQgetResult(conn)) {
      const bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
      PQclear(r);
      if (sync) break;
    }
  }
}

bool Batch::ok(int i) const { return Succeeded(results_[static_cast<size_t>(i)].get()); }

bool Batch::prepare_failed(int i) const { return prepare_failed_[static_cast<size_t>(i)]; }

}  // namespace halvex::platform::db::internal
