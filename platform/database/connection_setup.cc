#include "platform/database/connection_setup.h"

#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/database/client_homes.h"
#include "platform/database/connection_pool.h"
#include "platform/database/db_error.h"
#include "platform/database/pg_handles.h"

namespace halvex::platform::db::internal {

const char* const kSessionSettings = "SET DateStyle = 'ISO, DMY'";

namespace {

bool IsSqlState(const char* p) {
  for (int i = 0; i < 5; ++i) {
    char c = p[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return p[5] == ':';
}

// libpq reports a refused connection only as text. With verbose errors the server's message
// reads "FATAL:  28P01: password authentication failed ..."; take the SQLSTATE from there.
DbError ConnectError(const std::string& libpq_message) {
  for (const char* severity : {"FATAL:  ", "ERROR:  ", "PANIC:  "}) {
    size_t at = libpq_message.find(severity);
    if (at == std::string::npos) continue;
    const char* p = libpq_message.c_str() + at + std::strlen(severity);
    if (std::strlen(p) < 7 || !IsSqlState(p)) continue;
    std::string sqlstate(p, 5);
    std::string text = p + 7;
    text = text.substr(0, text.find('\n'));
    return DbError(DbError::KindOf(sqlstate), sqlstate, sqlstate + ": " + OneLine(text));
  }
  return DbError(DbErrorKind::kOther, "", OneLine(libpq_message));
}

// Whether libpq knows every keyword of a service section: a section with another keyword fails
// before any server is tried.
bool KnownKeywords(const ServiceSettings& settings) {
  PQconninfoOption* options = PQconndefaults();
  if (options == nullptr) return false;
  bool known = true;
  for (const auto& [keyword, value] : settings) {
    bool found = false;
    for (PQconninfoOption* o = options; o->keyword != nullptr && !found; ++o) {
      found = keyword == o->keyword;
    }
    known = known && found;
  }
  PQconninfoFree(options);
  return known;
}

// A server was reached once libpq has gone past making the connection (or finding the
// address to make it to).
bool ServerReached(PGconn* conn) {
  const ConnStatusType status = PQstatus(conn);
  return status != CONNECTION_STARTED && status != CONNECTION_NEEDED && status != CONNECTION_BAD;
}

int ConnectTimeoutSeconds(PGconn* conn) {
  int seconds = 0;
  PQconninfoOption* options = PQconninfo(conn);
  if (options == nullptr) return 0;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (std::strcmp(o->keyword, "connect_timeout") == 0 && o->val != nullptr) {
      seconds = std::atoi(o->val);
    }
  }
  PQconninfoFree(options);
  return seconds > 0 ? std::max(seconds, 2) : 0;
}

// The keywords and values a login passes to libpq, and what is known of the service section
// they come from.
struct LoginParameters {
  std::vector<std::string> keys;
  std::vector<std::string> values;
  std::string service;  // the section's name as its file writes it, else the server name
  bool section_found = false;
  ServiceSettings section_settings;

  void Add(std::string key, std::string value) {
    keys.push_back(std::move(key));
    values.push_back(std::move(value));
  }
};

// The server name finds its section without regard to letter case; libpq, which compares
// exactly, is then given the section's name as its file writes it.
LoginParameters ParametersOf(const LoginSettings& login) {
  LoginParameters params;
  ServiceSection section;
  params.section_found = FindServiceSection(login.home, login.server, &section);
  params.service = params.section_found ? section.name : login.server;
  params.section_settings = section.settings;
  if (login.home == 0) {
    params.Add("service", params.service);  // libpq reports a name it does not find
  } else {
    std::vector<ClientHome> homes = ClientHomes();
    if (login.home < 0 || login.home > static_cast<int>(homes.size())) {
      throw DbError(DbErrorKind::kOther, "",
                    "The client home " + std::to_string(login.home) + " does not exist");
    }
    if (!params.section_found) {
      throw DbError(DbErrorKind::kOther, "",
                    "definition of service \"" + login.server + "\" not found in " +
                        homes[login.home - 1].service_file,
                    ConnectFailure::kNoServiceSection);
    }
    for (auto& [k, v] : section.settings) params.Add(k, v);
  }
  if (!login.username.empty()) params.Add("user", login.username);
  if (!login.password.empty()) params.Add("password", login.password);
  params.Add("client_encoding", "UTF8");
  params.Add("fallback_application_name", "halvex");
  return params;
}

// What a new login with these connection settings would reach and present: the settings, the
// service definitions libpq would read for them and the PG* environment variables libpq
// consults. Idle connections are reused only for an equal key.
std::string ConnectionKey(const LoginParameters& params, int home) {
  std::string key;
  auto add = [&key](const std::string& a, const std::string& b) {
    key += a;
    key += '=';
    key += b;
    key += '\0';
  };
  for (size_t i = 0; i < params.keys.size(); ++i) add(params.keys[i], params.values[i]);
  if (home == 0) {
    for (const std::string& file : DefaultServiceFiles()) {
      ServiceSettings settings;
      add("#file", file);
      if (!ReadServiceSettings(file, params.service, &settings)) continue;
      for (auto& [k, v] : settings) add(k, v);
    }
  }
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "PG", 2) == 0) add("#env", *e);
  }
  return key;
}

// Makes an idle connection the start of a new session: one round trip that proves it works,
// that its role may still log in to its database, and applies the session's settings. False
// when it cannot be used.
bool Revive(PGconn* conn) {
  constexpr const char* kRevive =
      "SELECT pg_catalog.set_config('DateStyle', 'ISO, DMY', false) "
      "FROM pg_catalog.pg_roles r, pg_catalog.pg_database d "
      "WHERE r.rolname = session_user AND r.rolcanlogin "
      "AND (r.rolvaliduntil IS NULL OR r.rolvaliduntil > pg_catalog.now()) "
      "AND d.datname = pg_catalog.current_database() AND d.datallowconn "
      "AND pg_catalog.has_database_privilege(d.oid, 'CONNECT')";
  if (PQstatus(conn) != CONNECTION_OK) return false;
  PgResult res(PQexec(conn, kRevive));
  return PQresultStatus(res.get()) == PGRES_TUPLES_OK && PQntuples(res.get()) == 1 &&
         PQtransactionStatus(conn) == PQTRANS_IDLE;
}

// The most recent idle connection of the key that can still be used; those that cannot are
// closed on the way.
PGconn* TakeWorkingIdle(const std::string& pool_key) {
  while (PGconn* idle = TakeIdleConnection(pool_key)) {
    if (Revive(idle)) return idle;
    PQfinish(idle);
  }
  return nullptr;
}

// A login under way, and what tells why it failed, as far as it can be told: by the server's
// SQLSTATE; without one, by whether the section was found and whether any server was reached.
class Login {
 public:
  Login(PGconn* conn, const LoginSettings& login, const LoginParameters& params)
      : conn_(conn),
        // libpq reports a name it does not find; an empty name names no section.
        section_missing_(login.home == 0 && !params.section_found && !login.server.empty()),
        keywords_known_(!params.section_found || KnownKeywords(params.section_settings)),
        server_reached_(ServerReached(conn)) {}

  // Polls the login to its end. Throws DbError (and closes the connection) when it fails.
  void Complete() {
    if (PQstatus(conn_) == CONNECTION_BAD) Fail(PQerrorMessage(conn_));
    // Verbose errors carry the SQLSTATE that tells a refused login from other failures.
    PQsetErrorVerbosity(conn_, PQERRORS_VERBOSE);
    const int timeout = ConnectTimeoutSeconds(conn_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
      if (state == PGRES_POLLING_FAILED) Fail(PQerrorMessage(conn_));
      int wait_ms = -1;
      if (timeout > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) Fail("timeout expired while connecting to the server");
        wait_ms = static_cast<int>(left.count());
      }
      pollfd pfd{PQsocket(conn_),
                 static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
      int rc = poll(&pfd, 1, wait_ms);
      if (rc < 0 && errno != EINTR) Fail(std::string("poll failed: ") + std::strerror(errno));
      if (rc == 0) continue;  // the deadline check above ends the wait
      state = PQconnectPoll(conn_);
      server_reached_ = server_reached_ || ServerReached(conn_);
    }
    PQsetErrorVerbosity(conn_, PQERRORS_DEFAULT);
  }

 private:
  [[noreturn]] void Fail(const std::string& message) {
    const DbError error = ConnectError(message);
    PQfinish(conn_);
    throw DbError(error.kind(), error.sqlstate(), error.what(), FailureOf(error));
  }

  ConnectFailure FailureOf(const DbError& error) const {
    if (error.kind() == DbErrorKind::kLoginRefused) return ConnectFailure::kLoginRefused;
    if (error.sqlstate() == "3D000") return ConnectFailure::kNoDatabase;  // invalid_catalog_name
    if (!error.sqlstate().empty()) return ConnectFailure::kNone;
    if (section_missing_) return ConnectFailure::kNoServiceSection;
    if (!server_reached_ && keywords_known_) return ConnectFailure::kServerUnreachable;
    return ConnectFailure::kNone;
  }

  PGconn* conn_;
  const bool section_missing_;
  const bool keywords_known_;
  bool server_reached_;
};

PGconn* LogIn(const LoginSettings& login, const LoginParameters& params) {
  std::vector<const char*> keys, values;
  for (size_t i = 0; i < params.keys.size(); ++i) {
    keys.push_back(params.keys[i].c_str());
    values.push_back(params.values[i].c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* conn = PQconnectStartParams(keys.data(), values.data(), 0);
  if (conn == nullptr) throw DbError(DbErrorKind::kOther, "", "out of memory");
  Login(conn, login, params).Complete();
  return conn;
}

// Leaves nothing of the session behind: cursors (also holdable ones), prepared statements,
// temporary tables, advisory locks, listeners and settings. False when the connection cannot
// be reused.
bool ResetForReuse(PGconn* conn) {
  if (PQstatus(conn) != CONNECTION_OK || PQtransactionStatus(conn) != PQTRANS_IDLE ||
      PQpipelineStatus(conn) != PQ_PIPELINE_OFF || PQisBusy(conn)) {
    return false;
  }
  PgResult res(PQexec(conn, "DISCARD ALL"));
  return PQresultStatus(res.get()) == PGRES_COMMAND_OK && PQtransactionStatus(conn) == PQTRANS_IDLE;
}

}  // namespace

OpenedConnection OpenConnection(const LoginSettings& login) {
  const LoginParameters params = ParametersOf(login);
  OpenedConnection opened;
  opened.pool_key = ConnectionKey(params, login.home);
  opened.conn = TakeWorkingIdle(opened.pool_key);
  if (opened.conn == nullptr) {
    opened.conn = LogIn(login, params);
    opened.fresh = true;
  }
  return opened;
}

void ReturnConnection(pg_conn* conn, const std::string& pool_key) {
  if (ResetForReuse(conn)) {
    ParkIdleConnection(pool_key, conn);
  } else {
    PQfinish(conn);
  }
}

}  // namespace halvex::platform::db::internal
