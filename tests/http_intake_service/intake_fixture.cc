/*
 * Builds the surroundings in which the HTTP intake service is tested, drives the service and reads
 * back what it did. The constructor points the environment at a temporary folder, empties the
 * database tables, writes the settings and runs the main loop on its own thread; Start and Stop
 * then work on the controller. Rows travel through RequestDataSet into a client call, and their
 * effects are read from the journal files and the stored ids. A setting has to be written before
 * the Start that is to use it.
 */
#include "tests/http_intake_service/intake_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/registry_binary_string.h"
#include "common/settings.h"
#include "platform/base/codepage.h"
#include "platform/registry/registry.h"

namespace halvex::testing {

namespace fs = std::filesystem;

// The checks are EXPECT because ASSERT cannot be used in a function that returns a value. The
// descriptor is therefore returned even when bind or listen has failed.
int ListenOnEveryAddress(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  EXPECT_EQ(listen(fd, 1), 0);
  return fd;
}

RequestRow Row(int32_t request_id, const std::string& card_number, const std::string& text,
               const std::string& date_create) {
  RequestRow row;
  row.request_id = rc::Value::Integer(request_id);
  // The client id follows from the request id, so a test can tell whose it is: request 41 belongs
  // to client 5041.
  row.client_id = rc::Value::Integer(5000 + request_id);
  row.client_type = rc::Value::Integer(2);
  row.card_number = rc::Value::Text(card_number);
  row.text = rc::Value::Text(text);
  row.date_create = rc::Value::Text(date_create);
  return row;
}

rc::DataSet RequestDataSet(const std::vector<RequestRow>& rows, const std::string& text_field) {
  rc::DataSet data;
  // The null entry is the column whose name depends on the function called; text_field fills it.
  // Names, types and the cells below must keep the same order, since they are matched by position
  // alone.
  const char* names[] = {"RequestID",  "ClientID", "ClientType",
                         "CardNumber", nullptr,    "DateCreate"};
  const char* types[] = {"I", "I", "I", "S", "S", "S"};
  for (int i = 0; i < 6; ++i) {
    data.AddField({names[i] ? names[i] : text_field, types[i], 0, false});
  }
  for (const RequestRow& row : rows) {
    const std::optional<rc::Value>* cells[] = {&row.request_id,  &row.client_id, &row.client_type,
                                               &row.card_number, &row.text,      &row.date_create};
    std::vector<rc::Value> values;
    // An unset field still takes its place as an empty Value, otherwise the cells after it would
    // slide under the wrong columns.
    for (const auto* cell : cells) values.push_back(cell->has_value() ? **cell : rc::Value());
    data.AddRow(std::move(values));
  }
  return data;
}

// The initialisers rely on the order of declaration in the class: the folder comes before the
// paths in it, and journal_env_ before the journal that receives its address.
IntakeServiceTest::IntakeServiceTest()
    : registry_path_(dir_.File("registry.db")),
      events_path_(dir_.File("events.log")),
      journal_folder_(dir_.File("journal")),
      cluster_(PostgresCluster::Shared()),
      port_(FreeLoopbackPort()),
      journal_(kHttpIntakeJournal, &journal_env_, dir_.path() + "/") {
  // The environment belongs to the whole process, so the last argument makes each test overwrite
  // the paths left by the one before.
  setenv("HALVEX_REGISTRY", registry_path_.c_str(), 1);
  setenv("HALVEX_EVENTLOG_FILE", events_path_.c_str(), 1);
  setenv("HALVEX_LOG_DIR", dir_.File("default-logs").c_str(), 1);
  setenv("HALVEX_DATA_DIR", dir_.File("data").c_str(), 1);
  if (!cluster_.LoadPackage(kTestSchema)) throw std::runtime_error("no package scripts");
  // The cluster is shared, so rows and switches of earlier tests are cleared before the service
  // can see them.
  Sql(std::string("DELETE FROM ") + kTestSchema + ".halvex_lost_card_request; DELETE FROM " +
      kTestSchema + ".halvex_ch_holder_request; DELETE FROM " + kTestSchema +
      ".halvex_test_switch");

  SetSetting(kServerName, cluster_.service_name());
  // The service gets the name in upper case while the tests' own statements use the lower-case
  // kTestSchema. Both must lead to the same schema, or stored rows would not be found.
  SetSetting(kShema, "VASTRON5");
  SetSetting(kFolderIn, journal_folder_);
  SetSetting(kHTTPMervoServerPort, port_);
  SetSetting(kMervoExtendedLogs, 1);
  SetSetting(kDBUserName, cluster_.user());
  SetAccountSetting(kDBPassword, cluster_.password());
  SetAccountSetting(kSecureKey, kTestSecureKey);

  // Without this guard run() would return at once, as nothing is queued yet. It must therefore
  // exist before the thread starts.
  work_.emplace(main_loop_.get_executor());
  main_thread_ = std::thread([this] { main_loop_.run(); });
  controller_ = std::make_unique<THalvexMervoServerController>(journal_, main_loop_, 8);
}

IntakeServiceTest::~IntakeServiceTest() {
  // The controller goes first, while the loop and the journal it was given still exist. The thread
  // must be joined before its member is destroyed, because destroying a joinable std::thread ends
  // the program.
  controller_.reset();
  work_.reset();
  main_loop_.stop();
  main_thread_.join();
}

// The overload decides the type stored: the port is written as an integer, the server name as a
// string. A failed ASSERT leaves only this helper, and its caller runs on.
void IntakeServiceTest::SetSetting(const std::string& name, int32_t value) {
  platform::Registry registry(registry_path_, platform::RegAccess::kFull);
  ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
  registry.WriteInteger(name, value);
}

void IntakeServiceTest::SetSetting(const std::string& name, const std::string& value) {
  platform::Registry registry(registry_path_, platform::RegAccess::kFull);
  ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
  registry.WriteString(name, value);
}

// The password and the secure key go through WriteAccountValue instead of being written as plain
// strings.
void IntakeServiceTest::SetAccountSetting(const std::string& name, const std::string& plain_text) {
  platform::Registry registry(registry_path_, platform::RegAccess::kFull);
  ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
  WriteAccountValue(registry, name, plain_text);
}

void IntakeServiceTest::DeleteSetting(const std::string& name) {
  platform::Registry registry(registry_path_, platform::RegAccess::kFull);
  ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
  registry.DeleteValue(name);
}

// A start counts only if nothing is thrown and the flag is set as well. The fatal failure ends
// this method alone, so tests wrap the call in ASSERT_NO_FATAL_FAILURE.
void IntakeServiceTest::Start() {
  bool started = false;
  ASSERT_NO_THROW(controller_->ServiceStart(started));
  ASSERT_TRUE(started);
}

void IntakeServiceTest::Stop() {
  bool stopped = false;
  controller_->ServiceStop(stopped);
  ASSERT_TRUE(stopped);
}

rc::ClientOptions IntakeServiceTest::ClientOptionsFor(const std::string& secure_key_utf8) const {
  rc::ClientOptions options;
  options.port = static_cast<uint16_t>(port_);
  // The key is used in its Windows-1251 bytes, where a Cyrillic letter takes one byte instead of
  // two.
  options.secure_key = Utf8ToCp1251(secure_key_utf8);
  options.compress = true;
  return options;
}

std::unique_ptr<rc::Client> IntakeServiceTest::NewClient(const std::string& secure_key_utf8) {
  return std::make_unique<rc::Client>(ClientOptionsFor(secure_key_utf8));
}

rc::Value IntakeServiceTest::CallWithRows(rc::Client& client, const std::string& function,
                                          const std::vector<RequestRow>& rows) {
  rc::Record params;
  // Any function other than ReceiveLostCardRequest gets its text column under the name "NewName".
  params.Set("data", rc::Value::FromDataSet(RequestDataSet(
                         rows, function == "ReceiveLostCardRequest" ? "Comment" : "NewName")));
  return client.Call(function, params);
}

std::vector<int32_t> IntakeServiceTest::Ints(const rc::Value& array) {
  std::vector<int32_t> out;
  for (const rc::Value& v : array.AsArray()) out.push_back(v.AsInt32());
  return out;
}

std::vector<JournalLine> IntakeServiceTest::JournalLines() const {
  std::vector<std::string> files;
  if (fs::exists(journal_folder_)) {
    for (const auto& entry : fs::directory_iterator(journal_folder_)) {
      files.push_back(entry.path().string());
    }
  }
  // Directory order is not fixed, so sorting by name makes the order of lines repeatable.
  std::sort(files.begin(), files.end());
  std::vector<JournalLine> lines;
  for (const std::string& file : files) {
    std::string text = Cp1251ToUtf8(ReadFileBytes(file));
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find("\r\n", pos);
      // A last line without a line break is kept too; pos then lands beyond the text and ends the
      // loop.
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, end - pos);
      pos = end + 2;
      // "[hh:mm:ss.zzz] text"
      JournalLine parsed;
      // The closing bracket sits at index 13 and the text begins at 15. "[10:15:00.250] x" gives
      // 36900250 ms and "x". A line of another shape is kept whole with the time 0.
      if (line.size() >= 15 && line[0] == '[' && line[13] == ']') {
        parsed.ms = ((std::stoll(line.substr(1, 2)) * 60 + std::stoll(line.substr(4, 2))) * 60 +
                     std::stoll(line.substr(7, 2))) *
                        1000 +
                    std::stoll(line.substr(10, 3));
        parsed.text = line.substr(15);
      } else {
        parsed.text = line;
      }
      lines.push_back(std::move(parsed));
    }
  }
  return lines;
}

std::vector<std::string> IntakeServiceTest::JournalTexts() const {
  std::vector<std::string> texts;
  for (const JournalLine& line : JournalLines()) texts.push_back(line.text);
  return texts;
}

bool IntakeServiceTest::JournalHas(const std::string& text) const {
  // The whole text must be equal, without its time; a part of a line is not enough.
  for (const JournalLine& line : JournalLines()) {
    if (line.text == text) return true;
  }
  return false;
}

bool IntakeServiceTest::WaitForJournal(const std::string& text) const {
  // The steady clock keeps the limit at ten seconds even if the system time is changed while
  // waiting.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!JournalHas(text)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string IntakeServiceTest::EverythingWritten() const {
  std::string all;
  if (fs::exists(journal_folder_)) {
    for (const auto& entry : fs::directory_iterator(journal_folder_)) {
      // The bytes are not converted, so Cyrillic text has to be searched for in the encoding of
      // the file.
      all += ReadFileBytes(entry.path().string());
    }
  }
  if (fs::exists(events_path_)) all += ReadFileBytes(events_path_);
  return all;
}

namespace {

// Splits a list such as "11,12" into 11 and 12; empty text gives no ids. string_agg over no rows
// is NULL, so tests that expect no ids rely on QueryValue giving that back as empty text.
std::vector<int32_t> IdsOf(const PostgresCluster& cluster, const std::string& query) {
  std::string text = cluster.QueryValue(query);
  std::vector<int32_t> ids;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(',', pos);
    if (end == std::string::npos) end = text.size();
    ids.push_back(std::stoi(text.substr(pos, end - pos)));
    pos = end + 1;
  }
  return ids;
}

}  // namespace

std::vector<int32_t> IntakeServiceTest::StoredLostCardIds() const {
  return IdsOf(cluster_, std::string("SELECT string_agg(lost_card_req_id::text, ',' ORDER BY "
                                     "row_id) FROM ") +
                             kTestSchema + ".halvex_lost_card_request");
}

std::vector<int32_t> IntakeServiceTest::StoredChangeHolderIds() const {
  return IdsOf(cluster_, std::string("SELECT string_agg(ch_card_holder_req_id::text, ',' ORDER "
                                     "BY row_id) FROM ") +
                             kTestSchema + ".halvex_ch_holder_request");
}

void IntakeServiceTest::Sql(const std::string& statement) const { cluster_.Execute(statement); }

std::string IntakeServiceTest::SqlValue(const std::string& query) const {
  return cluster_.QueryValue(query);
}

}  // namespace halvex::testing
