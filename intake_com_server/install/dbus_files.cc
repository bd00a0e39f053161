// Build tool: the D-Bus files that the installation puts where Debian keeps them, the same
// texts that HalvexExportIn /regserver writes.
//
//   halvex_dbus_files OUT_DIR PROGRAM_PATH
//
// writes OUT_DIR/system-services/<bus name>.service (the bus starts PROGRAM_PATH -Embedding as
// the system user, through its systemd unit where systemd runs) and
// OUT_DIR/system.d/<bus name>.conf (only the system user owns the name; it and root call it).
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "common/halvex_export_in_interface.h"
#include "platform/com/com_client.h"
#include "platform/com/server_registration.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "Usage: halvex_dbus_files OUT_DIR PROGRAM_PATH\n";
    return 2;
  }
  namespace com = halvex::platform::com;
  const std::filesystem::path out = argv[1];
  const std::string bus_name = com::BusNameForClassId(halvex::kHalvexExportInClassId);
  const std::pair<std::filesystem::path, std::string> files[] = {
      {out / "system-services" / (bus_name + ".service"),
       com::ActivationFileText(halvex::kHalvexExportInClassId, argv[2],
                               halvex::kHalvexExportInSystemdUnit)},
      {out / "system.d" / (bus_name + ".conf"),
       com::PolicyFileText(halvex::kHalvexExportInClassId)},
  };
  for (const auto& [path, text] : files) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.flush()) {
      std::cerr << "halvex_dbus_files: cannot write " << path << "\n";
      return 1;
    }
  }
  return 0;
}
