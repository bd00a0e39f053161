#include "platform/com/server_registration.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/base/system_user.h"
#include "platform/com/com_client.h"
#include "platform/registry/registry.h"

namespace halvex::platform::com {

namespace {

constexpr char kClassesKey[] = "SOFTWARE\\Classes\\";
constexpr char kSystemServiceFolder[] = "/usr/share/dbus-1/system-services";
constexpr char kSystemPolicyFolder[] = "/etc/dbus-1/system.d";
// Where a package installs its policy; the system bus reads both folders.
constexpr char kPackagePolicyFolder[] = "/usr/share/dbus-1/system.d";

// The system bus lets a program own a name and others call it only by a policy of its own.
bool OnSystemBus() { return ServiceFolder() == kSystemServiceFolder; }

std::string PolicyFilePath(const std::string& bus_name, const char* folder = kSystemPolicyFolder) {
  return std::string(folder) + "/" + bus_name + ".conf";
}

// Whether the file at `path` holds exactly `text`.
bool Holds(const std::string& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return held == text;
}

// The Exec line of an activation file is split like a shell command: quote the path.
std::string QuotedForExec(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

// Only the system user (the server, and the services that call it) may own the name, and only
// it and root (for administration) may call the server: its objects write into the database.
std::string PolicyFileText(const std::string& class_id) {
  const std::string bus_name = BusNameForClassId(class_id);
  const std::string user = kSystemUser;
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <policy user=\"" +
         user +
         "\">\n"
         "    <allow own=\"" +
         bus_name +
         "\"/>\n"
         "    <allow send_destination=\"" +
         bus_name +
         "\"/>\n"
         "  </policy>\n"
         "  <policy user=\"root\">\n"
         "    <allow send_destination=\"" +
         bus_name +
         "\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

std::string ActivationFileText(const std::string& class_id, const std::string& program_path,
                               const std::string& systemd_unit) {
  std::string text = "[D-BUS Service]\nName=" + BusNameForClassId(class_id) +
                     "\nExec=" + QuotedForExec(program_path) + " -Embedding\nUser=" +
                     std::string(kSystemUser) + "\n";
  if (!systemd_unit.empty()) text += "SystemdService=" + systemd_unit + "\n";
  return text;
}

namespace {

// Writes beside and renames, so the bus never reads half a file.
void WriteWholeFile(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp";
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out || std::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    std::remove(temp.c_str());
    throw ComError(kEFail, "Cannot write \"" + path + "\": " + std::strerror(error));
  }
}

void RemoveFile(const std::string& path) {
  if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
    throw ComError(kEFail, "Cannot remove \"" + path + "\": " + std::strerror(errno));
  }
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
  return kSystemServiceFolder;
}

std::string ServiceFilePath(const std::string& class_id) {
  return ServiceFolder() + "/" + BusNameForClassId(class_id) + ".service";
}

void RegisterServer(const ServerRegistration& r) {
  const std::string bus_name = BusNameForClassId(r.class_id);
  const std::string service_file = ServiceFilePath(r.class_id);
  std::error_code ignored;
  std::filesystem::create_directories(ServiceFolder(), ignored);
  // Files the bus already reads with the same text (installed with the package) are left as
  // they are: the package owns them, and a second copy of the policy in /etc would outlive it.
  const std::string activation = ActivationFileText(r.class_id, r.program_path, r.systemd_unit);
  if (!Holds(service_file, activation)) WriteWholeFile(service_file, activation);
  const std::string policy = PolicyFileText(r.class_id);
  if (OnSystemBus() && !Holds(PolicyFilePath(bus_name, kPackagePolicyFolder), policy) &&
      !Holds(PolicyFilePath(bus_name), policy)) {
    WriteWholeFile(PolicyFilePath(bus_name), policy);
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
  RemoveFile(ServiceFilePath(r.class_id));
  if (OnSystemBus()) RemoveFile(PolicyFilePath(BusNameForClassId(r.class_id)));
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
