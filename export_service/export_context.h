// The state and rules that every section of an export run shares: the run's database session
// with the package and stored-procedure components, the settings copies the sections read, the
// part size limit with its two size tests, the shared row counter, the part markers, the debug
// copies, the journal and the shared XML document `xmldTemp`.
//
// The service object (TsrvHalvexExport_Out, export_service.h) is a TExportContext; sections are
// free functions taking it (client_list_sections.h, document_sections.h).
//
// Components are made once, in the order of the table in export_context.cc, named as the
// design names them ("ospGetServiceList"); their procedure names carry the schema "VASTRON5",
// which the run's Connect replaces by the `Shema` setting on every component.
//
// Threads: everything here belongs to the service's main thread (the runs), except WriteLog,
// which any thread may call. Not copyable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/journal.h"
#include "common/settings.h"
#include "export_service/sections/xml_document.h"
#include "platform/base/date_time.h"
#include "platform/database/component.h"
#include "platform/database/package.h"
#include "platform/database/session.h"
#include "platform/database/stored_proc.h"

namespace halvex {

// The schema the components are designed with; Connect puts the `Shema` setting in its place.
inline constexpr char kDesignSchema[] = "VASTRON5";
inline constexpr char kExportPackage[] = "HALVEX_EXPORT_OUT_PACK";

// Names of the debug copies, one per section.
inline constexpr char kDebugNameClientListConfirm[] = "ClientListConfirm_";
inline constexpr char kDebugNameClientList[] = "ClientList_";
inline constexpr char kDebugNameClientInfo[] = "ClientInfo_";
inline constexpr char kDebugNameClientData[] = "ClientData_";

class TExportContext {
 private:
  // Made before the session and the components, which list themselves in it.
  platform::db::ComponentOwner components_;

 public:
  // journal: the program's journal (ProcessJournal in the program, a private one in tests);
  // REQUIRES: it outlives the context. program_path: the full path of the running program
  // (GetModulePath() in the program).
  TExportContext(Journal& journal, std::string program_path);
  virtual ~TExportContext();
  TExportContext(const TExportContext&) = delete;
  TExportContext& operator=(const TExportContext&) = delete;

  // ---- Database -------------------------------------------------------------------------
  // The run's session: connected by Connect at the start of a run and disconnected at its end,
  // which closes every cursor, so every run starts its sections from closed cursors.
  platform::db::Session osSession;
  // The component list that the schema rewriting walks.
  platform::db::ComponentOwner& Components() { return components_; }
  // The package component; the sections read GV_EMITENT and GV_FILIAL through it.
  platform::db::Package opPack;
  // fnc_get_emitent_info (output RESULT).
  platform::db::StoredProc ospGetConfig;

  // The stored-procedure component of that design name ("ospGetServiceList",
  // "ospGetClientListMervo2", ...). Throws std::out_of_range for a name the design has not.
  platform::db::StoredProc& Proc(std::string_view component);

  // Closes the cursor of every component. A cursor whose rows have all arrived stays readable
  // after its session has ended, so the run closes them itself at its end: the next run must
  // start every section from closed cursors; the calls sent ahead end too. Errors are dropped.
  void CloseAllCursors();

  // ---- Calls ahead --------------------------------------------------------------------------
  // How many client rows ahead of the one being written the ClientData section sends the calls
  // of their containers (StoredProc::ExecuteAhead), so that the database works on them while
  // this client's part is built; 0 sends none ahead. What the section writes is the same
  // either way: a call ahead gives the rows the call would give when needed, and one that
  // fails is made again when needed.
  int32_t FClientLookAhead = kClientLookAhead;
  static constexpr int32_t kClientLookAhead = 16;
  // A component of the same procedure as the design component `component` (its name as the
  // schema rewriting left it), for composing calls ahead without touching the component's own
  // parameters or cursor. Made on first use; not in Components().
  platform::db::StoredProc& AheadProc(std::string_view component);
  // How far the rows of the client cursor `clients` have been sent ahead (RecNo of the last);
  // kept from part to part, restarted when the section opens the client cursor.
  struct ClientsAhead {
    const platform::db::StoredProc* clients = nullptr;
    int64_t through = 0;
  };
  ClientsAhead clients_ahead_;

  // Package variables GV_EMITENT and GV_FILIAL as integers. Throw platform::db::DbError.
  int32_t GvEmitent();
  int32_t GvFilial();
  // The database server's current date and time (fGetSysDate). Throws platform::db::DbError.
  DateTime ServerDate();
  // The local time of the run (the package stamp).
  DateTime LocalNow() const;
  // Fixes both clocks, for tests that compare the files of two runs.
  void FixClock(DateTime local, DateTime server) { fixed_clock_ = {true, local, server}; }

  // ---- Settings copies (set by ReadSettings; defaults of the settings contract) ---------
  int32_t FMaxXMLCutSize = kDefaultMaxXMLCutSize;  // accepted part size limit, characters
  int32_t FClientType = 0;
  int32_t FSourceData = 0;
  DateTime FTrnDate;
  std::string FPrices;
  bool FExtendedLogs = false;
  int32_t FMervoOutFiles = 0;

  // ---- Part rules -----------------------------------------------------------------------
  // Rows of the open section cursor over all its parts; becomes DataTypeTotal.
  int32_t FSectionRowCount = 0;
  // Rows of the open section cursor that could not be written and were left out (ClientData);
  // with FSectionRowCount it numbers the rows read. Restarted with FSectionRowCount.
  int32_t section_rows_left_out = 0;
  // Set by the InfoData section from the active-discount parameter, read by ClientData. Kept
  // from run to run until InfoData sets it again.
  bool FHasActiveDiscount = false;

  // The part size limit: 1024 or more is taken; anything smaller gives 1500000 and the always
  // line "Too small cash memory (" + value + " bytes) for Export! " (written at once when the
  // journal is open, else kept until FlushPendingCutSizeLine).
  void SetMaxXMLCutSize(int32_t value);
  // Writes the line of a refused limit that SetMaxXMLCutSize could not write yet.
  void FlushPendingCutSizeLine();

  // The shared row counter: true on every 1001st call since the service object was made,
  // whatever container, section or run the calls belong to.
  bool RowTick();
  int32_t FRowTick = 0;

  // After adding `container` and before its first row. A closed cursor: FSectionRowCount := 0,
  // the procedure is executed (cursor at its first row), DataType "1". An open cursor (stopped
  // in an earlier part): DataType "2", the cursor stays on its row. Throws DbError.
  void MarkPartStart(XmlDocument& document, XmlElement container, platform::db::StoredProc& cursor);
  // After the container's row loop. At the cursor's end: DataType "3", DataTypeTotal :=
  // FSectionRowCount, FSectionRowCount := 0, cursor closed. Otherwise nothing.
  void MarkPartEnd(XmlDocument& document, XmlElement container, platform::db::StoredProc& cursor);

  // Debug copies when MervoOutFiles is not 0: XmlCopyPrefix + "LOG_" + name +
  // "yyyy_mm_dd_hh.mm.ss.zzz" + ".xml". SaveDebugXml raises its errors (the document section
  // logs them); SaveDebugText swallows them after the verbose hint line.
  void SaveDebugXml(const XmlDocument& document, std::string_view name);
  void SaveDebugText(std::string_view text, std::string_view name);
  std::string DebugCopyName(std::string_view name) const;

  // ---- Journal --------------------------------------------------------------------------
  // One journal line: always lines pass true, verbose lines pass FExtendedLogs. Any thread.
  void WriteLog(std::string_view text, bool enabled) { journal_.WriteLog(text, enabled); }
  Journal& journal() { return journal_; }

  // ---- Documents ------------------------------------------------------------------------
  // The shared document that the document sections fill part by part.
  XmlDocument xmldTemp;

  const std::string& ProgramPath() const { return program_path_; }
  // The program's data folder (data_folders.h), ending in "/": the default of the working
  // and exchange folders and the folder of the debug copies.
  static std::string DataFolder();

 private:
  Journal& journal_;
  std::string program_path_;
  std::vector<std::unique_ptr<platform::db::StoredProc>> procs_;
  std::vector<std::unique_ptr<platform::db::StoredProc>> ahead_procs_;  // parallel to procs_
  struct FixedClock {
    bool on = false;
    DateTime local, server;
  } fixed_clock_;
  int32_t pending_cut_size_ = 0;
  bool cut_size_line_pending_ = false;
};

// The design-time stored-procedure components: design name and package member.
struct ProcedureComponentDef {
  const char* component;
  const char* member;
};
const std::vector<ProcedureComponentDef>& ExportProcedureComponents();

// "SCHEMA.HALVEX_EXPORT_OUT_PACK." + member with the design schema.
std::string DesignProcedureName(std::string_view member);

}  // namespace halvex
