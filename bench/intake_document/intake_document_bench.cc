// What a large intake document costs when its records are stored in one transaction (all or
// none), against the same records each committed by itself.
//
// The document: RECORDS records, a quarter each of client states, transaction confirmations,
// DR requests and point-of-sale price confirmations, on a private PostgreSQL with the
// reference package. The one transaction: RequestData as the intake server runs it. The
// reference: the same containers with every procedure call committed by itself (automatic
// commit, no transaction around the document). Each round measures both; the tables are
// emptied before each measure. While a document is stored, the locks its session holds are
// sampled from pg_locks. Printed: the seconds of each (medians), their ratio, and the most
// locks the session held at once.
//
//   intake_document_bench [RECORDS [ROUNDS]]   (defaults 10000 and 5)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/stats.h"
#include "intake_com_server/intake_document.h"
#include "intake_com_server/intake_document_xml.h"
#include "intake_com_server/request_data.h"
#include "intake_com_server/session_intake_database.h"
#include "platform/database/query.h"
#include "platform/database/session.h"
#include "tests/fixtures/postgres_cluster.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using namespace halvex;
using Clock = std::chrono::steady_clock;

constexpr char kSchema[] = "vastron5";

class BenchObject : public intake::IntakeObject {
 public:
  BenchObject(const testing::PostgresCluster& cluster, std::string folder)
      : folder_(std::move(folder)) {
    session_.SetServer(cluster.service_name());
    session_.SetUsername(cluster.user());
    session_.SetPassword(cluster.password());
  }
  void Connect() override { session_.Connect(); }
  void Disconnect() override { session_.Disconnect(); }
  void WriteLog(const std::string& text, bool enabled) override {
    if (enabled && text.rfind("ERROR", 0) == 0) std::fprintf(stderr, "%s\n", text.c_str());
  }
  intake::IntakeDatabase& database() override { return database_; }
  int mervo_in_files() const override { return 0; }
  const std::string& xml_copy_prefix() const override { return folder_; }
  bool extended_logs() const override { return false; }
  std::string stored_documents_folder() const override { return folder_; }

  platform::db::Session session_;
  std::string shema_ = "VASTRON5";
  std::string folder_;
  intake::SessionIntakeDatabase database_{session_, shema_};
};

std::string Document(int records, int round) {
  const int quarter = records / 4;
  std::string clients = "<ClientList>", trns = "<TRNs><TrnGroup Type=\"2\">", drs = "<DRReqs>",
              prices = "<POSPrices>";
  for (int i = 0; i < quarter; ++i) {
    const std::string n = std::to_string(i);
    clients += "<Client><EmitentID>15</EmitentID><FilialNum>1</FilialNum><ID>" + n +
               "</ID><Type>2</Type><Before_State>1</Before_State><After_State>2</After_State>"
               "</Client>";
    trns += "<Trn>G-" + std::to_string(round) + "-" + n + "</Trn>";
    drs += "<DR DR_Request_ID=\"" + n + "\" Client_ID=\"5\" Client_Type=\"2\" Card_Number=\"" + n +
           "\" Service_ID=\"3\" Amount=\"1,5\" Date_of=\"01.01.2012\"/>";
    prices += "<P POS_Number=\"" + n + "\" ServiceID=\"3\" TrmNumber=\"2\" PosPriceStatus=\"1\"/>";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<WebExportDocument>" + clients +
         "</ClientList>" + trns + "</TrnGroup></TRNs>" + drs + "</DRReqs>" + prices +
         "</POSPrices><!-- round " + std::to_string(round) + " --></WebExportDocument>";
}

void EmptyTables(const testing::PostgresCluster& cluster) {
  cluster.Execute(std::string("TRUNCATE ") + kSchema + ".halvex_client_state_change, " + kSchema +
                  ".halvex_trn_confirm, " + kSchema + ".halvex_web_dr_request, " + kSchema +
                  ".halvex_pos_price_confirm");
}

// Samples the locks of the sessions of the account (other than the sampler's) while alive.
class LockSampler {
 public:
  explicit LockSampler(const testing::PostgresCluster& cluster) : cluster_(cluster) {
    thread_ = std::thread([this] {
      while (!stop_) {
        const int held = std::atoi(
            cluster_
                .QueryValue("SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a USING (pid) "
                            "WHERE a.usename = '" +
                            cluster_.user() + "' AND a.pid <> pg_backend_pid()")
                .c_str());
        if (held > most_) most_ = held;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  int Stop() {
    stop_ = true;
    thread_.join();
    return most_;
  }

 private:
  const testing::PostgresCluster& cluster_;
  std::atomic<bool> stop_ = false;
  std::atomic<int> most_ = 0;
  std::thread thread_;
};

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const testing::PostgresCluster& cluster = testing::PostgresCluster::Shared();
  if (!cluster.LoadPackage(kSchema)) {
    std::fprintf(stderr, "no package scripts\n");
    return 1;
  }
  testing::TempDir dir;
  std::vector<double> whole, each, ratios;
  int whole_locks = 0, each_locks = 0;
  for (int round = 0; round < rounds; ++round) {
    const std::string document = Document(records, round);
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(document.data()),
                                         document.size());
    EmptyTables(cluster);
    {
      BenchObject object(cluster, dir.path() + "/");
      LockSampler sampler(cluster);
      const Clock::time_point start = Clock::now();
      if (intake::RequestData(object, bytes) != rdrOk) return 1;
      whole.push_back(Seconds(start));
      whole_locks = std::max(whole_locks, sampler.Stop());
    }
    EmptyTables(cluster);
    {
      BenchObject object(cluster, dir.path() + "/");
      object.Connect();
      const std::unique_ptr<intake::IntakeDocumentXml> xml = intake::IntakeDocumentXml::Load(bytes);
      LockSampler sampler(cluster);
      const Clock::time_point start = Clock::now();
      intake::IntakeDocument(*xml, object);
      object.Disconnect();
      each.push_back(Seconds(start));
      each_locks = std::max(each_locks, sampler.Stop());
    }
    ratios.push_back(whole.back() / each.back());
  }
  std::printf("intake document of %d records, %d rounds\n", records, rounds);
  std::printf("  one transaction:        %s s, at most %d locks held at once\n",
              bench::Describe(bench::Summarize(whole), "%.3f").c_str(), whole_locks);
  std::printf("  each record by itself:  %s s, at most %d locks held at once\n",
              bench::Describe(bench::Summarize(each), "%.3f").c_str(), each_locks);
  std::printf("  one transaction / each by itself: %s\n",
              bench::Describe(bench::Summarize(ratios)).c_str());
  return 0;
}
