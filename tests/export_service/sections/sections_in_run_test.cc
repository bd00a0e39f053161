// Whole export runs (ProcessExport with folder delivery) over generated sample data, read back
// from the delivered package: every InfoData and ClientData part is well-formed windows-1251,
// the parts together hold each row once, the order list names every part, and a section whose
// procedure fails logs its line, has its partial part packed and lets the run go on.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/component_schema.h"
#include "common/halvex_crypto.h"
#include "common/journal_program.h"
#include "common/zip_reader.h"
#include "export_service/export_service.h"
#include "export_service/sections/document_sections.h"
#include "platform/base/codepage.h"
#include "tests/export_service/sections/section_harness.h"
#include "tests/fixtures/postgres_cluster.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/wire_relay.h"

namespace halvex::testing {
namespace {

constexpr char kMarker[] = "HalvexMervoExportTest";

std::string ToUpper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

struct Member {
  std::string name;
  std::string bytes;
};

class ExportRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const PostgresCluster& cluster = PostgresCluster::Shared();
    ASSERT_TRUE(cluster.LoadPackage("VASTRON5"));
    cluster.LoadSampleData("VASTRON5", 120, 3);
    Sql("DELETE FROM halvex_test_switch");
    journal_ = std::make_unique<Journal>(kExportServiceJournal, nullptr, dir_.path() + "/");
    journal_->CreateJournal(dir_.path());
    service_ =
        std::make_unique<TsrvHalvexExport_Out>(*journal_, io_, dir_.File("HalvexExport_Out"));
    ExportSettings settings;
    settings.server_name = cluster.service_name();
    settings.db_user = cluster.user();
    settings.db_password = cluster.password();
    settings.schema = "VASTRON5";
    settings.work_folder = dir_.File("out") + "/";
    settings.sharing_folder = dir_.File("share") + "/";
    std::filesystem::create_directories(settings.sharing_folder);
    settings.exchange_type = 0;
    settings.mail_marker = kMarker;
    settings.source_data = 0;
    settings.client_type = 0;
    settings.trn_date = DateTime(0);
    settings.extended_logs = false;
    settings.max_part_size = AcceptedPartSize(6000);
    service_->UseSettings(settings);
  }

  void Sql(const std::string& sql) {
    PostgresCluster::Shared().Execute("SET search_path TO vastron5; " + sql);
  }

  // The delivered package's members, in order, unpacked with the archive password.
  std::vector<Member> Package() {
    std::vector<Member> members;
    ZipReader zip(service_->settings().sharing_folder + service_->last_package_name());
    ZipEntry entry;
    while (zip.Next(&entry)) {
      Member m{entry.name, {}};
      zip.Extract(ArchivePassword(kMarker), [&](std::string_view b) { m.bytes.append(b); });
      members.push_back(std::move(m));
    }
    return members;
  }

  // The members of one section's parts, parsed, by their part number order.
  std::vector<XNode> SectionParts(const std::vector<Member>& members, const std::string& prefix) {
    std::vector<XNode> parts;
    for (int n = 1;; ++n) {
      const std::string name = prefix + service_->last_stamp() + "_" + std::to_string(n) + ".xml";
      auto it = std::find_if(members.begin(), members.end(),
                             [&](const Member& m) { return m.name == name; });
      if (it == members.end()) return parts;
      parts.push_back(ParseSaved(it->bytes));
    }
  }

  std::vector<std::string> JournalLines() {
    std::vector<std::string> lines;
    std::istringstream in(Cp1251ToUtf8(ReadFileBytes(journal_->JournalPath())));
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line.size() >= 15 ? line.substr(15) : line);
    }
    return lines;
  }

  // One part without a limit, made on a session of its own, for comparisons.
  std::string WholeSection(bool client_data) {
    ExportDatabase database;
    database.session().SetServer(service_->settings().server_name);
    database.session().SetUsername(service_->settings().db_user);
    database.session().SetPassword(service_->settings().db_password);
    database.session().Connect();
    fSetShema(database.components(), "VASTRON5");
    ExportSettings settings;
    settings.source_data = service_->settings().source_data;
    settings.max_part_size = AcceptedPartSize(1 << 30);
    AcrossRuns across_runs;
    across_runs.has_active_discount = service_->HasActiveDiscount();
    SectionRun run(settings, database, *journal_, across_runs, dir_.File("HalvexExport_Out"));
    XmlDocument document;
    const bool more = client_data ? GetClientData(run, document) : GetInfoData(run, document);
    EXPECT_FALSE(more);
    XNode root = ParseSaved(document.SavedBytes());
    return JoinedParts({&root}, client_data);
  }

  TempDir dir_;
  boost::asio::io_context io_;
  std::unique_ptr<Journal> journal_;
  std::unique_ptr<TsrvHalvexExport_Out> service_;
};

TEST_F(ExportRunTest, WholeRunPacksEveryPartOnceAndListsIt) {
  service_->ProcessExport();
  const std::vector<Member> members = Package();
  ASSERT_FALSE(members.empty());
  EXPECT_EQ(members.back().name, "XmlOrderList.xml");

  // The order list names every part, section by section, in packing order.
  const XNode order = ParseSaved(members.back().bytes);
  std::vector<std::string> listed;
  for (const XNode& section : order.children) {
    for (const XNode* f : section.Children("File")) listed.push_back(f->text);
  }
  std::vector<std::string> packed;
  for (size_t i = 0; i + 1 < members.size(); ++i) packed.push_back(members[i].name);
  EXPECT_EQ(listed, packed);
  ASSERT_NE(order.Child("InfoData"), nullptr);
  ASSERT_NE(order.Child("ClientData"), nullptr);

  const std::vector<XNode> info = SectionParts(members, "HalvexMervoClientInfo_");
  const std::vector<XNode> data = SectionParts(members, "HalvexMervoClientData_");
  EXPECT_EQ(order.Child("InfoData")->Children("File").size(), info.size());
  EXPECT_EQ(order.Child("ClientData")->Children("File").size(), data.size());
  ASSERT_GT(data.size(), 5u);  // the limit cuts ClientData into many parts
  std::vector<const XNode*> info_roots, data_roots;
  for (const XNode& r : info) info_roots.push_back(&r);
  for (const XNode& r : data) data_roots.push_back(&r);
  // Every row once: the parts joined again equal the section in one part.
  EXPECT_EQ(JoinedParts(info_roots, false), WholeSection(false));
  EXPECT_EQ(JoinedParts(data_roots, true), WholeSection(true));
  for (const XNode& r : data) EXPECT_EQ(r.name, "ClientData");

  const std::vector<std::string> lines = JournalLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "InfoData successful!"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ClientData successful!"), lines.end());
}

// Sending the calls of the next clients ahead changes nothing of what a run writes: with a fixed
// clock, a run that sends none ahead and one that does give the same package, member by member
// and byte by byte, and the same journal lines, for passes cut into many parts in the middle of
// containers and for a run in one part.
TEST_F(ExportRunTest, CallsAheadWriteTheSamePackageAndJournal) {
  PostgresCluster::Shared().LoadSampleData("VASTRON5", 250, 7);
  const DateTime local = DateTime::FromFields({2012, 6, 14, 3, 46, 48, 123});
  const DateTime server = DateTime::FromFields({2012, 6, 14, 3, 46, 47});
  struct Case {
    int32_t source_data;
    int32_t cut_size;
  } cases[] = {{0, 4000}, {4, 2500}, {0, 1 << 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE("SourceData " + std::to_string(c.source_data) + ", cut size " +
                 std::to_string(c.cut_size));
    std::vector<Member> packages[2];
    std::vector<std::string> journals[2];
    for (int ahead : {0, 1}) {
      TsrvHalvexExport_Out& s = *service_;
      s.FixClock(local, server);
      ExportSettings settings = s.settings();
      settings.source_data = c.source_data;
      settings.extended_logs = true;
      journal_->SetExtendedLogs(true);
      settings.max_part_size = AcceptedPartSize(c.cut_size);
      s.UseSettings(settings);
      s.SetClientLookAhead(ahead == 0 ? 0 : kClientLookAhead);
      s.RestartRowTick(0);  // the shared row counter goes on from run to run: both start alike
      const size_t lines_before = JournalLines().size();
      s.ProcessExport();
      packages[ahead] = Package();
      std::vector<std::string> lines = JournalLines();
      journals[ahead].assign(lines.begin() + static_cast<long>(lines_before), lines.end());
      std::filesystem::remove(s.settings().sharing_folder + s.last_package_name());
      std::filesystem::remove(s.settings().work_folder + "Back/" + s.last_package_name());
    }
    ASSERT_GT(packages[0].size(), 4u);
    ASSERT_EQ(packages[0].size(), packages[1].size());
    for (size_t i = 0; i < packages[0].size(); ++i) {
      EXPECT_EQ(packages[0][i].name, packages[1][i].name);
      EXPECT_TRUE(packages[0][i].bytes == packages[1][i].bytes) << packages[0][i].name;
    }
    EXPECT_EQ(journals[0], journals[1]);
    if (c.cut_size < 10000) {
      EXPECT_GT(packages[0].size(), 10u) << "few parts: the cut size is too big";
    }
  }
}

// A run asks the server for many clients' calls at a time, and for the card-level calls of many
// clients' cards: over a few hundred clients it waits for the server far fewer times than there
// are clients (each wait wakes the program and the server in turn; the server's work for a
// client costs as much again when it comes in several round trips).
TEST_F(ExportRunTest, ARunWaitsForTheServerFarFewerTimesThanThereAreClients) {
  const PostgresCluster& cluster = PostgresCluster::Shared();
  cluster.LoadSampleData("VASTRON5", 800, 5);
  const int clients =
      std::stoi(cluster.QueryValue("SELECT count(*) FROM vastron5.halvex_client WHERE source < 3"));
  WireRelay relay(cluster.port());
  WriteFileBytes(dir_.File("relayed.conf"),
                 "[RELAYED]\nhost=127.0.0.1\nport=" + std::to_string(relay.port()) +
                     "\ndbname=" + cluster.database() + "\n");
  setenv("HALVEX_PG_HOMES", dir_.File("relayed.conf").c_str(), 1);
  ExportSettings settings = service_->settings();
  settings.server_name = "RELAYED";
  settings.client_home = 1;
  settings.max_part_size = AcceptedPartSize(1 << 30);  // one part: the clients' round trips
  service_->UseSettings(settings);
  service_->ProcessExport();
  unsetenv("HALVEX_PG_HOMES");
  const std::vector<std::string> lines = JournalLines();
  ASSERT_NE(std::find(lines.begin(), lines.end(), "ClientData successful!"), lines.end());
  ASSERT_GT(clients, 500);
  EXPECT_LT(relay.round_trips(), clients / 2) << clients << " clients";
}

// A failing procedure in a document section: its line, its partial part packed and listed as
// the section's last, and the run goes on to the next section and the delivery.
TEST_F(ExportRunTest, FailingSectionProcedureLetsTheRunGoOn) {
  struct Case {
    std::string member;
    std::string key;
    const char* line_start;
    const char* prefix;
  };
  // A Mervo client some way into the list.
  const std::string client = PostgresCluster::Shared().QueryValue(
      "SELECT min(cln_id) FROM vastron5.halvex_client WHERE source = 1 AND cln_id > 20");
  const Case cases[] = {
      {"p_get_pos_list", "*", "ERROR on GetInfoData (", "HalvexMervoClientInfo_"},
      {"p_get_trn_list", client, "ERROR on GetClientData (", "HalvexMervoClientData_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    Sql("DELETE FROM halvex_test_switch; INSERT INTO halvex_test_switch VALUES ('" + c.member +
        "', '" + c.key + "')");
    const size_t lines_before = JournalLines().size();
    service_->ProcessExport();
    std::vector<std::string> lines = JournalLines();
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(lines_before));
    size_t errors = 0;
    for (const std::string& l : lines) {
      errors += l.rfind(c.line_start, 0) == 0 &&
                l.find("HALVEX_EXPORT_OUT_PACK." + ToUpper(c.member)) != std::string::npos;
    }
    EXPECT_EQ(errors, 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ClientData successful!"), lines.end());

    const std::vector<Member> members = Package();
    ASSERT_FALSE(members.empty());
    EXPECT_EQ(members.back().name, "XmlOrderList.xml");
    const std::vector<XNode> parts = SectionParts(members, c.prefix);
    ASSERT_FALSE(parts.empty());
    // The part that the error ended is the section's last; the next section is there too.
    const XNode& last = parts.back();
    if (c.member == "p_get_pos_list") {
      EXPECT_NE(last.Child("POSes"), nullptr);
      EXPECT_FALSE(last.Child("POSes")->Has("DataTypeTotal"));
      EXPECT_EQ(last.Child("ADParams"), nullptr);
      EXPECT_FALSE(SectionParts(members, "HalvexMervoClientData_").empty());
    } else {
      const std::vector<const XNode*> clients = last.Children("Client");
      ASSERT_FALSE(clients.empty());
      EXPECT_EQ(clients.back()->Attr("ID"), client);
      EXPECT_FALSE(clients.back()->Child("TRNs")->Has("DataType"));
    }
  }
}

}  // namespace
}  // namespace halvex::testing
