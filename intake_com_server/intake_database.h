// The database as the intake of one document uses it: the package's variables, one call of a
// package procedure per item with its parameters set by name, the transaction around the
// document with its id and outcome, and the pause the package asks for between card-holder
// changes.
//
// The intake server runs it over the object's session (SessionIntakeDatabase); the document
// reader's fuzz target runs the same intake over a stand-in. Every failure throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace halvex::intake {

// What became of a transaction, as the database remembers it.
enum class TransactionOutcome { kCommitted, kAborted, kInProgress, kUnknown /* too old */ };

// One prepared call of a package procedure.
class IntakeProcedure {
 public:
  virtual ~IntakeProcedure() = default;
  virtual void SetInteger(const std::string& parameter, int32_t value) = 0;
  virtual void SetFloat(const std::string& parameter, double value) = 0;
  virtual void SetText(const std::string& parameter, const std::string& value) = 0;
  virtual void Execute() = 0;
  // An output parameter, after Execute.
  virtual int32_t OutputInteger(const std::string& parameter) = 0;
};

class IntakeDatabase {
 public:
  virtual ~IntakeDatabase() = default;
  // Reads the package variables GV_EMITENT and GV_FILIAL: proves the package is there.
  virtual void ReadPackageVariables() = 0;
  // The procedure of the package HALVEX_EXPORT_OUT_PACK, described by the database.
  virtual std::unique_ptr<IntakeProcedure> Prepare(const std::string& procedure) = 0;
  virtual bool InTransaction() = 0;
  virtual void StartTransaction() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  // The id of the open transaction (txid_current()). REQUIRES: InTransaction().
  virtual int64_t TransactionId() = 0;
  // The outcome of a transaction by its id (txid_status()).
  virtual TransactionOutcome OutcomeOf(int64_t transaction_id) = 0;
  // Waits between calls that the package wants paced.
  virtual void Pause(std::chrono::milliseconds time) = 0;
};

}  // namespace halvex::intake
