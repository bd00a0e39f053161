#include "common/component_schema.h"

#include <stdexcept>
#include <vector>

#include "common/message_box.h"
#include "platform/base/text.h"
#include "platform/database/db_error.h"
#include "platform/database/package.h"
#include "platform/database/query.h"
#include "platform/database/stored_proc.h"

namespace halvex {

std::atomic<bool> ShowOraErrors{true};

namespace {

// The same error with another message: database errors keep their kind.
[[noreturn]] void Rethrow(const std::exception& e, const std::string& message) {
  if (auto* db = dynamic_cast<const platform::db::DbError*>(&e)) {
    throw platform::db::DbError(db->kind(), db->sqlstate(), message);
  }
  throw std::runtime_error(message);
}

}  // namespace

void fSetShemaName(std::string& name, const std::string& schema) {
  size_t dot = name.find('.');
  if (dot == std::string::npos) {
    throw std::runtime_error("uOraFunctions.fSetShemaName: Symbol \".\" is not found in \"" + name +
                             "\"");
  }
  name = schema + name.substr(dot);
}

void fSetComponentShema(platform::db::Component& component, const std::string& schema) {
  using namespace platform::db;
  if (component.Tag() != 0) return;

  if (auto* query = dynamic_cast<Query*>(&component)) {
    try {
      query->MacroByName("Shema").SetValue(schema);
    } catch (const std::exception& e) {
      if (!ShowOraErrors) throw;
      StdMsgBox(
          "Component: " + component.Name() + ":" + "\r\n" + std::string(Trim(e.what(), " \t\r\n")),
          mbkError);
    }
    return;
  }
  if (auto* package = dynamic_cast<Package*>(&component)) {
    std::string name = package->PackageName();
    fSetShemaName(name, schema);
    package->SetPackageName(name);
    return;
  }
  auto* proc = dynamic_cast<StoredProc*>(&component);
  if (proc == nullptr) return;
  std::string name = proc->StoredProcName();
  fSetShemaName(name, schema);
  if (name == proc->StoredProcName()) return;
  try {
    std::vector<Param> saved = proc->Params();
    proc->SetStoredProcName(name);
    proc->Prepare();
    // A component that had no parameters yet keeps the ones the server described.
    if (!saved.empty()) proc->AssignParams(saved);
  } catch (const std::exception& e) {
    if (!ShowOraErrors) throw;
    MsgBox(component.Name() + ": " + std::string(Trim(e.what(), " \t\r\n")),
           "Conversion  of parameters", mbkError);
  }
}

void fSetShema(platform::db::ComponentOwner& owner, const std::string& schema) {
  if (schema.empty()) {
    const std::string text =
        std::string("uOraFunctions.fSetShema: ") + "\r\n" + "Schema is not define";
    if (!ShowOraErrors) throw std::runtime_error(text);
    StdMsgBox(text, mbkError);
    return;
  }
  // A copy: rewriting does not add or remove components, but a hook might.
  std::vector<platform::db::Component*> components = owner.Components();
  for (platform::db::Component* component : components) {
    try {
      fSetComponentShema(*component, schema);
    } catch (const std::exception& e) {
      Rethrow(e, component->Name() + ": " + e.what());
    }
  }
}

DateTime fGetSysDate(platform::db::Session& session) {
  platform::db::Query query(&session);
  // The wall clock of the server in the session's time zone, to the second; clock_timestamp
  // rather than now(), which stays at the start of a transaction held open for cursors.
  query.SetSQL("SELECT CAST(date_trunc('second', clock_timestamp()) AS timestamp) AS sysdate");
  query.Open();
  DateTime result = query.FieldByName("SYSDATE").AsDateTime();
  query.Close();
  return result;
}

}  // namespace halvex
