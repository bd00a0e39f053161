/*
 * Runs the intake's procedures and transaction queries over one session. The id that TransactionId
 * reads before the commit is what OutcomeOf later takes, when a new call finds that commit's
 * answer unrecorded. Both ask the server itself, so the outcome can be learned even after the
 * first client died.
 */
#include "intake_com_server/session_intake_database.h"

#include <thread>

#include "platform/database/package.h"
#include "platform/database/query.h"
#include "platform/database/stored_proc.h"

namespace halvex::intake {

namespace db = platform::db;

namespace {

constexpr char kPackage[] = ".HALVEX_EXPORT_OUT_PACK";

class SessionProcedure : public IntakeProcedure {
 public:
  // Prepared once the name is set; the caller then sets inputs, executes and reads outputs.
  SessionProcedure(db::Session& session, const std::string& name) : proc_(&session) {
    proc_.SetStoredProcName(name);
    proc_.Prepare();
  }
  void SetInteger(const std::string& parameter, int32_t value) override {
    proc_.ParamByName(parameter).SetAsInteger(value);
  }
  void SetFloat(const std::string& parameter, double value) override {
    proc_.ParamByName(parameter).SetAsFloat(value);
  }
  void SetText(const std::string& parameter, const std::string& value) override {
    proc_.ParamByName(parameter).SetAsString(value);
  }
  void Execute() override { proc_.Execute(); }
  int32_t OutputInteger(const std::string& parameter) override {
    return proc_.ParamByName(parameter).AsInteger();
  }

 private:
  db::StoredProc proc_;
};

}  // namespace

void SessionIntakeDatabase::ReadPackageVariables() {
  db::Package package(&session_);
  package.SetPackageName(shema_ + kPackage);
  package.GetVariable("GV_EMITENT").AsString();
  package.GetVariable("GV_FILIAL").AsString();
}

// With schema "abc" and procedure "P" the name is "abc.HALVEX_EXPORT_OUT_PACK.P".
std::unique_ptr<IntakeProcedure> SessionIntakeDatabase::Prepare(const std::string& procedure) {
  return std::make_unique<SessionProcedure>(session_, shema_ + kPackage + "." + procedure);
}

// Call it inside the open transaction: outside one, the id would be that of this query alone.
int64_t SessionIntakeDatabase::TransactionId() {
  db::Query query(&session_);
  query.SetSQL("SELECT txid_current() AS id");
  query.Open();
  return query.FieldByName("id").AsInteger();
}

TransactionOutcome SessionIntakeDatabase::OutcomeOf(int64_t transaction_id) {
  db::Query query(&session_);
  // The id is a number of ours, so it goes into the text as it is.
  query.SetSQL("SELECT txid_status(" + std::to_string(transaction_id) + ") AS status");
  query.Open();
  const db::Field& status = query.FieldByName("status");
  // Null means the transaction is too old for the server to still know its status.
  if (status.IsNull()) return TransactionOutcome::kUnknown;
  const std::string text = status.AsString();
  if (text == "committed") return TransactionOutcome::kCommitted;
  if (text == "aborted") return TransactionOutcome::kAborted;
  // Any other text counts as open, so StoreOnce does not store the document a second time.
  return TransactionOutcome::kInProgress;
}

void SessionIntakeDatabase::Pause(std::chrono::milliseconds time) {
  std::this_thread::sleep_for(time);
}

}  // namespace halvex::intake
