// The database side of the export: one session with the package component and the
// stored-procedure components that the sections read, made once with the service and connected
// anew for every run.
//
// Components are made in the order of ExportProcedureComponents(), named as the design names
// them ("ospGetServiceList"); their procedure names carry the schema "VASTRON5", which Connect
// replaces by the `Shema` setting on every component.
//
// Threads: the service's main thread (the runs). Not copyable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/journal.h"
#include "export_service/export_settings.h"
#include "platform/base/date_time.h"
#include "platform/database/component.h"
#include "platform/database/package.h"
#include "platform/database/session.h"
#include "platform/database/stored_proc.h"

namespace halvex {

// The schema the components are designed with; Connect puts the `Shema` setting in its place.
inline constexpr char kDesignSchema[] = "VASTRON5";
inline constexpr char kExportPackage[] = "HALVEX_EXPORT_OUT_PACK";

class ExportDatabase {
 private:
  // Made before the session's users, which list themselves in it.
  platform::db::ComponentOwner components_;

 public:
  ExportDatabase();
  ~ExportDatabase();
  ExportDatabase(const ExportDatabase&) = delete;
  ExportDatabase& operator=(const ExportDatabase&) = delete;

  // Connects the session with the logon of `settings` and applies the schema to every
  // component. False when that failed: "Connect ERROR! (" + message + ")" and the line of the
  // setting at fault are written to `journal`.
  bool Connect(const ExportSettings& settings, Journal& journal);
  // Ends the session when it is connected; throws what the disconnection throws.
  void Disconnect();
  bool Connected() const { return session_.Connected(); }
  // Rolls back a transaction left open (the stop).
  void RollbackOpenTransaction();

  // The session of a run: a cursor whose rows have all arrived stays readable after its session
  // has ended, so the run closes every cursor itself at its end (CloseAllCursors).
  platform::db::Session& session() { return session_; }
  // The component list that the schema rewriting walks.
  platform::db::ComponentOwner& components() { return components_; }

  // The stored-procedure component of that design name ("ospGetServiceList",
  // "ospGetClientListMervo2", ...). Throws std::out_of_range for a name the design has not.
  platform::db::StoredProc& Proc(std::string_view component);
  // A component of the same procedure as the design component `component` (its name as the
  // schema rewriting left it), for composing calls ahead without touching the component's own
  // parameters or cursor. Made on first use; not in components().
  platform::db::StoredProc& AheadProc(std::string_view component);
  // Closes the cursor of every component and ends the calls sent ahead, so that the next run
  // starts every section from closed cursors. Errors are dropped.
  void CloseAllCursors();

  // Package variables GV_EMITENT and GV_FILIAL as integers. Throw platform::db::DbError.
  int32_t GvEmitent();
  int32_t GvFilial();
  // The emitent information of the package stamp (fnc_get_emitent_info).
  std::string EmitentInfo();
  // The database server's current date and time (fGetSysDate), or the fixed one.
  DateTime ServerDate();
  // The local time of the run (the package stamp), or the fixed one.
  DateTime LocalNow() const;
  // Fixes both clocks, for tests that compare the files of two runs.
  void FixClock(DateTime local, DateTime server) { fixed_clock_ = FixedClock{local, server}; }

 private:
  platform::db::Session session_;
  // The package component; the sections read GV_EMITENT and GV_FILIAL through it.
  platform::db::Package package_;
  platform::db::StoredProc emitent_info_;  // fnc_get_emitent_info (output RESULT)
  std::vector<std::unique_ptr<platform::db::StoredProc>> procs_;
  std::vector<std::unique_ptr<platform::db::StoredProc>> ahead_procs_;  // parallel to procs_
  struct FixedClock {
    DateTime local, server;
  };
  std::optional<FixedClock> fixed_clock_;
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
