#include "intake_com_server/intake_server.h"

#include <strings.h>

#include <iostream>

#include "common/halvex_export_in_interface.h"
#include "common/module_path.h"
#include "common/safe_registry.h"
#include "common/settings.h"
#include "common/zorvat_res_lib.h"
#include "intake_com_server/halvex_export_in_impl.h"
#include "platform/service/service_environment.h"

namespace halvex {

namespace com = platform::com;

namespace {

// IHalvexExportIn as a late-bound client reaches it.
class HalvexExportInDispatch : public com::DispatchTarget {
 public:
  explicit HalvexExportInDispatch(Journal& journal)
      : object_(std::make_unique<THalvexExportIn>(journal)) {}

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

}  // namespace

ServerSwitch ParseServerSwitch(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) continue;
    const char* name = arg.c_str() + 1;
    if (strcasecmp(name, "REGSERVER") == 0) return ServerSwitch::kRegServer;
    if (strcasecmp(name, "UNREGSERVER") == 0) return ServerSwitch::kUnregServer;
    if (strcasecmp(name, "AUTOMATION") == 0 || strcasecmp(name, "EMBEDDING") == 0) {
      return ServerSwitch::kEmbedding;
    }
  }
  return ServerSwitch::kNone;
}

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
  return r;
}

std::unique_ptr<com::DispatchTarget> CreateHalvexExportIn(Journal& journal) {
  return std::make_unique<HalvexExportInDispatch>(journal);
}

void AppendJournalLine(Journal& journal, const std::string& text) {
  std::string folder_in;
  try {
    TSafeRegistry registry(platform::RegAccess::kFull);
    if (registry.OpenKey(SettingsKey, true)) folder_in = registry.ReadStringDef(kFolderIn, "");
  } catch (const platform::RegistryError&) {
    // No store: the journal goes to the program's folder.
  }
  journal.AppendJournalLine(folder_in, text);
}

int RunIntakeServer(const std::vector<std::string>& args) {
  const ServerSwitch server_switch = ParseServerSwitch(args);
  if (server_switch == ServerSwitch::kEmbedding) {
    // Started by the bus: the environment is the bus's, not the services'. Run with the one
    // every service runs with, before anything reads the registry, the journal or the bus.
    try {
      platform::UseServiceEnvironment();
    } catch (const std::exception& e) {
      ShowError(std::string("Error initialization HALVEX MERVO IN: ") + e.what());
      return 1;
    }
  }
  ZorvatResLib res_lib;
  Journal& journal = ProcessJournal(kComIntakeJournal);
  try {
    AppendJournalLine(journal, "Halvex Mervo Utility Started...");
  } catch (const std::exception& e) {
    ShowError(std::string("Error initialization HALVEX MERVO IN: ") + e.what());
    return 1;
  }

  int exit_code = 0;
  try {
    switch (server_switch) {
      case ServerSwitch::kRegServer:
        com::RegisterServer(HalvexExportInRegistration(GetModulePath()));
        break;
      case ServerSwitch::kUnregServer:
        try {
          com::UnregisterServer(HalvexExportInRegistration(GetModulePath()));
        } catch (const platform::RegistryError&) {
          // Registry access errors of the removal are ignored, as COM's own removal does.
        }
        break;
      case ServerSwitch::kEmbedding:
      case ServerSwitch::kNone: {
        com::LocalServer server(
            kHalvexExportInClassId, [&journal] { return CreateHalvexExportIn(journal); },
            server_switch == ServerSwitch::kEmbedding);
        server.Run();
        break;
      }
    }
  } catch (const std::exception& e) {
    ShowError(e.what());
    exit_code = 1;
  }

  try {
    AppendJournalLine(journal, "HALVEX MERVO in finalization...");
  } catch (const std::exception&) {
    // The end line is lost; the process ends all the same.
  }
  return exit_code;
}

}  // namespace halvex
