// Inside the database layer: making the connection of a session, and handing it back for reuse.
//
// OpenConnection takes an idle connection made with the same login (connection_pool.h) after
// checking it, or logs in anew; ReturnConnection resets a connection for the next session and
// parks it, or closes it when it cannot be reused.
//
// Threads: any; a connection belongs to one session at a time.
#pragma once

#include <string>

struct pg_conn;

namespace halvex::platform::db::internal {

// What a session connects with (see Session).
struct LoginSettings {
  std::string server;
  int home = 0;  // 0: libpq's default service lookup; n: the n-th home of ClientHomes()
  std::string username;
  std::string password;
};

struct OpenedConnection {
  pg_conn* conn = nullptr;  // owned by the caller
  std::string pool_key;     // the login it was made with, for ReturnConnection
  // A new login, which still needs the session's settings (kSessionSettings); a reused
  // connection has them already.
  bool fresh = false;
};

// The settings every session runs with: dates given as text are read day first.
extern const char* const kSessionSettings;

// Throws DbError: kLoginRefused when the server refuses the user name or password, kOther for
// everything else, with the ConnectFailure that can be told.
OpenedConnection OpenConnection(const LoginSettings& login);

// Takes ownership of conn. REQUIRES: no transaction of the session is open on it.
void ReturnConnection(pg_conn* conn, const std::string& pool_key);

}  // namespace halvex::platform::db::internal
