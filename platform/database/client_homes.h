// Client homes and server names: where a session looks up the server it is given.
//
// A server name is a connection service of libpq: a section of a pg_service.conf naming host,
// port, database and other connection settings. A server name names a section without regard
// to letter case, as a database alias does ("HALVEX" finds "[halvex]"): the first section of
// that name in the home's files, in their order of precedence. A client home is the service
// file the names are looked up in. Home 0 is libpq's own lookup: the file named by PGSERVICEFILE
// (else
// ~/.pg_service.conf), then pg_service.conf in PGSYSCONFDIR (else /etc/postgresql-common).
// Homes 1..n are the files listed, separated by ":", in the environment variable
// HALVEX_PG_HOMES, in that order; home n is the n-th of them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace halvex::platform::db {

struct ClientHome {
  std::string name;          // shown to the administrator: the file's path
  std::string service_file;  // the pg_service.conf of the home
};

// The homes 1..n (element i is home i + 1).
std::vector<ClientHome> ClientHomes();
// The service files that home 0 consults, in libpq's order of precedence.
std::vector<std::string> DefaultServiceFiles();
// The server names (service sections) of a home, sorted without regard to letter case, one
// per name: of sections whose names differ only in case, the one a session finds; empty when
// the home or its files do not exist.
std::vector<std::string> ServerNames(int home);

using ServiceSettings = std::vector<std::pair<std::string, std::string>>;
// The settings of one service of a service file (keyword, value), as libpq reads the file:
// "[name]" opens a section, "keyword=value" lines follow, "#" starts a comment line. The
// service is the first section whose name equals `service` without regard to letter case;
// `section_name`, when given, receives that section's name as the file writes it. Returns
// false when the file cannot be read or has no such section.
bool ReadServiceSettings(const std::string& file, const std::string& service,
                         ServiceSettings* settings, std::string* section_name = nullptr);

// The section a server name names in a home (home 0: the files of libpq's own lookup, in its
// order): the name as its file writes it, the file, and its settings. False when no file of the
// home has it (or the home does not exist).
struct ServiceSection {
  std::string name;
  std::string file;
  ServiceSettings settings;
};
bool FindServiceSection(int home, const std::string& server, ServiceSection* section);

}  // namespace halvex::platform::db
