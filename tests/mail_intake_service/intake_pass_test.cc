// Intake passes against a private dovecot: which letters are taken, how attachments are saved,
// when letters are deleted, a connection that drops in the middle of a read, and the archive
// loop with real archives handed to a stand-in intake server.
#include "mail_intake_service/intake_pass.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/halvex_crypto.h"
#include "common/settings.h"
#include "mail_intake_service/import_files.h"
#include "mail_intake_service/subject_matches.h"
#include "tests/fixtures/small_disk.h"
#include "tests/fixtures/tcp_relay.h"
#include "tests/mail_intake_service/mail_intake_fixture.h"
#include "tests/mail_intake_service/raw_zip.h"

namespace halvex::testing {
namespace {

namespace fs = std::filesystem;

class IntakePassTest : public MailIntakeTest {};

TEST_F(IntakePassTest, TakesOnlyLettersWhoseSubjectIsTheMarker) {
  struct Case {
    std::string subject;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"WebForMervo", true},
      {"   WebForMervo\t ", true},
      {EncodeHeaderB("WebForMervo", "Windows-1251"), true},
      {EncodeHeaderQ("WebForMervo", "ISO-8859-1"), true},
      {"webformervo", false},
      {"WEBFORMERVO", false},
      {"WebForMervo please", false},
      {"Re: WebForMervo", false},
      {EncodeHeaderB("webformervo", "Windows-1251"), false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    PutLetter(cases[i].subject, {{"file" + std::to_string(i) + ".bin", "data"}});
  }
  RunPass();

  std::vector<std::string> expected_left;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string saved = import_ + "file" + std::to_string(i) + ".bin";
    EXPECT_EQ(Exists(saved), cases[i].taken) << cases[i].subject;
    if (!cases[i].taken) expected_left.push_back(cases[i].subject);
  }
  EXPECT_EQ(LettersLeft(), expected_left) << JournalText();
  EXPECT_TRUE(HasLine("Count of letters: " + std::to_string(cases.size())));
  EXPECT_TRUE(HasLine("Subject of letter #2 : \"WebForMervo\""));
  EXPECT_TRUE(HasLine("Total received 4."));
  EXPECT_TRUE(HasLine("Processing files:"));
}

TEST_F(IntakePassTest, MarkedLetterWithoutAttachmentsIsDeleted) {
  PutLetter("WebForMervo");
  RunPass();
  EXPECT_TRUE(LettersLeft().empty());
  EXPECT_TRUE(HasLine("    POP3: Letter without attachment was deleted."));
  EXPECT_TRUE(HasLine("Search for not processed files:"));
  // The raw copy of the letter, named by the sender's address.
  EXPECT_TRUE(Exists(import_ + "web@example.com.txt"));
}

TEST_F(IntakePassTest, VerboseLinesAndTheLetterCopyOnlyWithExtendedLogs) {
  PutLetter("WebForMervo", {{"a.bin", "a"}});
  MailIntakeSettings settings = PassSettings();
  settings.ExtendedLogs = false;
  settings.WebExtendedLogs = true;
  RunPass(settings);
  EXPECT_TRUE(Exists(import_ + "a.bin"));
  EXPECT_FALSE(Exists(import_ + "web@example.com.txt"));
  // Only the lines written always, and the program's path for WebExtendedLogs.
  EXPECT_EQ(JournalLines(),
            (std::vector<std::string>{"/opt/halvex/HalvexMervoInSrvc", "Total received 1."}))
      << JournalText();
}

TEST_F(IntakePassTest, TextsFromTheLetterCannotBreakAJournalLine) {
  // A subject, a sender's name and a file name that decode to line breaks followed by a
  // made-up journal line.
  PutLetter("=?UTF-8?Q?Report=0D=0A[01:02:03.004]_subject?=");
  dovecot_->PutLetter(
      kMailbox,
      "From: =?UTF-8?Q?Web=0D=0A=5B01=3A02=3A03=2E004=5D_name?= <web@example.com>\n"
      "Subject: WebForMervo\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
      "Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n"
      "Content-Disposition: attachment; filename*=UTF-8''a%0D%0A%5B01:02:03.004%5D%09file.bin\n\n"
      "YQ==\n--b--\n");
  RunPass();
  // No line break and no tab inside a line: nothing of the letter starts a line of its own.
  const std::string journal = ReadFileBytes(journal_->JournalPath());
  EXPECT_EQ(journal.find("\n[01:02:03.004]"), std::string::npos) << journal;
  EXPECT_EQ(journal.find("\r[01:02:03.004]"), std::string::npos) << journal;
  EXPECT_EQ(journal.find('\t'), std::string::npos) << journal;
  EXPECT_TRUE(HasLine("Subject of letter #1 : \"Report  [01:02:03.004] subject\""))
      << JournalText();
  EXPECT_TRUE(HasLine("  From:   web@example.com <Web  [01:02:03.004] name>"));
  EXPECT_TRUE(HasLine("    Attachment name: a  [01:02:03.004] file.bin"));
  // The file itself is saved under its name as the letter gives it.
  EXPECT_EQ(ReadFileBytes(import_ + "a\r\n[01:02:03.004]\tfile.bin"), "a");
  EXPECT_EQ(LettersLeft(),
            std::vector<std::string>{"=?UTF-8?Q?Report=0D=0A[01:02:03.004]_subject?="});
}

TEST_F(IntakePassTest, AttachmentNamesAreSavedByTheirLastPartInTheImportFolder) {
  PutLetter(
      "WebForMervo",
      {{"..\\A.zip", "a"}, {"../../B.zip", "b"}, {"/etc/C.zip", "c"}, {"sub\\dir/D.zip", "d"}});
  RunPass();
  for (const char* name : {"A.zip", "B.zip", "C.zip", "D.zip"}) {
    EXPECT_TRUE(Exists(import_ + name)) << name;
  }
  EXPECT_EQ(ReadFileBytes(import_ + "A.zip"), "a");
  EXPECT_FALSE(Exists(dir_.File("A.zip")));
  EXPECT_FALSE(Exists(dir_.File("B.zip")));
  EXPECT_FALSE(Exists("/etc/C.zip"));
  EXPECT_TRUE(LettersLeft().empty());
  EXPECT_TRUE(HasLine("    Attachment name: ..\\A.zip"));
  EXPECT_TRUE(HasLine("    File name: " + import_ + "A.zip"));
  EXPECT_TRUE(HasLine("    POP3: Letter was deleted from server. Attachment saved."));
}

TEST_F(IntakePassTest, LetterWithAnAttachmentThatCannotBeSavedStaysOnTheServer) {
  fs::create_directories(import_ + "Blocked.zip");  // a folder where the file should go
  PutLetter("WebForMervo", {{"Good.zip", "good"}, {"Blocked.zip", "blocked"}, {"..", "x"}});
  RunPass();
  EXPECT_EQ(ReadFileBytes(import_ + "Good.zip"), "good");
  EXPECT_EQ(LettersLeft(), std::vector<std::string>{"WebForMervo"});
  EXPECT_EQ(CountLines("    POP3: Saved 1 of 3 message attachments. Not saved files keeped on "
                       "mail server."),
            1u)
      << JournalText();
  // A folder of that name is not an intake archive: it stays, and so does the letter.
  EXPECT_TRUE(HasLine("    Error while saving included file: " + std::to_string(EEXIST)));
  EXPECT_TRUE(
      HasLine("    Reason: The import folder already holds \"Blocked.zip\", which is not an "
              "intake archive; it is not replaced: File exists"))
      << JournalText();
  EXPECT_TRUE(HasLine("    Error while saving included file: " + std::to_string(EINVAL)));

  // The next pass saves the attachments again; once all can be saved the letter goes.
  fs::remove(import_ + "Good.zip");
  fs::remove(import_ + "Blocked.zip");
  RunPass();
  EXPECT_EQ(ReadFileBytes(import_ + "Good.zip"), "good");
  EXPECT_EQ(ReadFileBytes(import_ + "Blocked.zip"), "blocked");
  EXPECT_EQ(LettersLeft().size(), 1u);  // ".." is never a file name
}

TEST_F(IntakePassTest, EmptyMailboxAndMissingSettings) {
  RunPass();
  EXPECT_TRUE(HasLine("Count of letters: 0"));
  EXPECT_TRUE(HasLine("Search for not processed files:"));
  EXPECT_TRUE(HasLine("Finish RequestData Mervo InSrvc"));

  struct Case {
    void (*clear)(MailIntakeSettings&);
    const char* line;
    const char* setting;  // the line after it, naming the setting to mend
  };
  const Case cases[] = {
      {[](MailIntakeSettings& s) { s.POP3Server.clear(); }, "POP3 server is not set!",
       "Setting POP3Server of HKLM\\SOFTWARE\\Halvex\\DBServer\\POP3\\Mervo = \"\""},
      {[](MailIntakeSettings& s) { s.POP3Login.clear(); }, "Login is not set!",
       "Setting POP3Login of HKLM\\SOFTWARE\\Halvex\\DBServer\\POP3\\Mervo = \"\""},
      {[](MailIntakeSettings& s) { s.POP3Pass.clear(); }, "Password is not set!",
       "Setting POP3Pass of HKLM\\SOFTWARE\\Halvex\\DBServer\\POP3\\Mervo = \"\""},
  };
  for (const Case& c : cases) {
    MailIntakeSettings settings = PassSettings();
    c.clear(settings);
    retry_ = {true, 2};
    RunPass(settings, false);
    EXPECT_TRUE(HasLine(c.line));
    const std::vector<std::string> lines = JournalLines();
    const auto at = std::find(lines.begin(), lines.end(), c.line);
    ASSERT_NE(at, lines.end());
    ASSERT_NE(at + 1, lines.end());
    EXPECT_EQ(at[1], c.setting);
    EXPECT_TRUE(retry_.RetryPending) << c.line;  // not touched without a connection attempt
    EXPECT_EQ(retry_.RetryCounter, 2) << c.line;
  }
}

TEST_F(IntakePassTest, FailedConnectionsCountRetriesUpToTheLimit) {
  MailIntakeSettings settings = PassSettings();
  ClosedLoopbackPort closed;
  settings.POP3Port = static_cast<uint16_t>(closed.port());
  settings.TimeOutCount = 2;
  RunPass(settings, true);
  EXPECT_TRUE(HasLine("POP3: Joining with server unsuccessfully"));
  EXPECT_TRUE(retry_.RetryPending);
  EXPECT_EQ(retry_.RetryCounter, 1);
  // After the failure and its reason, the settings it comes from: the server's address when
  // nobody answered there, the account when the server refused it (checked below).
  const auto lines_after_failure = [this] {
    const std::vector<std::string> lines = JournalLines();
    const auto at =
        std::find(lines.rbegin(), lines.rend(), "POP3: Joining with server unsuccessfully");
    EXPECT_TRUE(at.base() != lines.end() && at.base()->rfind("    Reason: ", 0) == 0);
    const auto settings = std::min(at.base() + 1, lines.end());
    return std::vector<std::string>(settings, std::min(settings + 2, lines.end()));
  };
  const std::string key = " of HKLM\\SOFTWARE\\Halvex\\DBServer\\POP3\\Mervo = ";
  EXPECT_EQ(lines_after_failure(),
            (std::vector<std::string>{"Setting POP3Server" + key + "\"127.0.0.1\"",
                                      "Setting POP3Port" + key + std::to_string(closed.port())}));
  RunPass(settings, false);
  EXPECT_TRUE(retry_.RetryPending);
  EXPECT_EQ(retry_.RetryCounter, 2);
  RunPass(settings, false);
  EXPECT_FALSE(retry_.RetryPending);
  EXPECT_EQ(retry_.RetryCounter, 2);
  // A refused login is a failed connection too; a good one clears the state.
  settings = PassSettings();
  settings.POP3Pass = "wrong";
  RunPass(settings, true);
  EXPECT_TRUE(retry_.RetryPending);
  EXPECT_EQ(lines_after_failure(),
            (std::vector<std::string>{"Setting POP3Login" + key + "(a secret, not shown)",
                                      "Setting POP3Pass" + key + "(a secret, not shown)"}));
  RunPass(PassSettings(), false);
  EXPECT_FALSE(retry_.RetryPending);
  EXPECT_EQ(retry_.RetryCounter, 0);
  EXPECT_EQ(CountLines("POP3: Joining with server unsuccessfully"), 4u);
}

// An import folder that cannot be made (its parent is missing): the letter, which is taken into
// a file of that folder, is not taken and stays, and the journal names the setting after the
// error.
TEST_F(IntakePassTest, ImportFolderThatCannotBeMadeIsNamed) {
  PutLetter("WebForMervo", {{"HalvexWebExport_1.zip", "zip bytes"}});
  MailIntakeSettings settings = PassSettings();
  settings.ImportFolder = dir_.File("missing") + "/import/";
  RunPass(settings);
  const std::vector<std::string> lines = JournalLines();
  const auto error = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("Error. Ошибка при приеме письма #1 ", 0) == 0;
  });
  ASSERT_NE(error, lines.end()) << JournalText();
  ASSERT_NE(error + 1, lines.end());
  EXPECT_EQ(error[1], "Setting CFolderMervoImport of HKLM\\SOFTWARE\\Halvex\\DBServer = \"" +
                          settings.ImportFolder + "\"");
  EXPECT_EQ(LettersLeft().size(), 1u);
}

TEST_F(IntakePassTest, ConnectionDroppedDuringALetterDeletesTheEarlierOnesAgain) {
  for (int i = 1; i <= 5; ++i) {
    PutLetter("WebForMervo", {{"L" + std::to_string(i) + ".bin", std::to_string(i)}});
  }
  prepare_pass_ = [this](IntakePass& pass) {
    pass.SetBeforeRetrieveHook([this](int letter) {
      if (letter == 3) {
        EXPECT_EQ(dovecot_->DropSessions(), 1);
      }
    });
  };
  RunPass();
  EXPECT_TRUE(HasLineStartingWith("Error. Ошибка при приеме письма #3 ")) << JournalText();
  EXPECT_TRUE(HasLineStartingWith("Repeated remove UIN:1 ")) << JournalText();
  EXPECT_TRUE(HasLineStartingWith("Repeated remove UIN:2 "));
  for (int i : {1, 2, 4, 5}) EXPECT_TRUE(Exists(import_ + "L" + std::to_string(i) + ".bin"));
  EXPECT_FALSE(Exists(import_ + "L3.bin"));
  const auto left = dovecot_->Letters(kMailbox);
  ASSERT_EQ(left.size(), 1u) << JournalText();
  EXPECT_NE(left[0].find("filename=\"L3.bin\""), std::string::npos);

  // The next pass takes the letter that was left.
  prepare_pass_ = nullptr;
  RunPass();
  EXPECT_TRUE(Exists(import_ + "L3.bin"));
  EXPECT_TRUE(LettersLeft().empty());
}

TEST_F(IntakePassTest, ConnectionDroppedAtTheDeletionOfALetterDeletesTheEarlierOnesAgain) {
  struct Case {
    const char* command;    // the session drops just before this command for letter 2
    size_t letter_2_stays;  // without its unique id letter 2 cannot be deleted
  };
  auto count_starting_with = [&](const std::string& prefix) {
    size_t count = 0;
    for (const std::string& line : JournalLines()) count += line.rfind(prefix, 0) == 0;
    return count;
  };
  size_t removed_again = 0;
  for (const Case& c : {Case{"UIDL", 1}, Case{"DELE", 0}}) {
    for (int i = 1; i <= 3; ++i) {
      PutLetter("WebForMervo", {{std::string(c.command) + std::to_string(i) + ".bin", "x"}});
    }
    prepare_pass_ = [&](IntakePass& pass) {
      pass.SetBeforeCommandHook([&](const std::string& command, int letter) {
        if (command == c.command && letter == 2) {
          EXPECT_EQ(dovecot_->DropSessions(), 1);
        }
      });
    };
    RunPass();
    for (int i = 1; i <= 3; ++i) {
      // A letter whose unique id could not be had is left whole for the next pass.
      const bool left_whole = c.letter_2_stays == 1 && i == 2;
      EXPECT_EQ(Exists(import_ + c.command + std::to_string(i) + ".bin"), !left_whole) << c.command;
    }
    EXPECT_EQ(count_starting_with("Repeated remove UIN:1 "), ++removed_again) << JournalText();
    EXPECT_FALSE(HasLineStartingWith("ERROR on MailRead (")) << JournalText();
    const auto left = dovecot_->Letters(kMailbox);
    ASSERT_EQ(left.size(), c.letter_2_stays) << c.command << "\n" << JournalText();
    if (c.letter_2_stays == 1) {
      EXPECT_NE(left[0].find(std::string(c.command) + "2.bin"), std::string::npos);
    }
    // Clean up for the next case: the next pass takes what was left.
    prepare_pass_ = nullptr;
    RunPass();
    EXPECT_TRUE(dovecot_->Letters(kMailbox).empty()) << JournalText();
    EXPECT_TRUE(Exists(import_ + c.command + "2.bin"));
  }
}

// ---- The archive loop ----

constexpr char kDocument[] =
    "<?xml version=\"1.0\" encoding=\"windows-1251\"?><WebExportDocument/>";

TEST_F(IntakePassTest, ArchiveFromALetterIsUnpackedSentAndFiledInBack) {
  const std::string archive =
      MakeArchive({{"HalvexWebExport_20240101.xml", kDocument}, {"extra.txt", "beside"}});
  PutLetter("WebForMervo", {{"HalvexWebExport_20240101.zip", archive}});
  RunPass();
  ASSERT_EQ(server_log_->documents.size(), 1u) << JournalText();
  EXPECT_EQ(std::string(server_log_->documents[0].begin(), server_log_->documents[0].end()),
            kDocument);
  EXPECT_EQ(server_log_->objects_made, 1);
  EXPECT_EQ(ReadFileBytes(import_ + "Back/HalvexWebExport_20240101.zip"), archive);
  EXPECT_FALSE(Exists(import_ + "HalvexWebExport_20240101.zip"));
  EXPECT_FALSE(Exists(import_ + "HalvexWebExport_20240101.xml"));
  EXPECT_FALSE(Exists(import_ + "extra.txt"));  // nor anything else the archive holds
  EXPECT_TRUE(HasLine("File HalvexWebExport_20240101.zip"));
  EXPECT_TRUE(HasLine("File HalvexWebExport_20240101.xml loaded"));
  EXPECT_TRUE(
      HasLine("    Receiving of file  HalvexWebExport_20240101.zip is completed "
              "successfully"));
  EXPECT_TRUE(HasLine(" File HalvexWebExport_20240101.zip successfully moved to folder " + import_ +
                      "Back/"));
  EXPECT_TRUE(HasLine("Folder of received files: " + import_ + "Back"));
  EXPECT_TRUE(LettersLeft().empty());
}

TEST_F(IntakePassTest, ArchiveLoopCases) {
  const std::string wrong = "not the password";
  // Sent, with result 4 (an empty document): filed in Back with the error line.
  WriteFileBytes(import_ + "HalvexWebExport_empty.zip",
                 MakeArchive({{"HalvexWebExport_empty.xml", ""}}));
  WriteFileBytes(import_ + "HalvexWebExport_wrong.zip",
                 MakeArchive({{"HalvexWebExport_wrong.xml", kDocument}}, &wrong));
  WriteFileBytes(import_ + "HalvexWebExport_noxml.zip", MakeArchive({{"other.xml", kDocument}}));
  WriteFileBytes(import_ + "HalvexWebExport_busy.zip",
                 MakeArchive({{"HalvexWebExport_busy.xml", kDocument}}));
  WriteFileBytes(import_ + "NotAnIntake.zip", MakeArchive({{"NotAnIntake.xml", kDocument}}));
  // Still being written by another program, which takes no lock.
  const int busy = open((import_ + "HalvexWebExport_busy.zip").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(busy, 0);
  server_log_->result_code = 4;

  MailIntakeSettings settings = PassSettings();
  settings.POP3Server.clear();  // the archive loop runs without a mailbox too
  RunPass(settings);
  close(busy);

  ASSERT_EQ(server_log_->documents.size(), 1u) << JournalText();
  EXPECT_TRUE(server_log_->documents[0].empty());
  EXPECT_TRUE(
      HasLine("    Error. Halvex RequestData returned result is 4 | "
              "HalvexWebExport_empty.zip"));
  EXPECT_TRUE(Exists(import_ + "Back/HalvexWebExport_empty.zip"));
  EXPECT_FALSE(Exists(import_ + "HalvexWebExport_empty.xml"));

  EXPECT_TRUE(HasLine("Error while unpack file \"HalvexWebExport_wrong.zip\""));
  EXPECT_TRUE(HasLine("    Reason: Wrong password for the member \"HalvexWebExport_wrong.xml\""))
      << JournalText();
  // It can never be loaded: moved out of the way, into a folder of its own.
  EXPECT_TRUE(
      HasLine("    File HalvexWebExport_wrong.zip can never be loaded; it is moved to "
              "folder " +
              import_ + "Refused/"));
  EXPECT_FALSE(Exists(import_ + "HalvexWebExport_wrong.zip"));
  EXPECT_TRUE(Exists(import_ + "Refused/HalvexWebExport_wrong.zip"));
  EXPECT_FALSE(Exists(import_ + "HalvexWebExport_wrong.xml"));

  EXPECT_TRUE(
      HasLine("Error while unpack file \"HalvexWebExport_noxml.zip\" (The archive holds no "
              "document HalvexWebExport_noxml.xml)"))
      << JournalText();
  EXPECT_TRUE(Exists(import_ + "Refused/HalvexWebExport_noxml.zip"));
  EXPECT_FALSE(Exists(import_ + "HalvexWebExport_noxml.zip"));
  EXPECT_FALSE(Exists(import_ + "other.xml"));  // nothing of it stays

  // Held by another process: skipped without a line, taken by a later pass.
  EXPECT_TRUE(Exists(import_ + "HalvexWebExport_busy.zip"));
  EXPECT_FALSE(HasLine("File HalvexWebExport_busy.zip"));
  EXPECT_TRUE(Exists(import_ + "NotAnIntake.zip"));
  EXPECT_FALSE(HasLine("File NotAnIntake.zip"));

  server_log_->result_code = 0;
  RunPass(settings);
  EXPECT_TRUE(Exists(import_ + "Back/HalvexWebExport_busy.zip"));
  EXPECT_EQ(server_log_->documents.size(), 2u);
  EXPECT_EQ(server_log_->objects_made, 2);  // one object per pass
}

TEST_F(IntakePassTest, ArchiveWhoseMoveToBackFailedIsNotLoadedAgain) {
  WriteFileBytes(import_ + "Back", "a file where the folder should be");
  WriteFileBytes(import_ + "HalvexWebExport_1.zip",
                 MakeArchive({{"HalvexWebExport_1.xml", "<a/>"}}));
  MailIntakeSettings settings = PassSettings();
  settings.POP3Server.clear();
  RunPass(settings);
  EXPECT_EQ(server_log_->documents.size(), 1u);
  EXPECT_TRUE(Exists(import_ + "HalvexWebExport_1.zip"));
  EXPECT_FALSE(Exists(import_ + "HalvexWebExport_1.xml"));
  EXPECT_FALSE(HasLineStartingWith(" File HalvexWebExport_1.zip successfully moved"));
  // The next pass knows it was loaded: it is not sent again, and is filed once "Back" can be.
  RunPass(settings);
  EXPECT_EQ(server_log_->documents.size(), 1u);
  EXPECT_EQ(CountLines("    File HalvexWebExport_1.zip was loaded before; it is not loaded again"),
            1u)
      << JournalText();
  fs::remove(import_ + "Back");
  RunPass(settings);
  EXPECT_EQ(server_log_->documents.size(), 1u);
  EXPECT_TRUE(Exists(import_ + "Back/HalvexWebExport_1.zip"));
  EXPECT_FALSE(Exists(import_ + "HalvexWebExport_1.zip"));
}

TEST_F(IntakePassTest, ArchivesWaitForAnIntakeServerThatCannotBeReached) {
  WriteFileBytes(import_ + "HalvexWebExport_1.zip",
                 MakeArchive({{"HalvexWebExport_1.xml", "<a/>"}}));
  WriteFileBytes(import_ + "HalvexWebExport_2.zip",
                 MakeArchive({{"HalvexWebExport_2.xml", "<b/>"}}));
  server_log_->fail_creation = true;
  // The mailbox is reached every pass: its good connection does not end the retries that the
  // intake server's failure calls for.
  const MailIntakeSettings settings = PassSettings();
  RunPass(settings);
  EXPECT_EQ(CountLines("Error while unpack file \"HalvexWebExport_1.zip\" (Class not registered)"),
            1u)
      << JournalText();
  EXPECT_EQ(CountLines("Error while unpack file \"HalvexWebExport_2.zip\" (Class not registered)"),
            1u);
  EXPECT_EQ(CountLines("    Reason: the intake server could not be reached; the archive stays in "
                       "the import folder for a later pass"),
            2u);
  EXPECT_TRUE(Exists(import_ + "HalvexWebExport_1.zip"));
  EXPECT_TRUE(Exists(import_ + "HalvexWebExport_2.zip"));
  EXPECT_FALSE(Exists(import_ + "HalvexWebExport_1.xml"));
  EXPECT_TRUE(HasLine("Finish RequestData Mervo InSrvc"));
  // The pass failed: a retry pass is due, as after a failed mailbox connection.
  EXPECT_TRUE(retry_.RetryPending);
  EXPECT_EQ(retry_.RetryCounter, 1);

  // A call that fails: that archive waits, the next one is loaded.
  server_log_->fail_creation = false;
  server_log_->calls_to_fail = 1;
  RunPass(settings, false);
  EXPECT_EQ(server_log_->documents.size(), 1u);
  size_t left = 0;
  for (const char* name : {"HalvexWebExport_1.zip", "HalvexWebExport_2.zip"}) {
    left += Exists(import_ + name);
    EXPECT_NE(Exists(import_ + name), Exists(import_ + "Back/" + name)) << name;
  }
  EXPECT_EQ(left, 1u);
  EXPECT_TRUE(retry_.RetryPending);
  EXPECT_EQ(retry_.RetryCounter, 2);  // counted on from where the retry pass began
  // The retry pass takes the one that waited; the retries end.
  RunPass(settings, false);
  EXPECT_EQ(server_log_->documents.size(), 2u);
  EXPECT_TRUE(Exists(import_ + "Back/HalvexWebExport_1.zip"));
  EXPECT_TRUE(Exists(import_ + "Back/HalvexWebExport_2.zip"));
  EXPECT_FALSE(retry_.RetryPending);
}

// A marked letter stays on the server while one of its attachments cannot be saved; the
// archive it brings along is loaded by the first pass only.
// Left running for months: the archives of "Back" and "Refused" go once older than
// KeepFilesDays, counted from when they were filed there; an old archive that waits in the
// import folder for the intake server stays, and an old one filed by this pass is kept from now.
TEST_F(IntakePassTest, OldArchivesOfBackAndRefusedGoThoseStillNeededStay) {
  const auto age = [](const std::string& path, int days) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * days));
  };
  fs::create_directories(import_ + "Back");
  fs::create_directories(import_ + "Refused");
  const struct File {
    std::string path;
    int age_days;
    bool stays;
  } files[] = {
      {import_ + "Back/HalvexWebExport_old.zip", 100, false},
      {import_ + "Back/HalvexWebExport_young.zip", 30, true},
      {import_ + "Refused/HalvexWebExport_old (2).zip", 100, false},
      {import_ + "Refused/notes.txt", 100, true},  // not the intake's
      {import_ + "HalvexWebExport_waiting.zip", 100, true},
      {import_ + "HalvexWebExport_wrong.zip", 100, true},  // refused by this pass
  };
  const std::string wrong = "not the password";
  for (const File& file : files) {
    const std::string name = fs::path(file.path).stem();
    WriteFileBytes(file.path, MakeArchive({{name + ".xml", kDocument}},
                                          name.ends_with("wrong") ? &wrong : nullptr));
    age(file.path, file.age_days);
  }
  server_log_->fail_creation = true;
  MailIntakeSettings settings = PassSettings();
  settings.POP3Server.clear();
  RunPass(settings);

  for (const File& file : files) {
    EXPECT_EQ(Exists(file.path), file.stays && !file.path.ends_with("wrong.zip")) << file.path;
  }
  EXPECT_TRUE(Exists(import_ + "Refused/HalvexWebExport_wrong.zip"));
  for (const char* folder : {"Back/", "Refused/"}) {
    EXPECT_TRUE(
        HasLine("Removed 1 file(s) older than 92 days (KeepFilesDays) from " + import_ + folder))
        << JournalText();
  }

  // The server is back: the archive that waited is loaded and kept from now on.
  server_log_->fail_creation = false;
  RunPass(settings);
  EXPECT_EQ(server_log_->documents.size(), 1u);
  EXPECT_TRUE(Exists(import_ + "Back/HalvexWebExport_waiting.zip"));
}

TEST_F(IntakePassTest, ArchiveOfALetterKeptOnTheServerIsLoadedOnce) {
  fs::create_directories(import_ + "Blocked.zip");  // never saved: a folder holds the name
  const std::string archive = MakeArchive({{"HalvexWebExport_good.xml", kDocument}});
  PutLetter("WebForMervo", {{"HalvexWebExport_good.zip", archive}, {"Blocked.zip", "x"}});
  for (int pass = 0; pass < 3; ++pass) RunPass();
  EXPECT_EQ(server_log_->documents.size(), 1u) << JournalText();
  EXPECT_EQ(LettersLeft(), std::vector<std::string>{"WebForMervo"});
  EXPECT_EQ(ReadFileBytes(import_ + "Back/HalvexWebExport_good.zip"), archive);
  EXPECT_FALSE(Exists(import_ + "HalvexWebExport_good.zip"));
  EXPECT_EQ(
      CountLines("    File HalvexWebExport_good.zip was loaded before; it is not saved again"), 2u);
  // Other bytes under the same name are another archive.
  const std::string other = MakeArchive({{"HalvexWebExport_good.xml", "<other/>"}});
  PutLetter("WebForMervo", {{"HalvexWebExport_good.zip", other}});
  RunPass();
  EXPECT_EQ(server_log_->documents.size(), 2u);
}

// The attachments of a letter land only as new files or over intake archives, never over the
// import folder's other files, never through a link, and are readable by their owner only.
TEST_F(IntakePassTest, AttachmentsReplaceNothingButIntakeArchives) {
  const std::string outside = dir_.File("outside.txt");
  WriteFileBytes(outside, "not to be touched");
  WriteFileBytes(import_ + "ZorvatRes.so", "the resource library");
  WriteFileBytes(import_ + "HalvexMervoInSrvc", "a program");
  WriteFileBytes(import_ + "HalvexWebExport_old.zip", "an older archive");
  fs::create_symlink(outside, import_ + "HalvexWebExport_link.zip");
  fs::create_symlink(outside, import_ + "notes.txt");
  struct Case {
    std::string name;
    int error;  // 0: saved
  };
  const std::vector<Case> cases = {
      {"ZorvatRes.so", EEXIST},
      {"HalvexMervoInSrvc", EEXIST},
      {"HalvexWebExport_link.zip", EEXIST},
      {"notes.txt", EEXIST},
      {".halvex-intake-record", EPERM},
      {"HalvexWebExport_old.zip", 0},
      {"new.bin", 0},
  };
  std::vector<Attachment> attachments;
  for (const Case& c : cases) attachments.push_back({c.name, "from the letter: " + c.name});
  PutLetter("WebForMervo", attachments);
  MailIntakeSettings settings = PassSettings();
  settings.ExtendedLogs = false;  // no copy of the letter beside the files
  RunPass(settings);

  for (const Case& c : cases) {
    // The intake archive it brought is no ZIP archive: the pass moved it out of the way.
    const std::string path =
        import_ + (IsIntakeArchiveName(c.name) && c.error == 0 ? "Refused/" : "") + c.name;
    if (c.error == 0) {
      EXPECT_EQ(ReadFileBytes(path), "from the letter: " + c.name);
      EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write)
          << c.name;
    } else {
      EXPECT_FALSE(Exists(path) && ReadFileBytes(path) == "from the letter: " + c.name) << c.name;
      EXPECT_EQ(CountLines("    Error while saving included file: " + std::to_string(c.error)),
                c.error == EEXIST ? 4u : 1u)
          << c.name;
    }
  }
  EXPECT_EQ(ReadFileBytes(import_ + "ZorvatRes.so"), "the resource library");
  EXPECT_EQ(ReadFileBytes(import_ + "HalvexMervoInSrvc"), "a program");
  EXPECT_EQ(ReadFileBytes(outside), "not to be touched");
  EXPECT_TRUE(fs::is_symlink(import_ + "HalvexWebExport_link.zip"));
  EXPECT_TRUE(fs::is_symlink(import_ + "notes.txt"));
  EXPECT_TRUE(
      HasLine("    Reason: The import folder already holds \"ZorvatRes.so\", which is not "
              "an intake archive; it is not replaced: File exists"))
      << JournalText();
  EXPECT_TRUE(
      HasLine("    Reason: The name \".halvex-intake-record\" is kept for the intake's own "
              "files: Operation not permitted"));
  EXPECT_EQ(LettersLeft(), std::vector<std::string>{"WebForMervo"});
}

TEST_F(IntakePassTest, DocumentIsFoundWhateverTheLetterCaseOfItsExtension) {
  const std::string archive = MakeArchive({{"HalvexWebExport_7.XML", kDocument}});
  PutLetter("WebForMervo", {{"HalvexWebExport_7.zip", archive}});
  RunPass();
  ASSERT_EQ(server_log_->documents.size(), 1u) << JournalText();
  EXPECT_EQ(std::string(server_log_->documents[0].begin(), server_log_->documents[0].end()),
            kDocument);
  EXPECT_TRUE(HasLine("File HalvexWebExport_7.XML loaded"));
  EXPECT_TRUE(Exists(import_ + "Back/HalvexWebExport_7.zip"));
  EXPECT_FALSE(Exists(import_ + "HalvexWebExport_7.XML"));
}

// The archive password is the proof that an archive comes from the web side.
TEST_F(IntakePassTest, ArchiveWithoutEncryptionIsRefused) {
  const std::string none;
  const std::string archive = MakeArchive({{"HalvexWebExport_plain.xml", kDocument}}, &none);
  PutLetter("WebForMervo", {{"HalvexWebExport_plain.zip", archive}});
  RunPass();
  EXPECT_TRUE(server_log_->documents.empty());
  EXPECT_TRUE(HasLine("Error while unpack file \"HalvexWebExport_plain.zip\""));
  EXPECT_TRUE(
      HasLine("    Reason: The member \"HalvexWebExport_plain.xml\" is not encrypted with "
              "the archive password"))
      << JournalText();
  EXPECT_TRUE(Exists(import_ + "Refused/HalvexWebExport_plain.zip"));
  EXPECT_FALSE(Exists(import_ + "HalvexWebExport_plain.zip"));
  EXPECT_FALSE(Exists(import_ + "HalvexWebExport_plain.xml"));
}

// A bomb is refused with its reason before it fills anything; the pass goes on with the next
// archive.
TEST_F(IntakePassTest, ArchiveOverTheSizeLimitIsRefusedAndThePassGoesOn) {
  const std::string pw = IntakePassword();
  WriteFileBytes(import_ + "HalvexWebExport_bomb.zip",
                 RawZip({{"HalvexWebExport_bomb.xml", std::string(3 << 20, '<'), pw, true}}));
  WriteFileBytes(
      import_ + "HalvexWebExport_liar.zip",
      RawZip({{"HalvexWebExport_liar.xml", std::string(3 << 20, '<'), pw, true, 0, 100}}));
  WriteFileBytes(import_ + "HalvexWebExport_next.zip",
                 MakeArchive({{"HalvexWebExport_next.xml", kDocument}}));
  MailIntakeSettings settings = PassSettings();
  settings.MaxUnzipFileSize = 1 << 20;
  RunPass(settings);
  ASSERT_EQ(server_log_->documents.size(), 1u) << JournalText();
  EXPECT_TRUE(Exists(import_ + "Back/HalvexWebExport_next.zip"));
  EXPECT_TRUE(HasLine("Error while unpack file \"HalvexWebExport_bomb.zip\""));
  EXPECT_TRUE(
      HasLine("    Reason: The member \"HalvexWebExport_bomb.xml\" unpacks to 3145728 "
              "bytes, more than the limit of 1048576 bytes"))
      << JournalText();
  EXPECT_TRUE(
      HasLine("    Reason: The member \"HalvexWebExport_liar.xml\" unpacks to more than "
              "the 100 bytes it declares"));
  for (const char* name : {"HalvexWebExport_bomb", "HalvexWebExport_liar"}) {
    EXPECT_TRUE(Exists(import_ + "Refused/" + name + ".zip"));
    EXPECT_FALSE(Exists(import_ + name + ".zip"));
    EXPECT_FALSE(Exists(import_ + name + ".xml"));
  }
}

// Archives that can never be loaded, brought by a letter: each is read once, its reason
// written, and moved into "Refused"; the next pass does not read them again. What "Refused"
// already holds is kept.
TEST_F(IntakePassTest, ArchivesThatCanNeverLoadAreMovedOnceWithTheirReason) {
  const std::string pw = IntakePassword();
  const std::string wrong = "not the password";
  const std::string good = MakeArchive({{"HalvexWebExport_cut.xml", kDocument}});
  struct Case {
    std::string name;
    std::string bytes;
    std::vector<std::string> lines;  // after "File <name>"
  };
  const std::vector<Case> cases = {
      {"HalvexWebExport_big.zip",
       RawZip({{"HalvexWebExport_big.xml", std::string(3 << 20, '<'), pw, true}}),
       {"Error while unpack file \"HalvexWebExport_big.zip\"",
        "    Reason: The member \"HalvexWebExport_big.xml\" unpacks to 3145728 bytes, more than "
        "the limit of 1048576 bytes"}},
      {"HalvexWebExport_wrong.zip",
       MakeArchive({{"HalvexWebExport_wrong.xml", kDocument}}, &wrong),
       {"Error while unpack file \"HalvexWebExport_wrong.zip\"",
        "    Reason: Wrong password for the member \"HalvexWebExport_wrong.xml\""}},
      {"HalvexWebExport_crc.zip",
       RawZip({{"HalvexWebExport_crc.xml", kDocument, pw, true, 0, -1, true}}),
       {"Error while unpack file \"HalvexWebExport_crc.zip\"",
        "    Reason: The member \"HalvexWebExport_crc.xml\" fails its CRC check (or the password "
        "is wrong)"}},
      {"HalvexWebExport_cut.zip",
       good.substr(0, good.size() / 2),
       {"Error while unpack file \"HalvexWebExport_cut.zip\"",
        "    Reason: \"" + import_ +
            "HalvexWebExport_cut.zip\" is not a ZIP archive, or it is "
            "truncated"}},
      {"HalvexWebExport_text.zip",
       "no archive at all",
       {"Error while unpack file \"HalvexWebExport_text.zip\"",
        "    Reason: \"" + import_ +
            "HalvexWebExport_text.zip\" is not a ZIP archive, or it is "
            "truncated"}},
      {"HalvexWebExport_out.zip",
       RawZip({{"../HalvexWebExport_out.xml", kDocument, pw}}),
       {"Error while unpack file \"HalvexWebExport_out.zip\"",
        "    Reason: The member name \"../HalvexWebExport_out.xml\" leads out of the folder"}},
      {"HalvexWebExport_nodoc.zip",
       MakeArchive({{"other.xml", kDocument}}),
       {"Error while unpack file \"HalvexWebExport_nodoc.zip\" (The archive holds no document "
        "HalvexWebExport_nodoc.xml)"}},
  };
  std::vector<Attachment> attachments;
  for (const Case& c : cases) attachments.push_back({c.name, c.bytes});
  PutLetter("WebForMervo", attachments);
  // "Refused" holds an older archive of one name with other bytes, and of another with the same.
  fs::create_directories(import_ + "Refused");
  WriteFileBytes(import_ + "Refused/HalvexWebExport_wrong.zip", "refused before");
  WriteFileBytes(import_ + "Refused/HalvexWebExport_text.zip", "no archive at all");
  MailIntakeSettings settings = PassSettings();
  settings.MaxUnzipFileSize = 1 << 20;
  RunPass(settings);
  RunPass(settings);

  EXPECT_TRUE(server_log_->documents.empty());
  EXPECT_TRUE(LettersLeft().empty());
  const std::vector<std::string> journal = JournalLines();
  for (const Case& c : cases) {
    const std::string kept =
        c.name == "HalvexWebExport_wrong.zip" ? "HalvexWebExport_wrong (2).zip" : c.name;
    std::vector<std::string> expected = {"File " + c.name};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    expected.push_back("    File " + c.name + " can never be loaded; it is moved to folder " +
                       import_ + "Refused/" + (kept == c.name ? "" : " as " + kept));
    // Read and journalled once, over both passes.
    EXPECT_EQ(CountLines("File " + c.name), 1u) << c.name << "\n" << JournalText();
    const auto at = std::find(journal.begin(), journal.end(), "File " + c.name);
    ASSERT_LE(expected.size(), static_cast<size_t>(journal.end() - at)) << c.name;
    EXPECT_EQ(std::vector<std::string>(at, at + expected.size()), expected) << c.name;
    EXPECT_FALSE(Exists(import_ + c.name)) << c.name;
    EXPECT_EQ(ReadFileBytes(import_ + "Refused/" + kept), c.bytes) << c.name;
  }
  EXPECT_EQ(ReadFileBytes(import_ + "Refused/HalvexWebExport_wrong.zip"), "refused before");
  EXPECT_EQ(std::distance(fs::directory_iterator(import_ + "Refused"), fs::directory_iterator()),
            static_cast<long>(cases.size()) + 1);
  EXPECT_FALSE(Exists(import_ + "Back"));
}

// Too little free space is no fault of the archive: it stays, and the pass after the space is
// back loads it.
TEST_F(IntakePassTest, ArchiveWithoutRoomToUnpackStaysForALaterPass) {
  std::unique_ptr<SmallDisk> disk;
  try {
    disk = std::make_unique<SmallDisk>(4 << 20);
  } catch (const SmallDiskUnavailable& e) {
    GTEST_SKIP() << e.what();
  }
  const std::string import = disk->path() + "/";
  std::string document = kDocument;
  document.insert(document.size() - 2, std::string(1 << 20, ' '));
  WriteFileBytes(import + "HalvexWebExport_room.zip",
                 MakeArchive({{"HalvexWebExport_room.xml", document}}));
  disk->FillLeaving(256 << 10);
  MailIntakeSettings settings = PassSettings();
  settings.ImportFolder = import;
  settings.POP3Server.clear();
  RunPass(settings);
  RunPass(settings);
  EXPECT_EQ(CountLines("Error while unpack file \"HalvexWebExport_room.zip\""), 2u)
      << JournalText();
  size_t stays = 0;
  for (const std::string& line : JournalLines()) {
    stays +=
        line.rfind("    Reason: The archive unpacks to ", 0) == 0 &&
        line.find("bytes free in " + import +
                  "; the archive stays in the import folder for a later pass") != std::string::npos;
  }
  EXPECT_EQ(stays, 2u) << JournalText();
  EXPECT_TRUE(Exists(import + "HalvexWebExport_room.zip"));
  EXPECT_FALSE(Exists(import + "Refused"));

  disk->Unfill();
  RunPass(settings);
  ASSERT_EQ(server_log_->documents.size(), 1u) << JournalText();
  EXPECT_TRUE(Exists(import + "Back/HalvexWebExport_room.zip"));
}

// What an archive holds never joins the import folder: it is unpacked into a working folder of
// its own, which goes whatever the outcome (loaded, refused, left for a later pass, or a pass
// that was killed), and only the archive's own document is handed over; an intake archive
// inside it is not loaded, neither now nor by a later pass. Nor does the part of an attachment
// that a killed pass was saving stay.
TEST_F(IntakePassTest, NothingAnArchiveHoldsStaysInTheImportFolder) {
  const std::string inner = MakeArchive({{"HalvexWebExport_inner.xml", "<inner/>"}});
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> members;
    std::string filed_in;  // the folder the archive ends in
  };
  const std::vector<Case> cases = {
      {"HalvexWebExport_extra.zip",
       {{"HalvexWebExport_extra.xml", "<extra/>"}, {"extra.bin", std::string(1 << 20, 'x')}},
       "Back/"},
      {"HalvexWebExport_nodoc.zip", {{"other.xml", kDocument}}, "Refused/"},
      {"HalvexWebExport_outer.zip",
       {{"HalvexWebExport_outer.xml", "<outer/>"}, {"HalvexWebExport_inner.zip", inner}},
       "Back/"},
  };
  std::vector<Attachment> attachments;
  for (const Case& c : cases) attachments.push_back({c.name, MakeArchive(c.members)});
  PutLetter("WebForMervo", attachments);
  // The working folder of a pass that was killed while it unpacked, and the file of one that
  // was killed while it saved an attachment.
  fs::create_directories(import_ + ".halvex-unzip-Kd93mQ");
  WriteFileBytes(import_ + ".halvex-unzip-Kd93mQ/HalvexWebExport_killed.xml", "<killed/>");
  WriteFileBytes(import_ + ".halvex-save-p2Xw9A", std::string(1 << 16, 'k'));
  const std::vector<std::string> own = {".halvex-intake-record", "Back", "Refused"};
  auto import_folder = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(import_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  auto documents = [&] {
    std::vector<std::string> texts;
    for (const auto& d : server_log_->documents) texts.emplace_back(d.begin(), d.end());
    std::sort(texts.begin(), texts.end());
    return texts;
  };
  MailIntakeSettings settings = PassSettings();
  settings.ExtendedLogs = false;  // no copy of the letter beside the files
  RunPass(settings);
  RunPass(settings);
  EXPECT_EQ(documents(), (std::vector<std::string>{"<extra/>", "<outer/>"})) << JournalText();
  EXPECT_EQ(import_folder(), own);
  for (const Case& c : cases) EXPECT_TRUE(Exists(import_ + c.filed_in + c.name)) << c.name;
  EXPECT_EQ(std::distance(fs::directory_iterator(import_ + "Back"), fs::directory_iterator()), 2);

  // Left for a later pass: the intake server cannot be reached.
  WriteFileBytes(import_ + "HalvexWebExport_wait.zip",
                 MakeArchive({{"HalvexWebExport_wait.xml", "<wait/>"}, {"notes.txt", "later"}}));
  server_log_->fail_creation = true;
  settings.POP3Server.clear();
  RunPass(settings);
  std::vector<std::string> waiting = own;
  waiting.insert(waiting.begin() + 2, "HalvexWebExport_wait.zip");
  EXPECT_EQ(import_folder(), waiting) << JournalText();
  server_log_->fail_creation = false;
  RunPass(settings);
  EXPECT_EQ(documents(), (std::vector<std::string>{"<extra/>", "<outer/>", "<wait/>"}));
  EXPECT_EQ(import_folder(), own);
}

// POP3 deletes only at QUIT: when the connection is lost there, the letters are met again, and
// are then deleted without their archives being taken a second time.
TEST_F(IntakePassTest, LettersWhoseDeletionWasLostAtQuitAreNotTakenAgain) {
  for (int i = 1; i <= 3; ++i) {
    const std::string name = "HalvexWebExport_" + std::to_string(i);
    PutLetter("WebForMervo",
              {{name + ".zip", MakeArchive({{name + ".xml", "<doc" + std::to_string(i) + "/>"}})},
               {"note" + std::to_string(i) + ".txt", "a note"}});
  }
  TcpRelay relay(dovecot_->port(), [](const std::string& line) { return line == "QUIT"; });
  MailIntakeSettings settings = PassSettings();
  settings.POP3Port = static_cast<uint16_t>(relay.port());
  RunPass(settings);
  RunPass(settings);  // lost at QUIT again
  EXPECT_EQ(relay.cuts(), 2);
  EXPECT_EQ(LettersLeft().size(), 3u);
  EXPECT_EQ(server_log_->documents.size(), 3u) << JournalText();
  EXPECT_EQ(CountLines("Total received 6."), 1u);
  size_t deleted_again = 0;
  for (const std::string& line : JournalLines()) {
    deleted_again += line.find("were saved before (unique id ") != std::string::npos;
  }
  EXPECT_EQ(deleted_again, 3u) << JournalText();
  // A session that ends well deletes them.
  RunPass();
  EXPECT_TRUE(LettersLeft().empty());
  EXPECT_EQ(server_log_->documents.size(), 3u);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(Exists(import_ + "Back/HalvexWebExport_" + std::to_string(i) + ".zip"));
  }
}

// A letter refused for its form between two that are taken: those are taken in the same
// session; it stays on the server, its line is written once, later passes do not read it, and
// each renews its entry in the record, so that the entry lasts while the letter is there.
TEST_F(IntakePassTest, LetterRefusedForItsFormIsJournalledOnceAndKeptInTheRecordWhileItStays) {
  PutLetter("WebForMervo", {{"before.bin", "1"}});
  dovecot_->PutLetter(kMailbox, "From: web@example.com\nSubject: WebForMervo\nX-Long: " +
                                    std::string(70000, 'a') + "\n\nbody\n");
  PutLetter("WebForMervo", {{"after.bin", "3"}});
  RunPass();
  EXPECT_EQ(ReadFileBytes(import_ + "before.bin"), "1");
  EXPECT_EQ(ReadFileBytes(import_ + "after.bin"), "3");
  ASSERT_EQ(dovecot_->Letters(kMailbox).size(), 1u) << JournalText();
  const std::string refused =
      "Error. Ошибка при приеме письма #2 The letter is refused for its form";
  auto refusals = [&] {
    std::vector<std::string> found;
    const std::vector<std::string> lines = JournalLines();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind(refused, 0) == 0 && i + 1 < lines.size()) {
        found.push_back(lines[i] + "\n" + lines[i + 1]);
      }
    }
    return found;
  };
  ASSERT_EQ(refusals().size(), 1u) << JournalText();
  const std::string record_file = import_ + ".halvex-intake-record";
  const std::string record = ReadFileBytes(record_file);
  const size_t entry = record.find("\nR ");
  ASSERT_NE(entry, std::string::npos) << record;
  const std::string unique_id =
      record.substr(record.find(' ', entry + 3) + 1,
                    record.find('\n', entry + 1) - record.find(' ', entry + 3) - 1);
  EXPECT_EQ(refusals()[0], refused + " (unique id " + unique_id +
                               "); it stays on the server and is not read again\n"
                               "    Reason: The letter's header is longer than 65536 bytes");

  // Recorded long ago, near the end of the days the record keeps it (IntakeRecordDays): the
  // next passes renew it.
  const int64_t long_ago = time(nullptr) - int64_t{kDefaultIntakeRecordDays - 1} * 86400;
  WriteFileBytes(record_file, record.substr(0, entry) + "\nR " + std::to_string(long_ago) + " " +
                                  unique_id + record.substr(record.find('\n', entry + 1)));
  RunPass();
  RunPass();
  EXPECT_EQ(refusals().size(), 1u) << JournalText();
  EXPECT_EQ(dovecot_->Letters(kMailbox).size(), 1u);
  EXPECT_EQ(dovecot_->RetrievedPerSession(3), (std::vector<int>{3, 0, 0})) << dovecot_->Log();
  const std::string renewed = ReadFileBytes(record_file);
  const size_t renewed_entry = renewed.find("\nR ");
  ASSERT_NE(renewed_entry, std::string::npos) << renewed;
  EXPECT_GT(std::stoll(renewed.substr(renewed_entry + 3)), long_ago + 86400) << renewed;
}

}  // namespace
}  // namespace halvex::testing
