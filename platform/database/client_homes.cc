#include "platform/database/client_homes.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "platform/base/text.h"

namespace halvex::platform::db {
namespace {

// What a line of a service file is read without.
constexpr std::string_view kBlanks = " \t\r\n";

// Calls on_section for each section name and on_setting for each setting line of the file.
template <typename Section, typename Setting>
bool ScanServiceFile(const std::string& file, Section on_section, Setting on_setting) {
  std::ifstream in(file);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    line = std::string(Trim(line, kBlanks));
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      size_t end = line.find(']');
      if (end != std::string::npos) on_section(line.substr(1, end - 1));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    on_setting(std::string(Trim(std::string_view(line).substr(0, eq), kBlanks)),
               std::string(Trim(std::string_view(line).substr(eq + 1), kBlanks)));
  }
  return true;
}

// ASCII lower case: service names are compared and sorted in this form.
std::string Folded(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

// The service files of a home in their order of precedence; empty for a home that does not
// exist.
std::vector<std::string> HomeFiles(int home) {
  if (home == 0) return DefaultServiceFiles();
  std::vector<ClientHome> homes = ClientHomes();
  if (home < 0 || home > static_cast<int>(homes.size())) return {};
  return {homes[home - 1].service_file};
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
  // The first spelling of each name in the order of precedence is the section it finds.
  std::vector<std::pair<std::string, std::string>> names;  // folded, as written
  for (const std::string& file : HomeFiles(home)) {
    ScanServiceFile(
        file, [&](const std::string& section) { names.emplace_back(Folded(section), section); },
        [](const std::string&, const std::string&) {});
  }
  std::stable_sort(names.begin(), names.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  names.erase(std::unique(names.begin(), names.end(),
                          [](const auto& a, const auto& b) { return a.first == b.first; }),
              names.end());
  std::vector<std::string> result;
  for (auto& [folded, written] : names) result.push_back(std::move(written));
  return result;
}

bool ReadServiceSettings(const std::string& file, const std::string& service,
                         ServiceSettings* settings, std::string* section_name) {
  const std::string wanted = Folded(service);
  bool found = false, in_section = false;
  settings->clear();
  ScanServiceFile(
      file,
      [&](const std::string& section) {
        // libpq takes the first section of the name.
        in_section = !found && Folded(section) == wanted;
        if (in_section && section_name != nullptr) *section_name = section;
        found = found || in_section;
      },
      [&](const std::string& key, const std::string& value) {
        if (in_section) settings->emplace_back(key, value);
      });
  return found;
}

bool FindServiceSection(int home, const std::string& server, ServiceSection* section) {
  for (const std::string& file : HomeFiles(home)) {
    if (ReadServiceSettings(file, server, &section->settings, &section->name)) {
      section->file = file;
      return true;
    }
  }
  return false;
}

}  // namespace halvex::platform::db
