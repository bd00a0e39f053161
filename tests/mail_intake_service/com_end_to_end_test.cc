// Archives into the database through the real COM intake server: the pass calls HalvexExportIn,
// registered on a private bus, over the class id, and the server stores the documents through
// the package in a private PostgreSQL.
#include <sdbus-c++/sdbus-c++.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "common/halvex_export_in_interface.h"
#include "common/registry_binary_string.h"
#include "common/settings.h"
#include "mail_intake_service/co_halvex_export_in.h"
#include "mail_intake_service/intake_pass.h"
#include "mail_intake_service/mail_intake_settings.h"
#include "platform/registry/registry.h"
#include "tests/fixtures/dbus_daemon.h"
#include "tests/fixtures/postgres_cluster.h"
#include "tests/mail_intake_service/mail_intake_fixture.h"

namespace halvex::testing {
namespace {

std::string ClientItem(int id) {
  return "<Client><EmitentID>15</EmitentID><FilialNum>1</FilialNum><ID>" + std::to_string(id) +
         "</ID><Type>2</Type><Before_State>1</Before_State><After_State>3</After_State></Client>";
}

std::string IntakeDocument(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<WebExportDocument>\r\n" + body +
         "\r\n</WebExportDocument>\r\n";
}

// The database server stopped; started again by End() or, at the latest, when this goes.
class DatabaseOutage {
 public:
  explicit DatabaseOutage(const PostgresCluster& cluster) : cluster_(cluster) {
    cluster_.StopServer();
  }
  ~DatabaseOutage() { End(); }
  DatabaseOutage(const DatabaseOutage&) = delete;
  DatabaseOutage& operator=(const DatabaseOutage&) = delete;
  void End() {
    if (ended_) return;
    ended_ = true;
    cluster_.RestartServer();
  }

 private:
  const PostgresCluster& cluster_;
  bool ended_ = false;
};

class ComEndToEndTest : public MailIntakeTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cluster_.LoadPackage("vastron5"));
    cluster_.Execute(
        "DELETE FROM vastron5.halvex_client_state_change; "
        "DELETE FROM vastron5.halvex_ch_holder_request");
    setenv("HALVEX_EVENTLOG_FILE", dir_.File("events.txt").c_str(), 1);
    {
      platform::Registry registry;
      ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
      registry.WriteString(kServerName, cluster_.service_name());
      registry.WriteString(kShema, "VASTRON5");
      registry.WriteString(kDBUserName, cluster_.user());
      registry.WriteString(kFolderIn, dir_.File("server-journal"));
      WriteAccountValue(registry, kDBPassword, cluster_.password());
    }
    bus_ = std::make_unique<DbusDaemon>();  // inherits the environment set above
    setenv("HALVEX_DBUS_SERVICE_DIR", bus_->service_dir().c_str(), 1);
    const std::string regserver = std::string("'") + HALVEX_EXPORT_IN_PROGRAM + "' /regserver";
    ASSERT_EQ(std::system(regserver.c_str()), 0);
  }

  void RunComPass(bool is_normal = true) { RunComPass(PassSettings(), is_normal); }
  void RunComPass(const MailIntakeSettings& settings, bool is_normal = true) {
    IntakePass pass(
        settings, *journal_, retry_, [] { return CoHalvexExportIn_::Create(); },
        "/opt/halvex/HalvexMervoInSrvc");
    pass.RequestDataPass(is_normal);
  }

  // Waits until another session has written into the table in a transaction still open: the
  // intake server is then in the middle of a document.
  bool WaitForOpenWriteInto(const std::string& table) const {
    return Eventually([&] {
      return cluster_.QueryValue(
                 "SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = "
                 "l.relation WHERE c.relname = '" +
                 table +
                 "' AND l.mode = 'RowExclusiveLock' AND l.pid <> "
                 "pg_backend_pid()") != "0";
    });
  }

  // The pid of the intake server on the bus.
  pid_t IntakeServerPid() const {
    auto bus = sdbus::createSessionBusConnectionWithAddress(bus_->address());
    auto driver = sdbus::createProxy(*bus, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    uint32_t server = 0;
    driver->callMethod("GetConnectionUnixProcessID")
        .onInterface("org.freedesktop.DBus")
        .withArguments(std::string(kHalvexExportInBusName))
        .storeResultsTo(server);
    return static_cast<pid_t>(server);
  }

  // An archive whose document stores a client state, then `changes` card-holder changes a
  // second apart.
  void PutSlowArchive(int id, int changes) {
    const std::string name = "HalvexWebExport_" + std::to_string(id);
    std::string items;
    for (int change = 0; change < changes; ++change) {
      items += "<R ChHolderReqID=\"" + std::to_string(id * 10 + change) +
               "\" CardHolderName=\"Holder\" Client_ID=\"" + std::to_string(id) +
               "\" Client_Type=\"2\" Card_Number=\"1234\" DateCreate=\"01.06.2012\"/>";
    }
    WriteFileBytes(import_ + name + ".zip",
                   MakeArchive({{name + ".xml", IntakeDocument("<ClientList>" + ClientItem(id) +
                                                               "</ClientList><ChHolderReqs>" +
                                                               items + "</ChHolderReqs>")}}));
  }

  std::string StoredChanges() const {
    return cluster_.QueryValue(
        "SELECT string_agg(ch_card_holder_req_id::text, ';' ORDER BY ch_card_holder_req_id) "
        "FROM vastron5.halvex_ch_holder_request");
  }

  // The client ids of the stored client states, in the order stored.
  std::string StoredClients() const {
    return cluster_.QueryValue(
        "SELECT string_agg(cln_id::text, ';' ORDER BY row_id) "
        "FROM vastron5.halvex_client_state_change");
  }

  const PostgresCluster& cluster_ = PostgresCluster::Shared();  // sets PGSERVICEFILE
  std::unique_ptr<DbusDaemon> bus_;
};

TEST_F(ComEndToEndTest, ArchiveFromALetterReachesTheDatabase) {
  PutLetter("WebForMervo",
            {{"HalvexWebExport_e2e.zip",
              MakeArchive({{"HalvexWebExport_e2e.xml",
                            IntakeDocument("<ClientList>" + ClientItem(7) + "</ClientList>")}})}});
  RunComPass();

  EXPECT_TRUE(HasLine("    Receiving of file  HalvexWebExport_e2e.zip is completed successfully"))
      << JournalText();
  EXPECT_TRUE(Exists(import_ + "Back/HalvexWebExport_e2e.zip"));
  EXPECT_FALSE(Exists(import_ + "HalvexWebExport_e2e.xml"));
  EXPECT_TRUE(LettersLeft().empty());
  EXPECT_EQ(cluster_.QueryValue("SELECT concat_ws('|', emitent, filial, cln_id, cln_type, "
                                "after_state) FROM vastron5.halvex_client_state_change"),
            "15|1|7|2|3");
}

// The bus carries at most 32 MB in one message and drops a connection that sends more.
TEST_F(ComEndToEndTest, DocumentLargerThanABusMessageIsLoaded) {
  // Elements the intake does not read make up the size.
  const std::string filler = "<Filler>" + std::string(1000, 'f') + "</Filler>";
  std::string padding = "<Padding>";
  while (padding.size() < (40u << 20)) padding += filler;
  padding += "</Padding>";
  const std::string document =
      IntakeDocument("<ClientList>" + ClientItem(7) + "</ClientList>" + padding);
  ASSERT_GT(document.size(), 40u << 20);
  WriteFileBytes(import_ + "HalvexWebExport_large.zip",
                 MakeArchive({{"HalvexWebExport_large.xml", document}}));
  RunComPass();

  EXPECT_TRUE(HasLine("    Receiving of file  HalvexWebExport_large.zip is completed successfully"))
      << JournalText();
  EXPECT_TRUE(Exists(import_ + "Back/HalvexWebExport_large.zip"));
  EXPECT_EQ(StoredClients(), "7");
}

// The server ends while it stores one document; the other archive of the pass is loaded by a
// server started anew, and the interrupted one stays for a later pass, which stores it once:
// nothing of it was stored before the kill.
TEST_F(ComEndToEndTest, ServerLostDuringAHandOverStoresNothingOfThatDocumentAndLoadsItLater) {
  for (int id : {1, 2}) PutSlowArchive(id, 2);

  // Whichever document comes first: once its first change is stored, the server is killed.
  std::atomic<bool> killed = false;
  std::thread killer([&] {
    if (WaitForOpenWriteInto("halvex_ch_holder_request"))
      killed = kill(IntakeServerPid(), SIGKILL) == 0;
  });
  RunComPass();
  killer.join();
  ASSERT_TRUE(killed);

  // Only the other document is stored, whole.
  const std::string second = StoredClients();
  ASSERT_TRUE(second == "1" || second == "2") << StoredClients() << JournalText();
  const std::string first = second == "1" ? "2" : "1";
  EXPECT_TRUE(HasLine("    Receiving of file  HalvexWebExport_" + second +
                      ".zip is completed successfully"))
      << JournalText();
  EXPECT_TRUE(Exists(import_ + "Back/HalvexWebExport_" + second + ".zip"));
  EXPECT_EQ(StoredChanges(), second + "0;" + second + "1");
  // The interrupted archive was not filed: it is taken again by a later pass.
  EXPECT_TRUE(Exists(import_ + "HalvexWebExport_" + first + ".zip"));
  EXPECT_FALSE(Exists(import_ + "Back/HalvexWebExport_" + first + ".zip"));

  RunComPass(false);
  EXPECT_TRUE(Exists(import_ + "Back/HalvexWebExport_" + first + ".zip")) << JournalText();
  EXPECT_EQ(StoredClients(), second + ";" + first);
  EXPECT_EQ(StoredChanges(), "10;11;20;21");
}

// The mail intake dies while the server stores a document: the server finishes it, and the
// service started again hands the archive over again, which the server knows as stored.
TEST_F(ComEndToEndTest, MailIntakeKilledWhileTheServerStoresHandsOverAgainAndStoresOnce) {
  PutSlowArchive(1, 3);
  const pid_t service = fork();
  ASSERT_GE(service, 0);
  if (service == 0) {
    RunComPass();
    _exit(0);
  }
  const bool calling = WaitForOpenWriteInto("halvex_ch_holder_request");
  kill(service, SIGKILL);
  waitpid(service, nullptr, 0);
  ASSERT_TRUE(calling);
  // The server goes on with the document of the client that has gone.
  ASSERT_TRUE(Eventually([&] { return StoredChanges() == "10;11;12"; })) << StoredChanges();
  EXPECT_TRUE(Exists(import_ + "HalvexWebExport_1.zip"));

  RunComPass();
  EXPECT_TRUE(HasLine("    Receiving of file  HalvexWebExport_1.zip is completed successfully"))
      << JournalText();
  EXPECT_TRUE(Exists(import_ + "Back/HalvexWebExport_1.zip"));
  EXPECT_EQ(StoredClients(), "1");
  EXPECT_EQ(StoredChanges(), "10;11;12");
}

// The database restarts in the middle of a document: the archive waits like one of an outage,
// and a later pass stores every record once.
TEST_F(ComEndToEndTest, DatabaseRestartDuringADocumentLeavesItForALaterPassThatStoresItOnce) {
  PutSlowArchive(1, 3);
  std::thread restarter([&] {
    if (WaitForOpenWriteInto("halvex_ch_holder_request")) {
      cluster_.StopServer();
      cluster_.RestartServer();
    }
  });
  RunComPass();
  restarter.join();
  EXPECT_TRUE(
      HasLine("    Error. Halvex RequestData returned result is 1 | "
              "HalvexWebExport_1.zip"))
      << JournalText();
  EXPECT_TRUE(Exists(import_ + "HalvexWebExport_1.zip"));
  EXPECT_FALSE(Exists(import_ + "Back/HalvexWebExport_1.zip"));
  EXPECT_EQ(StoredClients(), "");
  EXPECT_TRUE(retry_.RetryPending);

  RunComPass(false);
  EXPECT_TRUE(Exists(import_ + "Back/HalvexWebExport_1.zip")) << JournalText();
  EXPECT_EQ(StoredClients(), "1");
  EXPECT_EQ(StoredChanges(), "10;11;12");
}

// Archives that arrive while the database is down wait in the import folder and are loaded,
// each exactly once, by the retry pass after the database is back; "Back" holds only what was
// stored.
TEST_F(ComEndToEndTest, ArchivesOfADatabaseOutageAreLoadedOnceItIsBack) {
  for (int id = 1; id <= 3; ++id) {
    const std::string name = "HalvexWebExport_down" + std::to_string(id);
    PutLetter("WebForMervo",
              {{name + ".zip",
                MakeArchive({{name + ".xml", IntakeDocument("<ClientList>" + ClientItem(id) +
                                                            "</ClientList>")}})}});
  }
  DatabaseOutage outage(cluster_);
  RunComPass();
  for (int id = 1; id <= 3; ++id) {
    const std::string name = "HalvexWebExport_down" + std::to_string(id);
    EXPECT_TRUE(HasLine("    Error. Halvex RequestData returned result is 1 | " + name + ".zip"))
        << JournalText();
    EXPECT_TRUE(Exists(import_ + name + ".zip"));
    EXPECT_FALSE(Exists(import_ + "Back/" + name + ".zip"));
    EXPECT_FALSE(Exists(import_ + name + ".xml"));
  }
  EXPECT_EQ(CountLines("    Reason: the database could not be reached; the archive stays in the "
                       "import folder for a later pass"),
            3u);
  EXPECT_TRUE(LettersLeft().empty());  // the attachments are safe in the import folder
  EXPECT_TRUE(retry_.RetryPending);

  outage.End();
  RunComPass(false);
  RunComPass();
  for (int id = 1; id <= 3; ++id) {
    EXPECT_TRUE(Exists(import_ + "Back/HalvexWebExport_down" + std::to_string(id) + ".zip"));
  }
  std::string stored = StoredClients();
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, "123;;") << JournalText();  // each client once
  EXPECT_FALSE(retry_.RetryPending);
}

// Archives that can never load are moved out of the way once, with their reason, while the
// database is down; the archive that waits for the database stays, is read again by the retry
// pass and is stored once the database is back. The size limit is the registry's
// MaxUnzipFileSizeMB.
TEST_F(ComEndToEndTest, ArchivesThatCanNeverLoadAreMovedOnceWhileOneOfAnOutageWaits) {
  {
    platform::Registry registry;
    ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
    registry.WriteInteger(kMaxUnzipFileSizeMB, 1);
  }
  MailIntakeSettings settings = PassSettings();
  settings.MaxUnzipFileSize = ReadMailIntakeSettings(import_).MaxUnzipFileSize;
  ASSERT_EQ(settings.MaxUnzipFileSize, 1u << 20);

  const std::string wrong = "not the password";
  const std::string big =
      IntakeDocument("<ClientList>" + ClientItem(2) + "</ClientList>" + "<Padding>" +
                     std::string((1 << 20) + 1, 'p') + "</Padding>");
  std::string damaged =
      MakeArchive({{"HalvexWebExport_damaged.xml",
                    IntakeDocument("<ClientList>" + ClientItem(4) + "</ClientList>")}});
  damaged[damaged.size() / 3] ^= 0x55;  // inside the member's packed bytes
  struct Refused {
    std::string name;
    std::string bytes;
    std::string reason;  // how the reason line begins
  };
  const std::vector<Refused> refused = {
      {"HalvexWebExport_big.zip", MakeArchive({{"HalvexWebExport_big.xml", big}}),
       "    Reason: The member \"HalvexWebExport_big.xml\" unpacks to " +
           std::to_string(big.size()) + " bytes, more than the limit of 1048576 bytes"},
      {"HalvexWebExport_wrong.zip",
       MakeArchive({{"HalvexWebExport_wrong.xml",
                     IntakeDocument("<ClientList>" + ClientItem(3) + "</ClientList>")}},
                   &wrong),
       "    Reason: Wrong password for the member \"HalvexWebExport_wrong.xml\""},
      {"HalvexWebExport_damaged.zip", damaged,
       "    Reason: The member \"HalvexWebExport_damaged.xml\""},
  };
  std::vector<Attachment> attachments;
  for (const Refused& r : refused) attachments.push_back({r.name, r.bytes});
  attachments.push_back(
      {"HalvexWebExport_waits.zip",
       MakeArchive({{"HalvexWebExport_waits.xml",
                     IntakeDocument("<ClientList>" + ClientItem(1) + "</ClientList>")}})});
  PutLetter("WebForMervo", attachments);

  DatabaseOutage outage(cluster_);
  RunComPass(settings);
  RunComPass(settings, false);  // the retry pass, the database still down

  for (const Refused& r : refused) {
    EXPECT_EQ(CountLines("File " + r.name), 1u) << r.name << "\n" << JournalText();
    EXPECT_EQ(CountLines("Error while unpack file \"" + r.name + "\""), 1u) << r.name;
    EXPECT_TRUE(HasLineStartingWith(r.reason)) << r.name << "\n" << JournalText();
    EXPECT_EQ(CountLines("    File " + r.name + " can never be loaded; it is moved to folder " +
                         import_ + "Refused/"),
              1u)
        << r.name;
    EXPECT_FALSE(Exists(import_ + r.name)) << r.name;
    EXPECT_EQ(ReadFileBytes(import_ + "Refused/" + r.name), r.bytes) << r.name;
  }
  // The archive of the outage waits: read by both passes, still in the import folder.
  EXPECT_EQ(CountLines("File HalvexWebExport_waits.zip"), 2u) << JournalText();
  EXPECT_EQ(CountLines("    Reason: the database could not be reached; the archive stays in the "
                       "import folder for a later pass"),
            2u);
  EXPECT_TRUE(Exists(import_ + "HalvexWebExport_waits.zip"));
  EXPECT_TRUE(LettersLeft().empty());

  outage.End();
  RunComPass(settings, false);
  EXPECT_TRUE(Exists(import_ + "Back/HalvexWebExport_waits.zip")) << JournalText();
  EXPECT_EQ(StoredClients(), "1");
  for (const Refused& r : refused) EXPECT_EQ(CountLines("File " + r.name), 1u) << r.name;
}

}  // namespace
}  // namespace halvex::testing
