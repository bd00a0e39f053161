// What the sections of one export run share: the run's settings, the database session with its
// components, the journal, the counters of the section under way, the part markers and the
// debug copies. A SectionRun is made for each run and passed to the sections
// (client_list_sections.h, document_sections.h); what lasts from run to run it borrows from the
// service (AcrossRuns).
//
// Threads: the service's main thread (the run), except WriteLog, which any thread may call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/journal.h"
#include "export_service/export_database.h"
#include "export_service/export_settings.h"
#include "export_service/sections/across_runs.h"
#include "export_service/sections/xml_document.h"
#include "platform/base/date_time.h"
#include "platform/database/stored_proc.h"

namespace halvex {

// Names of the debug copies, one per section.
inline constexpr char kDebugNameClientListConfirm[] = "ClientListConfirm_";
inline constexpr char kDebugNameClientList[] = "ClientList_";
inline constexpr char kDebugNameClientInfo[] = "ClientInfo_";
inline constexpr char kDebugNameClientData[] = "ClientData_";

// How many client rows ahead of the one being written the ClientData section sends the calls
// of their containers (StoredProc::ExecuteAhead), so that the database works on them while this
// client's part is built; 0 sends none ahead. They go in chunks of a quarter of it. What the
// section writes is the same either way: a call ahead gives the rows the call would give when
// needed, and one that fails is made again when needed.
inline constexpr int32_t kClientLookAhead = 32;

class SectionRun {
 public:
  // REQUIRES: every argument outlives the object.
  // program_path: the running program, whose version the text sections name.
  SectionRun(const ExportSettings& settings, ExportDatabase& database, Journal& journal,
             AcrossRuns& across_runs, std::string program_path,
             int32_t client_look_ahead = kClientLookAhead)
      : settings_(settings),
        database_(database),
        journal_(journal),
        across_runs_(across_runs),
        program_path_(std::move(program_path)),
        client_look_ahead_(client_look_ahead) {}
  SectionRun(const SectionRun&) = delete;
  SectionRun& operator=(const SectionRun&) = delete;

  const ExportSettings& settings() const { return settings_; }
  ExportDatabase& database() { return database_; }
  platform::db::StoredProc& Proc(std::string_view component) { return database_.Proc(component); }

  // One journal line: always lines pass true, verbose lines pass settings().extended_logs.
  void WriteLog(std::string_view text, bool enabled) { journal_.WriteLog(text, enabled); }
  Journal& journal() { return journal_; }
  const std::string& program_path() const { return program_path_; }

  // The shared row counter (across_runs.h).
  bool RowTick() { return across_runs_.row_tick.Tick(); }
  // Written by the InfoData section only, read by the ClientData section only.
  void SetHasActiveDiscount(bool on) { across_runs_.has_active_discount = on; }
  bool HasActiveDiscount() const { return across_runs_.has_active_discount; }

  // ---- The section under way --------------------------------------------------------------
  // Rows of the open section cursor over all its parts; becomes DataTypeTotal.
  int32_t section_row_count = 0;
  // Rows of the open section cursor that could not be written and were left out (ClientData);
  // with section_row_count it numbers the rows read. Restarted with section_row_count.
  int32_t section_rows_left_out = 0;
  int32_t client_look_ahead() const { return client_look_ahead_; }
  // How far the rows of the client cursor `clients` have been sent ahead (RecNo of the last):
  // their containers' calls, and the calls that the rows of those containers lead to (the
  // cards' lists); kept from part to part, restarted when the section opens the client cursor.
  struct ClientsAhead {
    const platform::db::StoredProc* clients = nullptr;
    int64_t through = 0;
    int64_t rows_through = 0;
  };
  ClientsAhead clients_ahead;

  // After adding `container` and before its first row. A closed cursor: the row counters
  // restart, the procedure is executed (cursor at its first row), DataType "1". An open cursor
  // (stopped in an earlier part): DataType "2", the cursor stays on its row. Throws DbError.
  void MarkPartStart(XmlDocument& document, XmlElement container, platform::db::StoredProc& cursor);
  // After the container's row loop. At the cursor's end: DataType "3", DataTypeTotal := the
  // row count, the counters restart, cursor closed. Otherwise nothing.
  void MarkPartEnd(XmlDocument& document, XmlElement container, platform::db::StoredProc& cursor);

  // Debug copies when MervoOutFiles is not 0, each a new file that never replaces another:
  // DebugCopyName, or, when a file has that name (a part built within the same millisecond
  // as the one before), that name with " (2)", " (3)", ... before ".xml". SaveDebugXml raises
  // its errors (the document section logs them); SaveDebugText swallows them after the
  // verbose hint line.
  void SaveDebugXml(const XmlDocument& document, std::string_view name);
  void SaveDebugText(std::string_view text, std::string_view name);
  // XmlCopyPrefix + "LOG_" + name + "yyyy_mm_dd_hh.mm.ss.zzz" + ".xml", the time of the call.
  std::string DebugCopyName(std::string_view name) const;

 private:
  const ExportSettings& settings_;
  ExportDatabase& database_;
  Journal& journal_;
  AcrossRuns& across_runs_;
  const std::string program_path_;
  const int32_t client_look_ahead_;

  // Writes a debug copy (see SaveDebugXml). Throws std::runtime_error naming the file and the
  // system's reason.
  void WriteDebugCopy(std::string_view name, std::string_view bytes) const;
};

// The program's data folder (data_folders.h), ending in "/": the default of the working and
// exchange folders and the folder of the debug copies.
std::string ExportDataFolder();

}  // namespace halvex
