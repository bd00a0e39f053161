// Registration of a local server's class (the /regserver and /unregserver switches).
//
// RegisterServer writes the D-Bus activation file "<bus name>.service" into the service folder,
// so that the bus starts the program with -Embedding when a client asks for the class, and
// records under "SOFTWARE\Classes" in the registry: CLSID\{class id} (description, LocalServer32
// = program path, ProgID, TypeLib, Version), <ProgID> (description, CLSID), and the type
// library (TypeLib\{library id}\<version>) with its interface (Interface\{interface id}).
// A file that already holds the text it would get, in the folder where the bus reads it, is not
// written again: the package installs the activation file and the policy (in
// /usr/share/dbus-1/system.d), and a registration then writes no second copy. UnregisterServer
// removes both; parts already missing are no error.
//
// The service folder: $HALVEX_DBUS_SERVICE_DIR when set, else the system bus's folder
// /usr/share/dbus-1/system-services; for the system bus a policy file
// /etc/dbus-1/system.d/<bus name>.conf lets the system user (platform/base/system_user.h), and
// only that user, own the name, and lets it and root call it. The bus starts the server as the
// system user, never as root: it reads documents from outside.
#pragma once

#include <string>

namespace halvex::platform::com {

struct ServerRegistration {
  std::string class_id;      // "{GUID}"
  std::string prog_id;       // "Library.Class"
  std::string description;   // the class's help string
  std::string program_path;  // full path of the server program
  std::string library_id;    // "{GUID}" of the type library
  std::string library_help;
  std::string version;       // of library and class, "1.0"
  std::string interface_id;  // "{GUID}" of the default interface
  std::string interface_name;
  // The systemd unit that runs the server where the bus starts its servers through systemd
  // ("SystemdService=" of the activation file); empty: the bus runs the program itself.
  std::string systemd_unit;
};

std::string ServiceFolder();

// The activation file that lets the bus start `program_path` -Embedding as the system user for
// the class (through `systemd_unit` where the bus asks systemd), and the system bus policy that
// lets the system user, and only it, own the name, and lets it and root call it; as the
// registration writes them and the installation installs them.
std::string ActivationFileText(const std::string& class_id, const std::string& program_path,
                               const std::string& systemd_unit = "");
std::string PolicyFileText(const std::string& class_id);
// Full name of the activation file of a class in ServiceFolder().
std::string ServiceFilePath(const std::string& class_id);

// Throw std::runtime_error (ComError, RegistryError) on the first step that fails.
void RegisterServer(const ServerRegistration& registration);
void UnregisterServer(const ServerRegistration& registration);

}  // namespace halvex::platform::com
