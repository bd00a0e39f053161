// Export runs that fail under real faults: a full disk, a database session that the server
// ends in the middle of ClientData, a run that is killed. A failed run delivers nothing, says
// so in lines that are written without extended logs, removes what it wrote and is retried;
// the retry delivers everything.
#include <gtest/gtest.h>
#include <postgresql/libpq-fe.h>
#include <signal.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <filesystem>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include "common/halvex_crypto.h"
#include "common/settings.h"
#include "platform/base/text.h"
#include "tests/export_service/export_fixture.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/small_disk.h"
#include "tests/fixtures/smtp_server.h"

namespace halvex::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kClients = 200;

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

class RunFailureTest : public ExportTest {
 protected:
  void SetUp() override {
    LoadSample(kClients);
    WriteRunSettings();
    SetInt(kMervoExtendedLogs, 0);  // what an operator sees by default
    SetInt(kTimeOutCount, 2);
    SetInt(kTimeOutInterval, 3600);  // the test fires the retry itself
  }

  // The working folder on a small disk of its own; skips the test where none can be mounted.
  bool WorkOnSmallDisk(uint64_t bytes) {
    try {
      disk_ = std::make_unique<SmallDisk>(bytes);
    } catch (const SmallDiskUnavailable&) {
      return false;
    }
    work_ = disk_->path() + "/work/";
    fs::create_directories(work_);
    SetText(kFolderExport, work_);
    return true;
  }

  void UseMail(const SmtpServer& server) {
    SetInt(kTypeChange, 1);
    SetText(kSMTPServer, "127.0.0.1", MervoSmtpKey);
    SetInt(kSMTPPort, server.port(), MervoSmtpKey);
    SetText(kSMTPSender, "mervo@centre.example", MervoSmtpKey);
    SetText(kSMTPGet, "web@side.example", MervoSmtpKey);
  }

  // Journal lines written since the last call.
  std::vector<std::string> NewLines() {
    std::vector<std::string> lines = JournalLines();
    std::vector<std::string> fresh(lines.begin() + static_cast<long>(std::min(seen_, lines.size())),
                                   lines.end());
    seen_ = lines.size();
    return fresh;
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  static bool HasStart(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return StartsWith(l, prefix); });
  }
  static void ExpectNoSuccessLine(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find("successful"), std::string::npos) << line;
    }
  }

  // The packages delivered into the exchange folder.
  std::vector<std::string> Delivered() { return FilesIn(sharing_); }

  // The number of distinct clients in the ClientData parts of a package (read with Python's
  // zipfile and the archive password in one go).
  static std::string ClientCount(const std::string& package) {
    const std::string hex = HexEncode(ArchivePasswordText());
    return RunCommand(
        "python3 -c 'import re,sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
        "p=bytes.fromhex(sys.argv[2]); ids=set(); "
        "[ids.update(re.findall(rb\"<Client ID=.(\\d+)\", z.read(n, pwd=p))) "
        "for n in z.namelist() if n.startswith(\"HalvexMervoClientData_\")]; "
        "print(len(ids), end=\"\")' '" +
        package + "' " + hex);
  }

  std::unique_ptr<SmallDisk> disk_;
  size_t seen_ = 0;
};

// A part that cannot be packed ends the run with a line that names the file and the reason; no
// section is reported successful, nothing goes out (no copy, no letter), the run's files are
// removed and the retry delivers the package. Two faults: the disk is full after the first part
// file, and an archive password that the encryption cannot take (every file fails, as with an
// archive key that shares a character with the marker).
TEST_F(RunFailureTest, PackingFailureIsAnErrorAndTheRetryDelivers) {
  struct Case {
    const char* what;
    bool mail;
    bool full_disk;  // else the unusable password
    const char* reason;
  } cases[] = {
      {"full disk, folder", false, true, "No space left on device"},
      {"full disk, mail", true, true, "No space left on device"},
      {"unusable password, folder", false, false, "the password holds the byte 0"},
      {"unusable password, mail", true, false, "the password holds the byte 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.full_disk && !WorkOnSmallDisk(4 << 20)) {
      std::cerr << "skipped: no small disk, cannot mount a tmpfs here\n";
      continue;
    }
    SetInt(kMaxXMLCutSize, 1024);  // the first part file fits into one page
    std::unique_ptr<SmtpServer> server;
    if (c.mail) {
      server = std::make_unique<SmtpServer>();
      UseMail(*server);
    } else {
      SetInt(kTypeChange, 0);
    }
    MakeService();
    NewLines();
    const std::string marker = service_->settings().mail_marker;
    if (c.full_disk) {
      disk_->FillLeaving(4096);  // the first part file is written, its package cannot be
    } else {
      // The key's own first characters as the marker: a password of zero bytes.
      OnMain([this] {
        ExportSettings settings = service_->settings();
        settings.mail_marker = std::string(kDefaultArchiveKey, 10);
        service_->UseSettings(settings);
      });
    }
    TimerRun();
    std::vector<std::string> lines = NewLines();
    const std::string part_prefix = "Error. cannot pack file:" + work_ +
                                    "HalvexMervoClientListConfirm_" + service_->last_stamp();
    const bool named = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return StartsWith(l, part_prefix) && l.find(c.reason) != std::string::npos;
    });
    EXPECT_TRUE(named) << ::testing::PrintToString(lines);
    ExpectNoSuccessLine(lines);
    EXPECT_TRUE(Has(lines,
                    "Export failed, nothing is delivered. Retry 1 of 2 starts after 3600 "
                    "second(s)"))
        << ::testing::PrintToString(lines);
    EXPECT_EQ(FilesIn(work_), std::vector<std::string>{}) << "the failed run's files are left";
    EXPECT_TRUE(Delivered().empty());
    EXPECT_EQ(RetryCount(), 1);
    EXPECT_TRUE(RetryPending());
    if (c.mail) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_TRUE(server->Messages().empty()) << "a letter went out without its package";
    }

    if (c.full_disk) {
      disk_->Unfill();
    } else {
      OnMain([&] {
        ExportSettings settings = service_->settings();
        settings.mail_marker = marker;
        service_->UseSettings(settings);
      });
    }
    RetryRun();
    lines = NewLines();
    EXPECT_FALSE(HasStart(lines, "Error.")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(Has(lines, "ClientData successful!"));
    const std::string name = service_->last_package_name();
    if (c.mail) {
      ASSERT_TRUE(Eventually([&] { return server->Messages().size() == 1; }))
          << server->ServerLog();
      EXPECT_EQ(server->Messages()[0].attachments.count(name), 1u);
    } else {
      EXPECT_EQ(Delivered(), std::vector<std::string>{name});
      EXPECT_EQ(PackageMembers(sharing_ + name).back(), "XmlOrderList.xml");
    }
    OnMain([this] { service_.reset(); });
    disk_.reset();
    work_ = dir_.path() + "/work/";
    SetText(kFolderExport, work_);
    fs::remove_all(sharing_);
    fs::create_directories(sharing_);
  }
}

// The database ends the session while ClientData is being read (the run waits on a lock when
// the server ends it, as at a shutdown): the section's error line, then the run fails instead of
// delivering a package that lacks clients; the retry delivers every client.
TEST_F(RunFailureTest, SessionLostInClientDataDeliversNothingAndTheRetrySendsEverything) {
  SetInt(kMaxXMLCutSize, 20000);
  MakeService();
  NewLines();
  // The Tesvar pass reads the discount parameters of its clients: holding that table makes
  // the run wait there, after the Mervo clients have been written in parts.
  PGconn* blocker = PQconnectdb(cluster().superuser_conninfo().c_str());
  ASSERT_EQ(PQstatus(blocker), CONNECTION_OK);
  PQclear(PQexec(blocker,
                 "BEGIN; LOCK TABLE vastron5.halvex_ad_client_param IN ACCESS EXCLUSIVE MODE"));
  std::promise<void> done;
  boost::asio::post(io_, [&] {
    service_->ScheduleTimerFired();
    done.set_value();
  });
  const std::string waiting = "SELECT pid FROM pg_stat_activity WHERE usename = '" +
                              cluster().user() + "' AND wait_event_type = 'Lock'";
  ASSERT_TRUE(Eventually([&] { return !cluster().QueryValue(waiting).empty(); }, 60));
  EXPECT_TRUE(Has(JournalLines(), "  Tesvar (Start):"));
  cluster().QueryValue("SELECT pg_terminate_backend(" + cluster().QueryValue(waiting) + ")");
  PQclear(PQexec(blocker, "COMMIT"));
  PQfinish(blocker);
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

  std::vector<std::string> lines = NewLines();
  EXPECT_TRUE(HasStart(lines, "ERROR on GetClientData (57P01: "))
      << ::testing::PrintToString(lines);
  EXPECT_TRUE(Has(lines, "Export ERROR! (The database session is lost)"));
  EXPECT_FALSE(Has(lines, "ClientData successful!"));
  EXPECT_TRUE(Has(lines,
                  "Export failed, nothing is delivered. Retry 1 of 2 starts after 3600 "
                  "second(s)"));
  EXPECT_TRUE(Delivered().empty()) << "a package cut short was delivered";
  EXPECT_EQ(FilesIn(work_), std::vector<std::string>{});
  EXPECT_TRUE(RetryPending());

  RetryRun();
  lines = NewLines();
  EXPECT_TRUE(Has(lines, "ClientData successful!")) << ::testing::PrintToString(lines);
  ASSERT_EQ(Delivered().size(), 1u);
  const std::string all =
      cluster().QueryValue("SELECT count(*) FROM vastron5.halvex_client WHERE source IN (1, 2)");
  EXPECT_EQ(ClientCount(sharing_ + Delivered()[0]), all);
}

// A run killed in the middle leaves its unfinished package; on a disk with room for one run
// but not for that as well, the next run removes it first and delivers. A run that then finds
// the disk nearly full fails, leaves nothing of its own behind, and its retry delivers once
// there is room again.
TEST_F(RunFailureTest, LeftoversOfAKilledRunAreRemovedAndAFullDiskFailsCleanly) {
  SetInt(kMaxXMLCutSize, 20000);
  SetInt(kInterval, 24);
  SetInt(kIsAutoStart, 1, MervoScheduleKey);
  SetInt(kScheduleType, 1, MervoScheduleKey);
  SetInt(kRepeatEveryTimeHMS, 2, MervoScheduleKey);
  SetText(kTimeList, "", MervoScheduleKey);
  // A run on an ordinary disk: how large its package and its largest part are.
  MakeService();
  TimerRun();
  ASSERT_EQ(Delivered().size(), 1u);
  const std::string probe = sharing_ + Delivered()[0];
  const uint64_t package_size = fs::file_size(probe);
  const uint64_t largest_part =
      std::stoull(RunCommand("python3 -c 'import sys,zipfile; print(max(i.file_size for i in "
                             "zipfile.ZipFile(sys.argv[1]).infolist()))' '" +
                             probe + "'"));
  fs::remove(probe);
  OnMain([this] { service_.reset(); });
  if (!WorkOnSmallDisk(8 * (package_size + largest_part) + (1 << 20))) {
    GTEST_SKIP() << "no small disk: cannot mount a tmpfs here";
  }

  // The program itself, killed while it waits on the database in the middle of ClientData.
  PGconn* blocker = PQconnectdb(cluster().superuser_conninfo().c_str());
  ASSERT_EQ(PQstatus(blocker), CONNECTION_OK);
  PQclear(PQexec(blocker,
                 "BEGIN; LOCK TABLE vastron5.halvex_ad_client_param IN ACCESS EXCLUSIVE MODE"));
  {
    ChildProcess program({HALVEX_EXPORT_PROGRAM, "-foreground"}, dir_.File("program.out"));
    const std::string waiting = "SELECT pid FROM pg_stat_activity WHERE usename = '" +
                                cluster().user() + "' AND wait_event_type = 'Lock'";
    const bool blocked = Eventually([&] { return !cluster().QueryValue(waiting).empty(); }, 60);
    ::kill(program.pid(), SIGKILL);
    program.Stop();
    PQclear(PQexec(blocker, "COMMIT"));
    PQfinish(blocker);
    ASSERT_TRUE(blocked) << ReadFileBytes(dir_.File("program.out"));
  }
  const std::vector<std::string> left = FilesIn(work_);
  ASSERT_FALSE(left.empty()) << "the killed run left nothing";
  uint64_t left_size = 0;
  for (const std::string& name : left) left_size += fs::file_size(work_ + name);
  // Room for one run and a little more, but not with the leftovers on the disk as well.
  const uint64_t needed = package_size + 2 * largest_part + (64 << 10);
  ASSERT_GT(needed, left_size);
  ASSERT_LT(needed - left_size, package_size) << "the run was killed too early to tell";
  disk_->FillLeaving(needed - left_size);

  MakeService();
  NewLines();
  TimerRun();
  std::vector<std::string> lines = NewLines();
  for (const std::string& name : left) {
    EXPECT_TRUE(Has(lines, "Deleted a file left by an earlier run: " + work_ + name))
        << ::testing::PrintToString(lines);
  }
  ASSERT_EQ(Delivered().size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_EQ(PackageMembers(sharing_ + Delivered()[0]).back(), "XmlOrderList.xml");
  fs::remove(sharing_ + Delivered()[0]);

  // Nearly full: room for half a package.
  disk_->FillLeaving(package_size / 2);
  const std::vector<std::string> before = FilesIn(work_);
  TimerRun();
  lines = NewLines();
  EXPECT_TRUE(HasStart(lines, "Export ERROR! (") || HasStart(lines, "Error. cannot pack file:"))
      << ::testing::PrintToString(lines);
  EXPECT_TRUE(Has(lines,
                  "Export failed, nothing is delivered. Retry 1 of 2 starts after 3600 "
                  "second(s)"));
  EXPECT_EQ(FilesIn(work_), before) << "the failed run left files behind";
  EXPECT_TRUE(Delivered().empty());

  disk_->Unfill();
  RetryRun();
  lines = NewLines();
  EXPECT_TRUE(Has(lines, "ClientData successful!")) << ::testing::PrintToString(lines);
  EXPECT_EQ(Delivered().size(), 1u);
}

}  // namespace
}  // namespace halvex::testing
