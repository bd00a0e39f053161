/*
 * Runs the process of the intake COM server. RunIntakeServer settles the switch first, then
 * registers the class, removes the registration, or serves it through a LocalServer until that
 * returns. The server is given a factory whose objects translate late-bound names and dispatch ids
 * into calls on a THalvexExportIn of their own. One process journal is shared by these objects and
 * by the start and end lines.
 */
#include "intake_com_server/intake_server.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "common/halvex_export_in_interface.h"
#include "common/module_path.h"
#include "common/safe_registry.h"
#include "common/settings.h"
#include "common/settings_reader.h"
#include "intake_com_server/halvex_export_in_impl.h"
#include "platform/service/service_environment.h"

namespace halvex {

namespace com = platform::com;

namespace {

// IHalvexExportIn as a late-bound client reaches it.
class HalvexExportInDispatch : public com::DispatchTarget {
 public:
  // The implementation is created together with its dispatch object and destroyed with it, so
  // state held in it is not shared between two dispatch objects.
  explicit HalvexExportInDispatch(Journal& journal)
      : object_(std::make_unique<THalvexExportIn>(journal)) {}

  // Letter case is ignored, as is usual for Automation names. The ids returned here are the ones
  // Invoke switches on, so a new member needs an entry in both.
  int32_t GetIdOfName(const std::string& name) override {
    if (strcasecmp(name.c_str(), "RequestData") == 0) return kRequestDataDispId;
    if (strcasecmp(name.c_str(), "HalvexExportInVersion") == 0) {
      return kHalvexExportInVersionDispId;
    }
    throw com::ComError(com::kDispEUnknownName, "Unknown name \"" + name + "\"");
  }

  com::Variant Invoke(int32_t dispid, const std::vector<com::Variant>& args) override {
    switch (dispid) {
      case kRequestDataDispId:
        // The count is checked before args[0] is read; with an empty list that access would be
        // undefined. Surplus arguments are refused as well.
        RequireArgs(args, 1);
        return object_->RequestData(args[0]);
      case kHalvexExportInVersionDispId:
        RequireArgs(args, 0);
        return object_->HalvexExportInVersion();
      default:
        throw com::ComError(com::kDispEMemberNotFound,
                            "Member not found: dispatch id " + std::to_string(dispid));
    }
  }

 private:
  static void RequireArgs(const std::vector<com::Variant>& args, size_t count) {
    if (args.size() != count) {
      throw com::ComError(com::kDispEBadParamCount, "Invalid number of parameters");
    }
  }

  std::unique_ptr<THalvexExportIn> object_;
};

// Shows an error that ends the program (a program without a window reports on stderr).
void ShowError(const std::string& text) { std::cerr << "HalvexExportIn: " << text << std::endl; }

// How to name a bus when none could be reached.
std::string NoBusHint() {
  // A variable that is set but empty is treated like an unset one, and the hint then speaks of the
  // system bus.
  const char* address = std::getenv("HALVEX_DBUS_ADDRESS");
  if (address != nullptr && *address != '\0') {
    return std::string("No bus listens at HALVEX_DBUS_ADDRESS=") + address +
           "; set it to the address of a running bus (for example "
           "unix:path=/run/dbus/system_bus_socket).";
  }
  return "The system bus is not running. Start it (systemctl start dbus), or name another bus "
         "by its address in HALVEX_DBUS_ADDRESS (for example "
         "HALVEX_DBUS_ADDRESS=unix:path=/run/dbus/system_bus_socket).";
}

}  // namespace

// One wrong argument decides the result, wherever it stands; after that help wins, then the first
// of the other switches. So {"/regserver", "-h"} gives kHelp, {"/regserver", "/unregserver"} gives
// kRegServer, {"-h", "x"} gives kWrong, and no arguments give kNone.
ServerSwitch ParseServerSwitch(const std::vector<std::string>& args) {
  ServerSwitch first = ServerSwitch::kNone;
  bool help = false;
  for (const std::string& arg : args) {
    ServerSwitch parsed = ServerSwitch::kWrong;
    // A lone "/" or "-" is too short and stays wrong, as does text without a leading mark.
    if (arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-')) {
      // "--" is skipped as a whole. When nothing follows it, the name is empty, matches no switch
      // and the argument stays wrong.
      const char* name = arg.c_str() + (arg.compare(0, 2, "--") == 0 ? 2 : 1);
      if (strcasecmp(name, "REGSERVER") == 0) parsed = ServerSwitch::kRegServer;
      if (strcasecmp(name, "UNREGSERVER") == 0) parsed = ServerSwitch::kUnregServer;
      if (strcasecmp(name, "AUTOMATION") == 0 || strcasecmp(name, "EMBEDDING") == 0) {
        parsed = ServerSwitch::kEmbedding;
      }
      if (strcasecmp(name, "HELP") == 0 || strcasecmp(name, "H") == 0 || strcmp(name, "?") == 0) {
        parsed = ServerSwitch::kHelp;
      }
    }
    if (parsed == ServerSwitch::kWrong) return ServerSwitch::kWrong;
    if (parsed == ServerSwitch::kHelp) help = true;
    // Help is left out here, so that it never takes the place of the first real switch; the flag
    // carries it to the end.
    if (first == ServerSwitch::kNone && parsed != ServerSwitch::kHelp) first = parsed;
  }
  return help ? ServerSwitch::kHelp : first;
}

// Serves both the help on stdout and the answer to a wrong switch on stderr. The switches named in
// it are those ParseServerSwitch knows, so a change there belongs here too.
std::string IntakeServerUsage(const std::string& program) {
  return "HalvexExportIn: the Halvex COM intake server. It serves the class HalvexExportIn_ on\n"
         "D-Bus; each object loads one intake XML document (RequestData) into the database.\n"
         "\n"
         "Usage: " +
         program +
         " [/regserver | /unregserver | -Embedding | --help]\n"
         "  /regserver    register the class: the bus's activation file and, on the system bus,\n"
         "                its policy; the class under HKLM\\SOFTWARE\\Classes; then end\n"
         "  /unregserver  remove that registration, then end\n"
         "  -Embedding    (or /Automation) as the bus starts it: serve until the last object\n"
         "                is released, or a minute when no object is asked for, with the\n"
         "                services' environment (/etc/halvex/environment)\n"
         "  --help, -h, /?  show this text\n"
         "Without a switch it serves until SIGTERM or SIGINT. Switches take any letter case and\n"
         "\"/\", \"-\" or \"--\" in front.\n"
         "\n"
         "Environment:\n"
         "  HALVEX_DBUS_ADDRESS      the bus to serve on (default: the system bus)\n"
         "  HALVEX_DBUS_SERVICE_DIR  where /regserver writes the activation file\n"
         "                           (default /usr/share/dbus-1/system-services)\n"
         "  HALVEX_REGISTRY          the registry store (default /var/lib/halvex/registry.db)\n"
         "  HALVEX_LOG_DIR           the journal folder when FolderIn is empty, and the folder\n"
         "                           of events.log, the events no system log takes\n"
         "                           (default /var/log/halvex)\n"
         "  HALVEX_DATA_DIR          the root of the data folders (default /var/lib/halvex): the\n"
         "                           copies of MervoInFiles in HalvexExportIn/\n"
         "  HALVEX_EVENTLOG_FILE     write the events to this file instead of syslog\n"
         "  PGSERVICEFILE            the libpq connection service file whose section ServerName\n"
         "                           names the database\n"
         "  HALVEX_PG_HOMES          database client homes, service files separated by \":\"\n"
         "  HALVEX_ENVIRONMENT       with -Embedding: the environment file to take instead of\n"
         "                           /etc/halvex/environment\n"
         "  HALVEX_COM_IDLE_SECONDS  with -Embedding: how long to wait for the first object\n"
         "                           before ending (default 60)\n";
}

// Registering and unregistering both build their record here, so that a removal names the same
// class, interface and unit as the registration did.
com::ServerRegistration HalvexExportInRegistration(const std::string& program_path) {
  com::ServerRegistration r;
  r.class_id = kHalvexExportInClassId;
  r.prog_id = kHalvexExportInProgId;
  r.description = kHalvexExportInClassHelp;
  r.program_path = program_path;
  r.library_id = kHalvexExportInLibraryId;
  r.library_help = kHalvexExportInLibraryHelp;
  r.version = "1.0";
  r.interface_id = kIHalvexExportInInterfaceId;
  r.interface_name = kIHalvexExportInName;
  r.systemd_unit = kHalvexExportInSystemdUnit;
  return r;
}

// Each call makes a new object, which the caller owns.
std::unique_ptr<com::DispatchTarget> CreateHalvexExportIn(Journal& journal) {
  return std::make_unique<HalvexExportInDispatch>(journal);
}

// The folder is read from the settings on every call, so the end line follows a folder changed
// while the server ran. If the key does not open or the registry fails, the folder stays empty and
// the line is still written. A damaged store passes through to the caller, as does a failure of
// the journal itself.
void AppendJournalLine(Journal& journal, const std::string& text) {
  std::string folder_in;
  try {
    TSafeRegistry registry(platform::RegAccess::kFull);
    if (OpenSettingsKey(registry, SettingsKey, true))
      folder_in = registry.ReadStringDef(kFolderIn, "");
  } catch (const platform::RegistryStoreDamaged&) {
    throw;  // the start fails with it
  } catch (const platform::RegistryError&) {
    // No store: the journal goes to the journal folder.
  }
  journal.AppendJournalLine(folder_in, text);
}

// Returns 0 when the work is done, 1 when the start or the work fails, and 2 for a wrong switch.
// Help and wrong switches return before the journal or the registry is touched, so they work on a
// machine where neither is set up.
int RunIntakeServer(const std::string& program, const std::vector<std::string>& args) {
  const ServerSwitch server_switch = ParseServerSwitch(args);
  if (server_switch == ServerSwitch::kHelp) {
    std::cout << IntakeServerUsage(program);
    return 0;
  }
  if (server_switch == ServerSwitch::kWrong) {
    for (const std::string& arg : args) {
      // The parser does not say which argument was wrong, so each is parsed alone until one fails.
      // This finds the culprit because no argument is judged by its neighbours; later wrong ones
      // are not named.
      if (ParseServerSwitch({arg}) == ServerSwitch::kWrong) {
        std::cerr << program << ": unknown switch \"" << arg << "\"\n\n";
        break;
      }
    }
    std::cerr << IntakeServerUsage(program);
    return 2;
  }
  if (server_switch == ServerSwitch::kEmbedding) {
    // Started by the bus: the environment is the bus's, not the services'. Run with the one
    // every service runs with, before anything reads the registry, the journal or the bus.
    try {
      platform::UseServiceEnvironment();
    } catch (const std::exception& e) {
      // Goes to stderr only, because the journal is not in use yet at this point.
      ShowError(std::string("Error initialization HALVEX MERVO IN: ") + e.what());
      return 1;
    }
  }
  Journal& journal = ProcessJournal(kComIntakeJournal);
  try {
    // The start line doubles as a check: if it cannot be written, the process ends here, before
    // anything is registered or served.
    AppendJournalLine(journal, "Halvex Mervo Utility Started...");
  } catch (const std::exception& e) {
    ShowError(std::string("Error initialization HALVEX MERVO IN: ") + e.what());
    return 1;
  }

  int exit_code = 0;
  try {
    switch (server_switch) {
      case ServerSwitch::kRegServer:
        // The path registered is that of the running module, so the program has to be run from the
        // place where it is to stay.
        com::RegisterServer(HalvexExportInRegistration(GetModulePath()));
        break;
      case ServerSwitch::kUnregServer:
        try {
          // A registry error still gives exit code 0. Other exceptions leave this inner block and
          // reach the handlers below, which set 1.
          com::UnregisterServer(HalvexExportInRegistration(GetModulePath()));
        } catch (const platform::RegistryError&) {
          // Registry access errors of the removal are ignored, as COM's own removal does.
        }
        break;
      case ServerSwitch::kHelp:
      case ServerSwitch::kWrong:
        break;  // answered before the start
      case ServerSwitch::kEmbedding:
      case ServerSwitch::kNone: {
        // The factory holds the journal by reference; that is sound because the server lives only
        // within this block, while the journal is used again after it. The last argument is true
        // only for a start by the bus, which is the mode that ends by itself according to the
        // usage text.
        com::LocalServer server(
            kHalvexExportInClassId, [&journal] { return CreateHalvexExportIn(journal); },
            server_switch == ServerSwitch::kEmbedding);
        server.Run();
        break;
      }
    }
  } catch (const com::ComError& e) {
    ShowError(e.what());
    // The hint is added only when the bus could not be reached; for other COM errors advice about
    // the bus address would mislead.
    if (e.hresult() == com::kRpcEServerUnavailable) ShowError(NoBusHint());
    exit_code = 1;
  } catch (const std::exception& e) {
    ShowError(e.what());
    exit_code = 1;
  }

  // Reached after a failed run as well as a good one, so the journal gets its end line in both
  // cases. A failure here does not change the exit code.
  try {
    AppendJournalLine(journal, "HALVEX MERVO in finalization...");
  } catch (const std::exception&) {
    // The end line is lost; the process ends all the same.
  }
  return exit_code;
}

}  // namespace halvex
