#include "platform/com/server_registration.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/com/com_client.h"
#include "platform/registry/registry.h"

namespace halvex::platform::com {

namespace {

constexpr char kClassesKey[] = "SOFTWARE\\Classes\\";

// The Exec line of an activation file is split like a shell command: quote the path.
std::string QuotedForExec(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

void WriteKey(Registry& registry, const std::string& path, const std::string& default_value) {
  if (!registry.OpenKey(path, true)) {
    throw RegistryError("Cannot create registry key \"" + path + "\"");
  }
  registry.WriteString("", default_value);
}

void DeleteKeyIfPresent(Registry& registry, const std::string& path) {
  if (registry.KeyExists(path) && !registry.DeleteKey(path)) {
    throw RegistryError("Cannot delete registry key \"" + path + "\"");
  }
}

}  // namespace

std::string ServiceFolder() {
  const char* folder = std::getenv("HALVEX_DBUS_SERVICE_DIR");
  if (folder != nullptr && *folder != '\0') return folder;
  return "/usr/share/dbus-1/system-services";
}

std::string ServiceFilePath(const std::string& class_id) {
  return ServiceFolder() + "/" + BusNameForClassId(class_id) + ".service";
}

void RegisterServer(const ServerRegistration& r) {
  const std::string bus_name = BusNameForClassId(r.class_id);
  const std::string service_file = ServiceFilePath(r.class_id);
  std::error_code ignored;
  std::filesystem::create_directories(ServiceFolder(), ignored);
  {
    // Written beside and renamed, so the bus never reads half a file.
    const std::string temp = service_file + ".tmp";
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << "[D-BUS Service]\n"
        << "Name=" << bus_name << "\n"
        << "Exec=" << QuotedForExec(r.program_path) << " -Embedding\n"
        << "User=root\n";
    out.close();
    if (!out || std::rename(temp.c_str(), service_file.c_str()) != 0) {
      std::remove(temp.c_str());
      throw ComError(kEFail, "Cannot write \"" + service_file + "\": " + std::strerror(errno));
    }
  }

  Registry registry(RegAccess::kFull);
  registry.BeginTransaction();
  const std::string clsid_key = kClassesKey + std::string("CLSID\\") + r.class_id;
  WriteKey(registry, clsid_key, r.description);
  WriteKey(registry, clsid_key + "\\LocalServer32", r.program_path);
  WriteKey(registry, clsid_key + "\\ProgID", r.prog_id);
  WriteKey(registry, clsid_key + "\\TypeLib", r.library_id);
  WriteKey(registry, clsid_key + "\\Version", r.version);
  WriteKey(registry, kClassesKey + r.prog_id, r.description);
  WriteKey(registry, kClassesKey + r.prog_id + "\\CLSID", r.class_id);
  const std::string library_key =
      kClassesKey + std::string("TypeLib\\") + r.library_id + "\\" + r.version;
  WriteKey(registry, library_key, r.library_help);
  WriteKey(registry, library_key + "\\0\\linux", r.program_path);
  WriteKey(registry, library_key + "\\FLAGS", "0");
  const std::string interface_key = kClassesKey + std::string("Interface\\") + r.interface_id;
  WriteKey(registry, interface_key, r.interface_name);
  WriteKey(registry, interface_key + "\\TypeLib", r.library_id);
  registry.OpenKey(interface_key + "\\TypeLib", false);
  registry.WriteString("Version", r.version);
  registry.CloseKey();
  registry.CommitTransaction();
}

void UnregisterServer(const ServerRegistration& r) {
  const std::string service_file = ServiceFilePath(r.class_id);
  if (std::remove(service_file.c_str()) != 0 && errno != ENOENT) {
    throw ComError(kEFail, "Cannot remove \"" + service_file + "\": " + std::strerror(errno));
  }
  Registry registry(RegAccess::kFull);
  registry.BeginTransaction();
  DeleteKeyIfPresent(registry, kClassesKey + std::string("CLSID\\") + r.class_id);
  DeleteKeyIfPresent(registry, kClassesKey + r.prog_id);
  DeleteKeyIfPresent(registry, kClassesKey + std::string("Interface\\") + r.interface_id);
  const std::string library_key = kClassesKey + std::string("TypeLib\\") + r.library_id;
  DeleteKeyIfPresent(registry, library_key + "\\" + r.version);
  // The library's key goes with its last version.
  if (registry.OpenKeyReadOnly(library_key) && registry.GetKeyNames().empty()) {
    registry.CloseKey();
    DeleteKeyIfPresent(registry, library_key);
  }
  registry.CloseKey();
  registry.CommitTransaction();
}

}  // namespace halvex::platform::com
