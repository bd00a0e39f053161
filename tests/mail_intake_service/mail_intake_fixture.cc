#include "tests/mail_intake_service/mail_intake_fixture.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "common/halvex_crypto.h"
#include "common/journal_program.h"
#include "common/zip_writer.h"
#include "platform/base/codepage.h"
#include "tests/fixtures/base64_lines.h"

namespace halvex::testing {

namespace fs = std::filesystem;

namespace {

// Each object holds a share of the log, so what it recorded stays readable after the pass has
// destroyed the object.
class StandInIntakeServerClient : public IntakeServerClient {
 public:
  explicit StandInIntakeServerClient(std::shared_ptr<IntakeServerLog> log) : log_(std::move(log)) {}
  int32_t RequestData(const std::vector<uint8_t>& xml_file) override {
    std::lock_guard lock(log_->mutex);
    // The count drops before the throw: with calls_to_fail at 2 the first two calls fail and the
    // third is recorded. A failed call leaves no document in the log.
    if (log_->calls_to_fail > 0) {
      --log_->calls_to_fail;
      throw IntakeServerError("The connection to the server was lost");
    }
    log_->documents.push_back(xml_file);
    return log_->result_code;
  }

 private:
  std::shared_ptr<IntakeServerLog> log_;
};

// Looks at the header only: the first blank line ends the search, so a "Subject: " in the body is
// never matched. The field name must be spelled exactly so, and folded lines are not joined. Gives
// an empty string when there is no such line.
std::string SubjectOf(const std::string& raw) {
  std::istringstream in(raw);
  std::string line;
  while (std::getline(in, line)) {
    // Without this the blank line of a CR LF letter would read as "\r" and the search would run on
    // into the body.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    if (line.rfind("Subject: ", 0) == 0) return line.substr(9);
  }
  return std::string();
}

}  // namespace

bool Eventually(const std::function<bool()>& predicate, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  // The predicate is tested before the clock, so a condition that already holds succeeds even with
  // a wait of zero.
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

MailIntakeTest::MailIntakeTest() {
  // The variables hold for the whole process and are passed on to programs a test starts. Each new
  // fixture overwrites them.
  setenv("HALVEX_REGISTRY", dir_.File("registry.db").c_str(), 1);
  setenv("HALVEX_LOG_DIR", dir_.File("logs").c_str(), 1);
  setenv("HALVEX_DATA_DIR", dir_.File("data").c_str(), 1);
  program_folder_ = dir_.File("program/");
  import_ = dir_.File("import/");
  fs::create_directories(program_folder_);
  fs::create_directories(import_);
  journal_ = std::make_unique<Journal>(kMailIntakeJournal, nullptr, program_folder_);
  journal_->CreateJournal("");
  dovecot_ =
      std::make_unique<DovecotServer>(std::vector<Pop3Account>{{kMailbox, kMailboxPassword}});
}

// dir_ is declared before the journal and the mail server, so it is destroyed after them.
MailIntakeTest::~MailIntakeTest() = default;

MailIntakeSettings MailIntakeTest::PassSettings() const {
  MailIntakeSettings settings;
  settings.ImportFolder = import_;
  settings.ExtendedLogs = true;
  settings.POP3Server = "127.0.0.1";
  // The port is read at the time of the call, so a test that replaces dovecot_ must ask for new
  // settings.
  settings.POP3Port = static_cast<uint16_t>(dovecot_->port());
  settings.POP3Login = kMailbox;
  settings.POP3Pass = kMailboxPassword;
  settings.MailMarker = kIntakeMarker;
  return settings;
}

IntakeServerClientFactory MailIntakeTest::StandInFactory() {
  // The factory captures the shared log and not the fixture, so it does not depend on the
  // fixture's lifetime.
  auto log = server_log_;
  return [log]() -> std::unique_ptr<IntakeServerClient> {
    std::lock_guard lock(log->mutex);
    // Checked before the count, so objects_made tells only of creations that succeeded.
    if (log->fail_creation) throw IntakeServerError("Class not registered");
    ++log->objects_made;
    return std::make_unique<StandInIntakeServerClient>(log);
  };
}

void MailIntakeTest::RunPass(const MailIntakeSettings& settings, bool is_normal) {
  IntakePass pass(settings, *journal_, retry_, StandInFactory(), "/opt/halvex/HalvexMervoInSrvc");
  if (prepare_pass_) prepare_pass_(pass);
  pass.RequestDataPass(is_normal);
}

std::string MailIntakeTest::Letter(const std::string& subject,
                                   const std::vector<Attachment>& attachments) {
  std::string raw =
      "From: Web Side <web@example.com>\nTo: intake@example.com\nSubject: " + subject +
      "\nMIME-Version: 1.0\n";
  if (attachments.empty()) return raw + "Content-Type: text/plain\n\nNo files today.\n";
  raw += "Content-Type: multipart/mixed; boundary=\"b0undary\"\n\n";
  raw += "--b0undary\nContent-Type: text/plain\n\nThe files.\n";
  for (const auto& [plain_name, bytes] : attachments) {
    std::string name;  // a quoted string: backslashes and quotes escaped
    for (char c : plain_name) {
      // A name a"b is written as a\"b; unescaped, its quote would end the header parameter early.
      if (c == '\\' || c == '"') name += '\\';
      name += c;
    }
    raw += "--b0undary\nContent-Type: application/octet-stream; name=\"" + name +
           "\"\nContent-Transfer-Encoding: base64\nContent-Disposition: attachment; "
           "filename=\"" +
           name + "\"\n\n" + Base64Lines(bytes);
  }
  return raw + "--b0undary--\n";
}

void MailIntakeTest::PutLetter(const std::string& subject,
                               const std::vector<Attachment>& attachments) {
  dovecot_->PutLetter(kMailbox, Letter(subject, attachments));
}

std::vector<std::string> MailIntakeTest::LettersLeft() const {
  std::vector<std::string> subjects;
  for (const std::string& raw : dovecot_->Letters(kMailbox)) subjects.push_back(SubjectOf(raw));
  return subjects;
}

std::string MailIntakeTest::IntakePassword() { return ArchivePassword(kIntakeMarker); }

// A static counter gives each call its own staging folder, so archives made in one test do not
// mix. Members go one by one into the same archive path, which relies on ZipArchive adding to an
// archive that exists.
std::string MailIntakeTest::MakeArchive(
    const std::vector<std::pair<std::string, std::string>>& members, const std::string* password) {
  static int counter = 0;
  const std::string staging = dir_.File("staging" + std::to_string(++counter));
  fs::create_directories(staging);
  const std::string archive = staging + "/archive.zip";
  for (const auto& [name, bytes] : members) {
    WriteFileBytes(staging + "/" + name, bytes);
    EXPECT_TRUE(ZipArchive(archive, staging + "/" + name,
                           password != nullptr ? *password : IntakePassword()));
  }
  return ReadFileBytes(archive);
}

std::vector<std::string> MailIntakeTest::JournalLines() const {
  std::vector<std::string> lines;
  const std::string path = journal_->JournalFileName("", DateTime::Now());
  std::string text;
  try {
    text = Cp1251ToUtf8(ReadFileBytes(path));
  } catch (const std::exception&) {
    return lines;
  }
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find("\r\n", begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    // The stamp "[hh:mm:ss.zzz] " is 15 characters long. Lines without one, such as "    Reason:
    // ...", keep their indentation.
    if (line.size() >= 15 && line[0] == '[') line = line.substr(15);
    lines.push_back(line);
    // Steps over the CR LF. For a last line without one, end is the text's size, so begin lands
    // past it and the loop stops.
    begin = end + 2;
  }
  return lines;
}

size_t MailIntakeTest::CountLines(const std::string& line) const {
  size_t count = 0;
  for (const std::string& l : JournalLines()) count += l == line;
  return count;
}

bool MailIntakeTest::HasLineStartingWith(const std::string& prefix) const {
  for (const std::string& l : JournalLines()) {
    if (l.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

std::string MailIntakeTest::JournalText() const {
  std::string text;
  for (const std::string& l : JournalLines()) text += l + "\n";
  return text;
}

bool MailIntakeTest::Exists(const std::string& path) const {
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace halvex::testing
