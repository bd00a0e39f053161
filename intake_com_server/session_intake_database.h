// The intake's database over a session of the database layer: procedures and package
// variables of "<schema>.HALVEX_EXPORT_OUT_PACK", each procedure call with its own component,
// prepared and freed.
#pragma once

#include <string>

#include "intake_com_server/intake_database.h"
#include "platform/database/session.h"

namespace halvex::intake {

class SessionIntakeDatabase : public IntakeDatabase {
 public:
  // REQUIRES: session and shema outlive it; the schema is read at every call, so a changed
  // setting applies to the next one.
  SessionIntakeDatabase(platform::db::Session& session, const std::string& shema)
      : session_(session), shema_(shema) {}

  void ReadPackageVariables() override;
  std::unique_ptr<IntakeProcedure> Prepare(const std::string& procedure) override;
  bool InTransaction() override { return session_.InTransaction(); }
  void StartTransaction() override { session_.StartTransaction(); }
  void Commit() override { session_.Commit(); }
  void Rollback() override { session_.Rollback(); }
  int64_t TransactionId() override;
  TransactionOutcome OutcomeOf(int64_t transaction_id) override;
  void Pause(std::chrono::milliseconds time) override;

 private:
  platform::db::Session& session_;
  const std::string& shema_;
};

}  // namespace halvex::intake
