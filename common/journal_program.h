// The parameters by which the four journal-keeping programs differ; everything else about
// the daily journal (journal.h) is common to them.
#pragma once

#include <cstdint>

#include "common/journal_env.h"
#include "common/settings.h"

namespace halvex {

// What happens to a line that cannot be written to the open journal.
enum class JournalFallback {
  kEventLog,  // an information event, category 0: the line's time, "> " and the text
  kDrop,
};

// Who decides whether a verbose line is written.
enum class VerboseGate {
  kCaller,    // WriteLog(text, enabled) writes only when enabled
  kWriteLog,  // WriteLog(text, always) writes when always or extended logs are on
};

// How WriteLog notices a new day.
enum class DayChangeRule {
  kByDate,      // the day of the time the file was chosen differs from today
  kByFileName,  // the open file's name differs from the name for today
};

struct JournalProgram {
  const char* program;          // the program, for messages
  const char* folder_setting;   // registry value naming the journal folder
  const char* prefix;           // file name: prefix + "dd.mm.yyyy" + ".log"
  ShareMode first_share_mode;   // of CreateJournal; a change of day always takes kDenyWrite
  const char* opening_failure;  // CreateJournal's failure: this text + the error's text
  JournalFallback fallback;
  const char* event_source;  // kEventLog: the event source
  uint32_t event_id;         // kEventLog: the event id unless the program supplies one
  VerboseGate verbose_gate;
  DayChangeRule day_change;
  const char* copy_prefix;  // program folder + this is the copy prefix; nullptr: none
};

inline constexpr JournalProgram kExportServiceJournal = {
    "HalvexExport_Out",
    kFolderOut,
    "Halvex Mervo Out_",
    ShareMode::kDenyWrite,
    "Error. Creating journal file. ",
    JournalFallback::kEventLog,
    "Halvex_Export_Out",
    1,
    VerboseGate::kCaller,
    DayChangeRule::kByDate,
    "Halvex Mervo Out_",
};

inline constexpr JournalProgram kComIntakeJournal = {
    "HalvexExportIn",
    kFolderIn,
    "Halvex Mervo In_",
    ShareMode::kDenyNone,
    "Error. Creating journal file \"Halvex Mervo In.log\": ",
    JournalFallback::kEventLog,
    "Halvex Web In Srvc",
    1,
    VerboseGate::kCaller,
    DayChangeRule::kByDate,
    "Halvex Mervo In_",
};

inline constexpr JournalProgram kMailIntakeJournal = {
    "HalvexMervoInSrvc",
    kFolderMervoInSrvc,
    "Halvex Mervo In Srvc_",
    ShareMode::kDenyNone,
    "Error. Creating journal file \"Halvex Mervo In Srvc\": ",
    JournalFallback::kDrop,
    "",
    0,
    VerboseGate::kCaller,
    DayChangeRule::kByDate,
    nullptr,
};

inline constexpr JournalProgram kHttpIntakeJournal = {
    "HalvexMervoServer",
    kFolderIn,
    "Halvex Mervo Server_",
    ShareMode::kDenyNone,
    "Error. Creating journal file \"Halvex Mervo Server.log\": ",
    JournalFallback::kDrop,
    "",
    0,
    VerboseGate::kWriteLog,
    DayChangeRule::kByFileName,
    nullptr,
};

}  // namespace halvex
