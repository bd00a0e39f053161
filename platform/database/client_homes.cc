#include "platform/database/client_homes.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace halvex::platform::db {
namespace {

std::string Trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Calls on_section for each section name and on_setting for each setting line of the file.
template <typename Section, typename Setting>
bool ScanServiceFile(const std::string& file, Section on_section, Setting on_setting) {
  std::ifstream in(file);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    line = Trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      size_t end = line.find(']');
      if (end != std::string::npos) on_section(line.substr(1, end - 1));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    on_setting(Trimmed(line.substr(0, eq)), Trimmed(line.substr(eq + 1)));
  }
  return true;
}

}  // namespace

std::vector<ClientHome> ClientHomes() {
  std::vector<ClientHome> homes;
  const char* list = std::getenv("HALVEX_PG_HOMES");
  if (list == nullptr) return homes;
  std::string all = list;
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string path = all.substr(start, end - start);
    if (!path.empty()) homes.push_back({path, path});
    start = end + 1;
  }
  return homes;
}

std::vector<std::string> DefaultServiceFiles() {
  std::vector<std::string> files;
  if (const char* f = std::getenv("PGSERVICEFILE"); f != nullptr && *f) {
    files.push_back(f);
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home) {
    files.push_back(std::string(home) + "/.pg_service.conf");
  }
  const char* sysconf = std::getenv("PGSYSCONFDIR");
  files.push_back(std::string(sysconf && *sysconf ? sysconf : "/etc/postgresql-common") +
                  "/pg_service.conf");
  return files;
}

std::vector<std::string> ServerNames(int home) {
  std::vector<std::string> files;
  if (home == 0) {
    files = DefaultServiceFiles();
  } else {
    std::vector<ClientHome> homes = ClientHomes();
    if (home < 0 || home > static_cast<int>(homes.size())) return {};
    files.push_back(homes[home - 1].service_file);
  }
  std::vector<std::string> names;
  for (const std::string& file : files) {
    ScanServiceFile(
        file, [&](const std::string& section) { names.push_back(section); },
        [](const std::string&, const std::string&) {});
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

bool ReadServiceSettings(const std::string& file, const std::string& service,
                         ServiceSettings* settings) {
  bool found = false, in_section = false;
  settings->clear();
  ScanServiceFile(
      file,
      [&](const std::string& section) {
        // libpq takes the first section of the name.
        in_section = !found && section == service;
        found = found || in_section;
      },
      [&](const std::string& key, const std::string& value) {
        if (in_section) settings->emplace_back(key, value);
      });
  return found;
}

}  // namespace halvex::platform::db
