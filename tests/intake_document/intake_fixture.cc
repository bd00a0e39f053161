/*
 * Runs the intake against a real PostgreSQL session while keeping the journal in memory. The
 * IntakeTest constructor empties the shared tables, a test passes a built document to Call, and
 * the helpers then read the committed rows and the collected lines. Because the cluster is shared,
 * anything a test commits stays until the next fixture is built.
 */
#include "tests/intake_document/intake_fixture.h"

#include <algorithm>
#include <stdexcept>

#include "platform/base/codepage.h"

namespace halvex::testing {

// Members are initialized in the order of their declaration: record_dir_ must come before
// stored_documents_folder_, which uses its path, and session_ and shema_ before database_, which
// is built from them.
TestIntakeObject::TestIntakeObject(const PostgresCluster& cluster, std::string copy_prefix)
    : copy_prefix_(std::move(copy_prefix)), stored_documents_folder_(record_dir_.path() + "/") {
  session_.SetServer(cluster.service_name());
  session_.SetUsername(cluster.user());
  session_.SetPassword(cluster.password());
}

void TestIntakeObject::Disconnect() {
  session_.Disconnect();
  // Thrown only after the real session is closed, so a simulated failure leaves no connection
  // open.
  if (disconnect_error_) throw std::runtime_error(*disconnect_error_);
}

void TestIntakeObject::WriteLog(const std::string& text, bool enabled) {
  if (!enabled) return;
  journal_.push_back(text);
  // Called after the line is stored, so the callback already finds it at the end of journal_.
  if (on_line_) on_line_(text);
}

// The encoding is only declared here; the returned bytes remain UTF-8 until Cp1251Document
// converts them.
std::string Document(const std::string& body_utf8, const std::string& encoding) {
  return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\r\n<WebExportDocument>\r\n" +
         body_utf8 + "\r\n</WebExportDocument>\r\n";
}

std::string Cp1251Document(const std::string& body_utf8) {
  return Utf8ToCp1251(Document(body_utf8, "windows-1251"));
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

IntakeTest::IntakeTest()
    : cluster_(PostgresCluster::Shared()), object_(cluster_, dir_.path() + "/Halvex Mervo In_") {
  if (!cluster_.LoadPackage(kTestSchema)) throw std::runtime_error("no package scripts");
  // Includes the switch table, so a failure set by one test does not carry over to the next.
  std::string clear;
  for (const char* table :
       {"halvex_client_state_change", "halvex_trn_confirm", "halvex_web_dr_request",
        "halvex_web_dd_request", "halvex_web_oil_request", "halvex_request_confirm",
        "halvex_ondrak_confirm", "halvex_ch_holder_request", "halvex_lost_card_request",
        "halvex_pos_price_confirm", "halvex_test_switch"}) {
    clear += std::string("DELETE FROM ") + table + "; ";
  }
  Sql(clear);
}

RequestDataResult IntakeTest::Call(const std::string& document) { return Call(object_, document); }

RequestDataResult IntakeTest::Call(TestIntakeObject& object, const std::string& document) {
  return intake::RequestData(object, Bytes(document));
}

void IntakeTest::Sql(const std::string& statement) const {
  // The schema is set in the same text as the statement, as it would not carry over to another
  // connection.
  cluster_.Execute(std::string("SET search_path TO ") + kTestSchema + "; " + statement);
}

std::string IntakeTest::SqlValue(const std::string& query) const {
  return cluster_.QueryValue(std::string("SET search_path TO ") + kTestSchema + "; " + query);
}

std::string IntakeTest::Rows(const std::string& table, const std::string& columns) const {
  // concat_ws leaves out NULL values together with their separator, so a row with a NULL has fewer
  // fields than columns.
  return SqlValue("SELECT string_agg(concat_ws('|', " + columns + "), ';' ORDER BY row_id) FROM " +
                  table);
}

void IntakeTest::FailOn(const std::string& member, const std::string& key) const {
  Sql("INSERT INTO halvex_test_switch VALUES ('" + member + "', '" + key + "')");
}

bool IntakeTest::JournalHas(const std::string& line) const {
  const auto& journal = object_.journal_;
  return std::find(journal.begin(), journal.end(), line) != journal.end();
}

std::vector<std::string> IntakeTest::JournalStartingWith(const std::string& prefix) const {
  std::vector<std::string> lines;
  for (const std::string& line : object_.journal_) {
    // With position 0, rfind can match only at the start of the line and does not search the rest.
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  }
  return lines;
}

}  // namespace halvex::testing
