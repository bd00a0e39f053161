// A private world for one mail intake test: a temporary folder with a registry store, a
// program folder with the import folder below it, the service's journal there, a private
// dovecot with the mailbox "intake", and a stand-in for the intake server that keeps the
// documents it is given.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/journal.h"
#include "mail_intake_service/intake_pass.h"
#include "mail_intake_service/intake_server_client.h"
#include "mail_intake_service/mail_intake_settings.h"
#include "tests/fixtures/dovecot_server.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex::testing {

inline constexpr char kMailbox[] = "intake";
inline constexpr char kMailboxPassword[] = "secret";

// What the stand-in intake server has seen; shared with the objects it makes.
struct IntakeServerLog {
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> documents;
  int objects_made = 0;
  int32_t result_code = 0;  // answered to every call
  bool fail_creation = false;
  int calls_to_fail = 0;  // so many calls throw, as a call to a server that went away
};

// A letter's attachment: file name as the letter gives it, and its bytes.
using Attachment = std::pair<std::string, std::string>;

class MailIntakeTest : public ::testing::Test {
 protected:
  MailIntakeTest();
  ~MailIntakeTest() override;

  // Settings for a pass against the private dovecot, extended logs on.
  MailIntakeSettings PassSettings() const;
  // A factory of stand-in intake servers writing to server_log_.
  IntakeServerClientFactory StandInFactory();
  // One pass with `settings` (by default PassSettings()).
  void RunPass(const MailIntakeSettings& settings, bool is_normal = true);
  void RunPass() { RunPass(PassSettings()); }

  // A letter from web@example.com with this subject (the header as it stands) and
  // attachments (base64).
  static std::string Letter(const std::string& subject,
                            const std::vector<Attachment>& attachments = {});
  void PutLetter(const std::string& subject, const std::vector<Attachment>& attachments = {});
  // Subjects of the letters left in the mailbox.
  std::vector<std::string> LettersLeft() const;

  // An intake archive made with ZipArchive from the members (name, bytes), with the intake
  // archive password unless another is given; its bytes.
  std::string MakeArchive(const std::vector<std::pair<std::string, std::string>>& members,
                          const std::string* password = nullptr);
  static std::string IntakePassword();

  // Journal lines (text after "[hh:mm:ss.zzz] "), UTF-8.
  std::vector<std::string> JournalLines() const;
  size_t CountLines(const std::string& line) const;
  bool HasLine(const std::string& line) const { return CountLines(line) > 0; }
  bool HasLineStartingWith(const std::string& prefix) const;
  std::string JournalText() const;

  bool Exists(const std::string& path) const;

  TempDir dir_;
  std::string program_folder_;  // ends in "/"
  std::string import_;          // ends in "/"
  std::unique_ptr<Journal> journal_;
  std::unique_ptr<DovecotServer> dovecot_;
  std::shared_ptr<IntakeServerLog> server_log_ = std::make_shared<IntakeServerLog>();
  RetryState retry_;
  std::function<void(IntakePass&)> prepare_pass_;  // called before RunPass's pass
};

// Polls until `predicate` holds (true) or `seconds` have passed.
bool Eventually(const std::function<bool()>& predicate, double seconds = 20);

}  // namespace halvex::testing
