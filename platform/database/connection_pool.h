// Idle connections kept for reuse by the sessions of this process.
//
// Starting a server backend costs far more than the few statements of a short session (a new
// server process, its catalogue caches filled anew), and programs connect a session for each
// unit of work. So a session that disconnects cleanly leaves its connection here after
// resetting it (DISCARD ALL: no cursors, prepared statements, temporary tables, locks or
// settings of its user survive), and the next Connect with the same settings, user and
// password takes it instead of logging in again. Before it is handed out, one round trip checks
// that the connection still works and that the role may still log in to the database;
// otherwise the session connects anew, so a server that went away or a login that is no longer
// allowed is reported by Connect as before. A connection broken, failed or left in a
// transaction is never kept. Idle connections are closed after a while (IdleConnectionLimits).
//
// Threads: safe to call from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

struct pg_conn;

namespace halvex::platform::db {

struct IdleConnectionLimits {
  // At most this many idle connections in all; 0 keeps none (every Connect logs in anew).
  size_t max_idle = 8;
  // An idle connection is closed this long after its session disconnected. A password changed
  // on the server is noticed only by a new login, so at most this long after the change.
  std::chrono::milliseconds lifetime = std::chrono::seconds(30);
};

// Replaces the limits; idle connections beyond the new ones are closed.
void SetIdleConnectionLimits(const IdleConnectionLimits& limits);
// Closes every idle connection; the next Connect of each session logs in anew.
void CloseIdleConnections();
// How many idle connections are kept now.
size_t IdleConnectionCount();

namespace internal {

// The most recently parked working connection for key, or null. The caller owns it.
pg_conn* TakeIdleConnection(const std::string& key);
// Takes ownership of conn, which must be reset already (no transaction, no session state).
void ParkIdleConnection(const std::string& key, pg_conn* conn);

}  // namespace internal
}  // namespace halvex::platform::db
