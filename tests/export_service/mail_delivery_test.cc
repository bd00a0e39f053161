// Delivery by mail through the SMTP gateway to a real SMTP server, and the retry rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>

#include "common/registry_binary_string.h"
#include "common/settings.h"
#include "platform/registry/registry.h"
#include "tests/export_service/export_fixture.h"
#include "tests/fixtures/smtp_server.h"

namespace halvex::testing {
namespace {

namespace fs = std::filesystem;

class MailDeliveryTest : public ExportTest {
 protected:
  void SetUp() override {
    LoadSample(100);
    WriteRunSettings();
    SetInt(kTypeChange, 1);
    SetText(kSMTPServer, "127.0.0.1", MervoSmtpKey);
    SetText(kSMTPSender, "mervo@centre.example", MervoSmtpKey);
    SetText(kSMTPGet, "web@side.example", MervoSmtpKey);
  }
  std::vector<std::string> Packages(const std::string& folder) {
    std::vector<std::string> packages;
    for (const auto& name : FilesIn(folder)) {
      if (name.rfind("HalvexMervoClientList_", 0) == 0) packages.push_back(name);
    }
    return packages;
  }
};

TEST_F(MailDeliveryTest, PackageIsMailedAndThenMovedToBack) {
  SmtpServer server;
  SetInt(kSMTPPort, server.port(), MervoSmtpKey);
  MakeService();
  TimerRun();
  ASSERT_TRUE(Eventually([&] { return server.Messages().size() == 1; })) << server.ServerLog();
  const ReceivedMail mail = server.Messages()[0];
  EXPECT_EQ(mail.subject, "MervoToWeb");
  EXPECT_EQ(mail.mail_from, "mervo@centre.example");
  EXPECT_EQ(mail.rcpt_to, std::vector<std::string>{"web@side.example"});
  const std::string name = service_->last_package_name();
  ASSERT_EQ(mail.attachments.count(name), 1u);
  ASSERT_TRUE(Eventually([&] { return fs::exists(work_ + "Back/" + name); }));
  EXPECT_EQ(mail.attachments.at(name), ReadFileBytes(work_ + "Back/" + name));
  EXPECT_TRUE(Packages(work_).empty());
  EXPECT_TRUE(Packages(sharing_).empty()) << "mail delivery copies nothing to the exchange folder";
  ASSERT_TRUE(Eventually([&] {
    for (const auto& line : JournalLines()) {
      if (line.find(name + " package has been successfully sent to the address") !=
          std::string::npos) {
        return true;
      }
    }
    return false;
  }));
  // The run's outcome has a line of its own: the package and where it went.
  const std::string delivered = "Package " + name + " delivered to the address web@side.example";
  ASSERT_TRUE(Eventually([&] {
    const std::vector<std::string> lines = JournalLines();
    return std::count(lines.begin(), lines.end(), delivered) == 1;
  }));
}

TEST_F(MailDeliveryTest, FailedMailIsRetriedTimeOutCountTimesThenSuccessResets) {
  ClosedLoopbackPort closed;
  SetInt(kSMTPPort, closed.port(), MervoSmtpKey);
  SetInt(kTimeOutInterval, 1);
  SetInt(kTimeOutCount, 2);
  MakeService();
  TimerRun();
  // The normal run and two retry runs, each with a package of its own, and then nothing.
  ASSERT_TRUE(Eventually([&] { return Packages(work_).size() == 3; }, 30))
      << Packages(work_).size();
  ASSERT_TRUE(Eventually([&] { return RetryCount() == 2; }));
  // Each failed connection (the gateway's "ErrorCode = " line) is followed by the lines that
  // name the mail server's settings.
  const std::string server_line =
      "Setting SMTPServer of HKLM\\SOFTWARE\\Halvex\\DBServer\\SMTP\\Mervo = \"127.0.0.1\"";
  const std::string port_line =
      "Setting SMTPPort of HKLM\\SOFTWARE\\Halvex\\DBServer\\SMTP\\Mervo = " +
      std::to_string(closed.port());
  ASSERT_TRUE(Eventually([&] {
    const std::vector<std::string> lines = JournalLines();
    return std::count(lines.begin(), lines.end(), port_line) == 3;
  }));
  const std::vector<std::string> lines = JournalLines();
  size_t failures = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!std::regex_match(lines[i], std::regex(R"(\d+ ErrorCode = .*)"))) continue;
    ++failures;
    const auto server = std::find(lines.begin() + static_cast<long>(i), lines.end(), server_line);
    ASSERT_NE(server, lines.end()) << "no SMTPServer line after line " << i;
    ASSERT_NE(server + 1, lines.end());
    EXPECT_EQ(server[1], port_line);
  }
  EXPECT_EQ(failures, 3u);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(Packages(work_).size(), 3u);
  EXPECT_FALSE(RetryPending());

  SmtpServer server;
  OnMain([&] {
    ExportSettings settings = service_->settings();
    settings.smtp.port = server.port();
    service_->UseSettings(settings);
  });
  TimerRun();
  ASSERT_TRUE(Eventually([&] { return server.Messages().size() == 1; })) << server.ServerLog();
  ASSERT_TRUE(
      Eventually([&] { return fs::exists(work_ + "Back/" + service_->last_package_name()); }));
  EXPECT_EQ(RetryCount(), 0);
  // The packages whose mail failed stay in the working folder.
  EXPECT_EQ(Packages(work_).size(), 3u);
}

// A login the mail server refuses (535) is followed by the lines of the account's settings, the
// ones to mend, their values not shown; not by those of the server, which was reached.
TEST_F(MailDeliveryTest, ARefusedLoginNamesTheAccountsSettings) {
  SmtpServerOptions options;
  options.user = "mervo";
  options.password = "right";
  SmtpServer server(options);
  SetInt(kSMTPPort, server.port(), MervoSmtpKey);
  SetInt(kSMTPUseAuthentication, 1, MervoSmtpKey);
  {
    platform::Registry registry;
    ASSERT_TRUE(registry.OpenKey(MervoSmtpKey, true));
    WriteAccountValue(registry, kSMTPLogin, "mervo");
    WriteAccountValue(registry, kSMTPPass, "wrong");
  }
  SetInt(kTimeOutCount, 0);
  MakeService();
  TimerRun();
  const std::string key = "HKLM\\SOFTWARE\\Halvex\\DBServer\\SMTP\\Mervo";
  const std::vector<std::string> expected = {
      "Setting SMTPLogin of " + key + " = (a secret, not shown)",
      "Setting SMTPPass of " + key + " = (a secret, not shown)"};
  ASSERT_TRUE(Eventually([&] {
    const std::vector<std::string> lines = JournalLines();
    return std::search(lines.begin(), lines.end(), expected.begin(), expected.end()) != lines.end();
  })) << ::testing::PrintToString(JournalLines());
  const std::vector<std::string> lines = JournalLines();
  const auto error = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return std::regex_match(line, std::regex(R"(\d+ ErrorCode = 535 .*)"));
  });
  ASSERT_NE(error, lines.end());
  EXPECT_EQ(std::vector<std::string>(error + 1, error + 3), expected);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("Setting SMTPServer"), std::string::npos) << line;
    EXPECT_EQ(line.find("wrong"), std::string::npos) << line;
  }
}

TEST_F(MailDeliveryTest, ReportsAfterTheStopHasBegunAreDropped) {
  ClosedLoopbackPort closed;
  SetInt(kSMTPPort, closed.port(), MervoSmtpKey);
  SetInt(kTimeOutInterval, 1);
  MakeService(false);
  bool started = false;
  service_->ServiceStart(started);
  bool stopped = false;
  service_->ServiceStop(stopped);
  EXPECT_TRUE(stopped);
  // A run made by hand after the stop: its failure report must not arm the retry timer.
  OnMain([this] { service_->ProcessExport(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(RetryPending());
  EXPECT_EQ(RetryCount(), 0);
}

}  // namespace
}  // namespace halvex::testing
