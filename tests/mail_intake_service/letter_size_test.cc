// What the mailbox read holds in memory, whatever the mail server sends: a large letter is
// taken through a file of the import folder byte for byte with memory far below its size, a
// letter over the limit stays on the server with a line that names it, a server sending a
// line or a letter without end is cut off with a clear error before it fills the memory, and
// a letter of a form no mailer writes (a header without end, parts without number) is refused
// once, with the service program far below what the letter would make it hold.
#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/content_digest.h"
#include "common/halvex_crypto.h"
#include "common/settings.h"
#include "mail_intake_service/intake_pass.h"
#include "platform/registry/registry.h"
#include "tests/fixtures/hostile_pop3_server.h"
#include "tests/fixtures/process_memory.h"
#include "tests/fixtures/run_program.h"
#include "tests/mail_intake_service/mail_intake_fixture.h"

namespace halvex::testing {
namespace {

constexpr size_t kMB = size_t{1} << 20;
// Far above what a read needs (a received piece and an answer line), far below the letters.
constexpr size_t kMemoryBound = 16 * kMB;

class LetterSizeTest : public MailIntakeTest {
 protected:
  // Bytes that do not compress, so that an archive of them is as large as they are.
  static std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (size_t i = 0; i + 8 <= size; i += 8) {
      const uint64_t value = random();
      bytes.replace(i, 8, reinterpret_cast<const char*>(&value), 8);
    }
    return bytes;
  }
  // The working files the read leaves in the import folder (its record aside).
  std::vector<std::string> WorkFilesLeft() const {
    std::vector<std::string> names;
    DIR* dir = opendir(import_.c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.rfind(".halvex-", 0) == 0 && name != ".halvex-intake-record") names.push_back(name);
    }
    closedir(dir);
    return names;
  }
  // How much more than now the process holds at its peak while `work` runs.
  static size_t PeakGrowth(const std::function<void()>& work) {
    ResetPeakResident();
    const size_t before = ResidentBytes();
    work();
    const size_t peak = PeakResidentBytes();
    return peak > before ? peak - before : 0;
  }
};

// A letter of some ten megabytes with an intake archive, a large file and a text part whose
// lines begin with dots (stuffed by the server), handed over by dovecot.
TEST_F(LetterSizeTest, LargeLetterIsTakenByteForByteWithMemoryFarBelowItsSize) {
  std::string document_digest, file_digest, letter_digest;
  {
    const std::string document = "<doc>" + RandomBytes(6 * kMB, 1) + "</doc>";
    const std::string file = RandomBytes(24 * kMB, 2);
    document_digest = ContentDigest(document);
    file_digest = ContentDigest(file);
    std::string dotted;  // every kind of line the server must stuff
    for (int i = 0; i < 20000; ++i) dotted += ".\n..\n...x\n.x.\n\n";
    std::string letter =
        Letter("WebForMervo",
               {{"HalvexWebExport_big.zip", MakeArchive({{"HalvexWebExport_big.xml", document}})},
                {"big.bin", file}});
    const std::string text_part =
        "--b0undary\nContent-Type: text/plain\nContent-Transfer-Encoding: 8bit\n\n" + dotted;
    letter.insert(letter.rfind("--b0undary--"), text_part);
    dovecot_->PutLetter(kMailbox, letter);
    std::string as_sent;  // the letter as the server holds and sends it: CR LF line ends
    for (char c : letter) {
      if (c == '\n') as_sent += '\r';
      as_sent += c;
    }
    letter_digest = ContentDigest(as_sent);
  }

  const MailIntakeSettings settings = PassSettings();
  IntakePass pass(settings, *journal_, retry_, StandInFactory(), "HalvexMervoInSrvc");
  bool received = false;
  const size_t growth = PeakGrowth([&] { received = pass.MailRead(); });
  EXPECT_TRUE(received) << JournalText();
  EXPECT_LT(growth, kMemoryBound) << "the letter was held in memory";

  EXPECT_EQ(ContentDigest(ReadFileBytes(import_ + "big.bin")), file_digest);
  // The copy of the letter (extended logs) is what the server sent, dots unstuffed.
  EXPECT_EQ(ContentDigest(ReadFileBytes(import_ + "web@example.com.txt")), letter_digest);
  EXPECT_TRUE(LettersLeft().empty());
  EXPECT_TRUE(WorkFilesLeft().empty());

  pass.RequestDataPass(true);  // the archive loop
  ASSERT_EQ(server_log_->documents.size(), 1u) << JournalText();
  const auto& loaded = server_log_->documents[0];
  EXPECT_EQ(ContentDigest(std::string(loaded.begin(), loaded.end())), document_digest);
}

TEST_F(LetterSizeTest, LetterOverTheLimitStaysOnTheServerWithALineThatNamesIt) {
  PutLetter("WebForMervo", {{"big.bin", RandomBytes(kMB + kMB / 2, 3)}});
  PutLetter("WebForMervo", {{"small.bin", "small"}});
  const size_t big_size = dovecot_->Letters(kMailbox)[0].size();
  MailIntakeSettings settings = PassSettings();
  settings.MaxLetterSize = kMB;
  RunPass(settings);

  EXPECT_FALSE(Exists(import_ + "big.bin"));
  EXPECT_EQ(ReadFileBytes(import_ + "small.bin"), "small");
  const auto left = dovecot_->Letters(kMailbox);
  ASSERT_EQ(left.size(), 1u) << JournalText();
  EXPECT_NE(left[0].find("filename=\"big.bin\""), std::string::npos);
  const std::string prefix = "Error. Letter #1 (unique id ";
  const std::string suffix = ") has " + std::to_string(big_size) +
                             " bytes, more than the limit of 1048576 bytes (MaxLetterSizeMB); "
                             "it is not taken and stays on the server";
  size_t named = 0;
  for (const std::string& line : JournalLines()) {
    named += line.rfind(prefix, 0) == 0 && line.size() > prefix.size() + suffix.size() &&
             line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0;
  }
  EXPECT_EQ(named, 1u) << JournalText();
  EXPECT_FALSE(HasLineStartingWith("Error. Ошибка при приеме письма #1")) << JournalText();
  EXPECT_TRUE(WorkFilesLeft().empty());
}

// Each server sends far more than the memory bound without the end it owes; the session is
// ended once the bound of the client is passed, and the error says which.
TEST_F(LetterSizeTest, ServerSendingWithoutEndIsCutOffWithAClearError) {
  using Behaviour = HostilePop3Server::Behaviour;
  struct Case {
    const char* name;
    Behaviour behaviour;
    uint64_t max_bytes;  // what the server sends before it gives up
    std::vector<std::string> lines;
  };
  const std::string long_answer =
      "The server's answer line is longer than 4096 bytes; the session is ended";
  const std::string long_letter =
      "The letter is longer than the limit of 33554432 bytes; the session is ended";
  const std::vector<Case> cases = {
      {"endless greeting",
       Behaviour::kEndlessGreeting,
       32 * kMB,
       {"POP3: Joining with server unsuccessfully", "    Reason: " + long_answer}},
      {"endless answer to STAT",
       Behaviour::kEndlessStatAnswer,
       32 * kMB,
       {"ERROR on MailRead (" + long_answer + ")"}},
      {"endless letter",
       Behaviour::kEndlessLetter,
       96 * kMB,
       {"Error. Ошибка при приеме письма #1 " + long_letter}},
      {"endless line in a letter",
       Behaviour::kEndlessLetterLine,
       48 * kMB,
       {"Error. Ошибка при приеме письма #1 " + long_letter}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostilePop3Server server(c.behaviour, c.max_bytes);
    MailIntakeSettings settings = PassSettings();
    settings.POP3Port = static_cast<uint16_t>(server.port());
    settings.MaxLetterSize = 32 * kMB;
    const size_t growth = PeakGrowth([&] { RunPass(settings); });
    EXPECT_GE(server.misbehaved(), 1);
    EXPECT_LT(growth, kMemoryBound) << server.endless_bytes_sent() << " bytes sent";
    for (const std::string& line : c.lines) EXPECT_TRUE(HasLine(line)) << JournalText();
    EXPECT_TRUE(WorkFilesLeft().empty());
  }
}

// Each letter lies alone in the mailbox of a dovecot of its own, and the service program itself
// runs its passes a second apart against it.
TEST_F(LetterSizeTest, LetterOfAHostileFormIsRefusedOnceWithTheServiceFarBelowItsSize) {
  constexpr size_t kServiceBound = 64 * kMB;
  const std::string head = "From: Web Side <web@example.com>\nSubject: WebForMervo\n";
  struct Case {
    const char* name;
    std::function<std::string()> letter;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a header line of 150 MB",
       [&] { return head + "X-Long: " + std::string(150 * kMB, 'a') + "\n\nbody\n"; },
       "The letter's header is longer than 65536 bytes"},
      {"400,000 parts",
       [&] {
         std::string letter = head + "Content-Type: multipart/mixed; boundary=b\n\n";
         for (int i = 0; i < 400000; ++i) letter += "--b\nContent-Type: text/plain\n\nx\n";
         return letter + "--b--\n";
       },
       "The letter has more than 1000 parts"},
  };
  setenv("HALVEX_RUN_DIR", dir_.File("run").c_str(), 1);
  setenv("HALVEX_EVENTLOG_FILE", dir_.File("events.txt").c_str(), 1);
  std::filesystem::create_directories(dir_.File("run"));
  const std::string refused_line =
      "Error. Ошибка при приеме письма #1 The letter is refused for its form";
  const std::string finish_line = "Finish RequestData Mervo InSrvc";
  int case_number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dovecot_.reset();
    dovecot_ =
        std::make_unique<DovecotServer>(std::vector<Pop3Account>{{kMailbox, kMailboxPassword}});
    dovecot_->PutLetter(kMailbox, c.letter());
    // An import folder of its own: the record there knows no letter yet.
    const std::string import = import_ + "case" + std::to_string(++case_number);
    std::filesystem::create_directories(import);
    {
      platform::Registry registry;
      ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
      registry.WriteString(kCFolderMervoImport, import);
      registry.WriteString(kFolderMervoInSrvc,
                           program_folder_.substr(0, program_folder_.size() - 1));
      registry.WriteInteger(kMervoExtendedLogs, 1);
      registry.WriteInteger(kCIntervalMervoInSrvc, 1);
      ASSERT_TRUE(registry.OpenKey(MervoPop3Key, true));
      registry.WriteString(kPOP3Server, "127.0.0.1");
      registry.WriteInteger(kPOP3Port, dovecot_->port());
      registry.WriteString(kPOP3Login, XorWithAccountKey(kMailbox));
      registry.WriteString(kPOP3Pass, XorWithAccountKey(kMailboxPassword));
    }
    auto count_refused = [&] {
      size_t count = 0;
      for (const std::string& line : JournalLines()) count += line.rfind(refused_line, 0) == 0;
      return count;
    };
    const size_t refused_before = count_refused();
    const int pid = SpawnProgram(HALVEX_MAIL_INTAKE_PROGRAM, {"-foreground"},
                                 dir_.File("out" + std::to_string(case_number) + ".txt"));
    // Refused, then two more passes (the refusing one ends first).
    const bool refused = Eventually([&] { return count_refused() > refused_before; }, 60);
    const size_t passes_then = CountLines(finish_line);
    const bool passed_on =
        refused && Eventually([&] { return CountLines(finish_line) >= passes_then + 3; }, 30);
    const size_t peak = PeakResidentBytesOf(pid);
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitProgram(pid, 20000), 0);

    EXPECT_TRUE(refused) << JournalText();
    EXPECT_TRUE(passed_on) << JournalText();
    EXPECT_LT(peak, kServiceBound);
    EXPECT_EQ(count_refused(), refused_before + 1) << JournalText();
    // This case's refusal is the last in the journal; its reason is the line after it.
    const std::vector<std::string> lines = JournalLines();
    size_t last = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind(refused_line, 0) == 0) last = i;
    }
    EXPECT_LT(last + 1, lines.size()) << JournalText();
    if (last + 1 < lines.size()) {
      EXPECT_NE(lines[last].find(" (unique id "), std::string::npos) << lines[last];
      EXPECT_NE(lines[last].find("; it stays on the server and is not read again"),
                std::string::npos)
          << lines[last];
      EXPECT_EQ(lines[last + 1], "    Reason: " + c.reason);
    }
    // It stays on the server, read by the first session only.
    EXPECT_EQ(dovecot_->Letters(kMailbox).size(), 1u);
    const std::vector<int> retrieved = dovecot_->RetrievedPerSession(3);
    EXPECT_GE(retrieved.size(), 3u) << dovecot_->Log();
    EXPECT_EQ(std::count(retrieved.begin(), retrieved.end(), 1), 1) << dovecot_->Log();
    EXPECT_EQ(std::count(retrieved.begin(), retrieved.end(), 0),
              static_cast<long>(retrieved.size()) - 1)
        << dovecot_->Log();
  }
}

}  // namespace
}  // namespace halvex::testing
