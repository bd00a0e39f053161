// The COM intake server process (program HalvexExportIn): its start and end lines, the
// registration switches and serving the class HalvexExportIn_ on the bus.
//
// Switches (any letter case, "/", "-" or "--" in front): REGSERVER registers the class and
// ends, UNREGSERVER removes the registration and ends, AUTOMATION or EMBEDDING (started by the
// bus) serve until the last object is released (or, when none is asked for, for the idle time of
// ActivatedServerIdleTime); without a switch the program serves until
// SIGTERM or SIGINT. HELP, H or ? print the help (IntakeServerUsage) and end with 0; any other
// argument is named with the help on stderr and ends the program with 2, before anything runs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/journal.h"
#include "platform/com/local_server.h"
#include "platform/com/server_registration.h"

namespace halvex {

enum class ServerSwitch { kNone, kRegServer, kUnregServer, kEmbedding, kHelp, kWrong };

// What the command line asks: kWrong when an argument is no switch of the server (even beside
// others), else kHelp when one asks for help, else the first switch, else kNone.
ServerSwitch ParseServerSwitch(const std::vector<std::string>& args);

// The help: what the program is, its switches and the environment it reads.
std::string IntakeServerUsage(const std::string& program);

// The class's registration with the program at program_path.
platform::com::ServerRegistration HalvexExportInRegistration(const std::string& program_path);

// A new object of the class as the server offers it on the bus (late binding by the method
// names, dispatch ids 3 and 4). Throws what THalvexExportIn's constructor throws.
std::unique_ptr<platform::com::DispatchTarget> CreateHalvexExportIn(Journal& journal);

// The one-line journal writer that needs no object: reads FolderIn itself (creating the
// settings key when missing) and appends to today's file. Throws JournalError.
void AppendJournalLine(Journal& journal, const std::string& text);

// The whole process; `program` is the name it was called by. Returns its exit code. Errors that
// end it go to standard error.
int RunIntakeServer(const std::string& program, const std::vector<std::string>& args);

}  // namespace halvex
