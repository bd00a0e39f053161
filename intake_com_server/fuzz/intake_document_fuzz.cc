// Fuzz target of the intake document reader: the bytes go through RequestData as the intake
// server runs it (loading, the twelve containers, every value reading) over a stand-in database
// that takes the procedure calls. A text parameter "fail" makes its call fail, as a database
// refusal does; P_RESULT is -1 after a P_LOST_COMMENT "unsupported".
//
// Findings: a crash, leak, overflow or undefined behaviour; a result outside the codes of
// RequestData; a journal line holding a control character (outside text must not break or
// forge a line); a transaction left open after the call.
#include <libxml/xmlerror.h>
#include <stdlib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "intake_com_server/request_data.h"

namespace intake = halvex::intake;

namespace {

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "Finding: %s\n", what);
  std::abort();
}

class StandInProcedure : public intake::IntakeProcedure {
 public:
  void SetInteger(const std::string& parameter, int32_t value) override {
    integers_[parameter] = value;
  }
  void SetFloat(const std::string& parameter, double value) override { floats_[parameter] = value; }
  void SetText(const std::string& parameter, const std::string& value) override {
    if (value == "fail") fail_ = true;
    texts_[parameter] = value;
  }
  void Execute() override {
    if (fail_) throw std::runtime_error("P0001: refused by the stand-in database");
  }
  int32_t OutputInteger(const std::string& parameter) override {
    if (parameter == "P_RESULT") return texts_["P_LOST_COMMENT"] == "unsupported" ? -1 : 0;
    return 0;
  }

 private:
  std::map<std::string, int32_t> integers_;
  std::map<std::string, double> floats_;
  std::map<std::string, std::string> texts_;
  bool fail_ = false;
};

class StandInDatabase : public intake::IntakeDatabase {
 public:
  void ReadPackageVariables() override {}
  std::unique_ptr<intake::IntakeProcedure> Prepare(const std::string&) override {
    return std::make_unique<StandInProcedure>();
  }
  bool InTransaction() override { return in_transaction_; }
  void StartTransaction() override {
    if (in_transaction_) throw std::runtime_error("A transaction is already open");
    in_transaction_ = true;
  }
  void Commit() override { in_transaction_ = false; }
  void Rollback() override { in_transaction_ = false; }
  int64_t TransactionId() override { return ++transaction_id_; }
  intake::TransactionOutcome OutcomeOf(int64_t) override {
    return intake::TransactionOutcome::kCommitted;
  }
  void Pause(std::chrono::milliseconds) override {}

 private:
  bool in_transaction_ = false;
  int64_t transaction_id_ = 0;
};

class StandInObject : public intake::IntakeObject {
 public:
  void Connect() override {}
  void Disconnect() override {}
  void WriteLog(const std::string& text, bool) override {
    for (unsigned char c : text) {
      if (c < 0x20 || c == 0x7F) Finding("a journal line holds a control character");
    }
  }
  intake::IntakeDatabase& database() override { return database_; }
  int mervo_in_files() const override { return 0; }
  const std::string& xml_copy_prefix() const override { return prefix_; }
  bool extended_logs() const override { return true; }
  // A folder of the run's own ($TMPDIR is the fuzz run's work folder).
  std::string stored_documents_folder() const override {
    static const std::string folder = [] {
      const char* tmp = std::getenv("TMPDIR");
      std::string pattern =
          std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/intake-document-fuzz-XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr) Finding("no folder for the record");
      return pattern + "/";
    }();
    return folder;
  }

  StandInDatabase database_;
  std::string prefix_;
};

// libxml2 prints encoding errors through its generic handler even when the parser is told to
// keep quiet; the result code and the journal line carry them.
void IgnoreGenericError(void*, const char*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
  StandInObject object;
  const halvex::RequestDataResult result =
      intake::RequestData(object, std::span<const uint8_t>(data, size));
  if (result < halvex::rdrOk || result > halvex::rdrParseError) Finding("an unknown result code");
  if (object.database_.InTransaction()) Finding("a transaction is left open");
  return 0;
}
