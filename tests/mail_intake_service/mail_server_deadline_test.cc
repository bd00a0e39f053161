// A mail server that sends a byte now and then holds a pass no longer than the deadline of the
// answer it owes: the session ends with a line that names the server and what was awaited, the
// pass goes on to the archives waiting in the import folder, and the next pass follows on its
// schedule. The deadlines are shortened for the test; the rule is the same.
#include <chrono>
#include <string>
#include <vector>

#include "mail_intake_service/intake_pass.h"
#include "mail_intake_service/main_halvex_thread.h"
#include "tests/fixtures/hostile_pop3_server.h"
#include "tests/mail_intake_service/mail_intake_fixture.h"

namespace halvex::testing {
namespace {

using Behaviour = HostilePop3Server::Behaviour;
using Clock = std::chrono::steady_clock;

class MailServerDeadlineTest : public MailIntakeTest {};

TEST_F(MailServerDeadlineTest, AnswerTrickledAtOneByteASecondEndsAtItsDeadline) {
  // A line answer within 2 seconds; the letter of 1000 bytes, at 500 bytes a second at least,
  // within 2 + 2.
  const Pop3Deadlines deadlines{.answer_ms = 2000, .min_letter_rate = 500};
  struct Case {
    const char* name;
    Behaviour behaviour;
    double deadline_seconds;
    std::vector<std::string> lines;  // "PORT" stands for the server's port
  };
  const std::vector<Case> cases = {
      {"greeting",
       Behaviour::kGreetingBytePerSecond,
       2,
       {"POP3: Joining with server unsuccessfully",
        "    Reason: The mail server 127.0.0.1:PORT did not send the greeting within 2 seconds; "
        "the session is ended"}},
      {"letter",
       Behaviour::kLetterBytePerSecond,
       4,
       {"Error. Ошибка при приеме письма #1 The mail server 127.0.0.1:PORT did not send letter "
        "#1 (1000 bytes) within 4 seconds; the session is ended"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostilePop3Server server(c.behaviour, 0, 1000);
    MailIntakeSettings settings = PassSettings();
    settings.POP3Port = static_cast<uint16_t>(server.port());
    std::vector<std::string> lines;
    for (std::string line : c.lines) {
      const size_t port = line.find("PORT");
      if (port != std::string::npos) line.replace(port, 4, std::to_string(server.port()));
      lines.push_back(line);
    }
    // An archive that waits in the import folder is loaded by the pass all the same.
    const std::string archive = std::string("HalvexWebExport_") + c.name;
    WriteFileBytes(import_ + archive + ".zip",
                   MakeArchive({{archive + ".xml", "<doc>" + archive + "</doc>"}}));
    const size_t documents_before = server_log_->documents.size();
    const size_t passes_before = CountLines("Finish RequestData Mervo InSrvc");

    IntakePass pass(settings, *journal_, retry_, StandInFactory(), "HalvexMervoInSrvc");
    pass.SetPop3Deadlines(deadlines);
    TMainHalvexThread worker(
        [&](bool is_normal) { pass.RequestDataPass(is_normal); }, retry_,
        WorkerSchedule{.pass_interval_seconds = 1, .retry_interval_seconds = 1, .retry_count = 3},
        *journal_);
    pass.SetStopRequest([&] { return worker.Terminated(); });  // ends a pass that never would
    const Clock::time_point start = Clock::now();
    worker.Start();
    const bool ended = Eventually([&] { return HasLine(lines.back()); }, 20);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_TRUE(ended) << JournalText();
    if (ended) {
      EXPECT_GE(seconds, c.deadline_seconds - 0.5);
      EXPECT_LT(seconds, c.deadline_seconds + 3);
    }
    for (const std::string& line : lines) EXPECT_TRUE(HasLine(line)) << JournalText();
    // The pass went on to the import folder, and the next pass came.
    EXPECT_TRUE(Eventually(
        [&] { return CountLines("Finish RequestData Mervo InSrvc") >= passes_before + 2; },
        ended ? 20 : 0))
        << JournalText();
    EXPECT_GE(CountLines(lines.back()), 2u) << JournalText();
    worker.Terminate();
    worker.WaitFor();
    std::lock_guard lock(server_log_->mutex);
    EXPECT_EQ(server_log_->documents.size(), documents_before + 1);
  }
}

}  // namespace
}  // namespace halvex::testing
