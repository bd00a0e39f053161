// How much the HTTP intake service costs over the database itself.
//
// Rows are lost-card requests. The direct rate: one session of the database layer storing one
// row per transaction (start, execute, commit), as the service does under its lock. The
// service rate: the service in this process on a loopback port, with 1, 4 and 16 clients of
// our own each sending calls of 100 rows (compressed, encrypted). Both against the same
// private PostgreSQL, in the same run; the request table is emptied before each measure.
//
//   http_intake_bench [ROWS_PER_MEASURE]   (default 6000)
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/codepage.h"
#include "common/journal.h"
#include "common/registry_binary_string.h"
#include "common/settings.h"
#include "http_intake_service/halvex_mervo_server_controller.h"
#include "platform/database/session.h"
#include "platform/database/stored_proc.h"
#include "platform/registry/registry.h"
#include "platform/remote_call/client.h"
#include "tests/fixtures/postgres_cluster.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using namespace halvex;
namespace rc = halvex::platform::remote_call;
using Clock = std::chrono::steady_clock;

constexpr char kSchema[] = "vastron5";
constexpr char kKey[] = "bench-secure-key";
constexpr int kRowsPerCall = 100;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

void EmptyTable(const testing::PostgresCluster& cluster) {
  cluster.Execute(std::string("TRUNCATE ") + kSchema + ".halvex_lost_card_request");
}

double DirectRate(const testing::PostgresCluster& cluster, int rows, int first_id) {
  EmptyTable(cluster);
  platform::db::Session session;
  session.SetServer(cluster.service_name());
  session.SetUsername(cluster.user());
  session.SetPassword(cluster.password());
  session.SetAutoCommit(false);
  session.Connect();
  platform::db::StoredProc proc(&session);
  proc.SetStoredProcName("VASTRON5.HALVEX_EXPORT_OUT_PACK.P_SET_LOST_CARD_REQUEST");
  auto start = Clock::now();
  for (int i = 0; i < rows; ++i) {
    session.StartTransaction();
    if (!proc.Prepared()) proc.Prepare();
    proc.ParamByName("P_LOST_CARD_REQ_ID").SetAsInteger(first_id + i);
    proc.ParamByName("P_LOST_COMMENT").SetAsString("lost in tram");
    proc.ParamByName("P_CLIENT_ID").SetAsInteger(5000 + i);
    proc.ParamByName("P_CLIENT_TYPE").SetAsInteger(2);
    proc.ParamByName("P_CARD_NUMBER").SetAsString(std::to_string(100000000000LL + i));
    proc.ParamByName("P_DATE_CREATE").SetAsString("05.03.2024 10:15:00");
    proc.ParamByName("P_SEND_STATE").SetAsInteger(1);
    proc.Execute();
    session.Commit();
  }
  double rate = rows / Seconds(start);
  session.Disconnect();
  return rate;
}

rc::Record CallParams(int first_id) {
  rc::DataSet data;
  for (const char* name : {"RequestID", "ClientID", "ClientType"})
    data.AddField({name, "I", 0, false});
  for (const char* name : {"CardNumber", "Comment", "DateCreate"})
    data.AddField({name, "S", 0, false});
  for (int i = 0; i < kRowsPerCall; ++i) {
    data.AddRow({rc::Value::Integer(first_id + i), rc::Value::Integer(5000 + i),
                 rc::Value::Integer(2), rc::Value::Text(std::to_string(100000000000LL + i)),
                 rc::Value::Text("lost in tram"), rc::Value::Text("05.03.2024 10:15:00")});
  }
  rc::Record params;
  params.Set("data", rc::Value::FromDataSet(std::move(data)));
  return params;
}

double ServiceRate(const testing::PostgresCluster& cluster, uint16_t port, int clients, int rows,
                   int first_id) {
  EmptyTable(cluster);
  const int calls_per_client = std::max(1, rows / kRowsPerCall / clients);
  // Requests are built before the clock starts: the web side has them ready too.
  std::vector<std::vector<rc::Record>> requests(clients);
  for (int c = 0; c < clients; ++c) {
    for (int k = 0; k < calls_per_client; ++k) {
      requests[c].push_back(CallParams(first_id + (c * calls_per_client + k) * kRowsPerCall));
    }
  }
  std::vector<std::unique_ptr<rc::Client>> peers;
  for (int c = 0; c < clients; ++c) {
    rc::ClientOptions options;
    options.port = port;
    options.secure_key = kKey;
    options.compress = true;
    peers.push_back(std::make_unique<rc::Client>(options));
    peers.back()->Call("ReceiveLostCardRequest", CallParams(-1 - c * kRowsPerCall));  // key set-up
  }
  EmptyTable(cluster);
  std::vector<std::thread> threads;
  std::vector<int> stored(clients, 0);
  auto start = Clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      for (rc::Record& params : requests[c]) {
        rc::Value answer = peers[c]->Call("ReceiveLostCardRequest", std::move(params));
        stored[c] += static_cast<int>(answer.AsArray().size());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  double seconds = Seconds(start);
  int total = 0;
  for (int n : stored) total += n;
  if (total != clients * calls_per_client * kRowsPerCall) {
    std::fprintf(stderr, "only %d rows stored\n", total);
    std::exit(1);
  }
  return total / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 6000;
  const testing::PostgresCluster& cluster = testing::PostgresCluster::Shared();
  cluster.LoadPackage(kSchema);

  testing::TempDir dir;
  const std::string registry_path = dir.File("registry.db");
  setenv("HALVEX_REGISTRY", registry_path.c_str(), 1);
  const uint16_t port = static_cast<uint16_t>(testing::FreeLoopbackPort());
  {
    platform::Registry registry(registry_path, platform::RegAccess::kFull);
    registry.OpenKey(SettingsKey, true);
    registry.WriteString(kServerName, cluster.service_name());
    registry.WriteString(kFolderIn, dir.File("journal"));
    registry.WriteInteger(kHTTPMervoServerPort, port);
    registry.WriteString(kDBUserName, cluster.user());
    WriteAccountValue(registry, kDBPassword, cluster.password());
    WriteAccountValue(registry, kSecureKey, kKey);
  }

  boost::asio::io_context main_loop;
  auto work = boost::asio::make_work_guard(main_loop);
  std::thread main_thread([&] { main_loop.run(); });
  Journal journal(kHttpIntakeJournal, nullptr, dir.path() + "/");
  THalvexMervoServerController controller(journal, main_loop);
  bool started = false;
  controller.ServiceStart(started);

  std::printf("rows per measure: %d, %d rows per call\n", rows, kRowsPerCall);
  const double direct = DirectRate(cluster, rows, 1);
  std::printf("%-34s %10.0f rows/s\n", "direct (database layer)", direct);
  int first_id = 1000000;
  for (int clients : {1, 4, 16}) {
    const double rate = ServiceRate(cluster, port, clients, rows, first_id);
    first_id += 1000000;
    char label[64];
    std::snprintf(label, sizeof(label), "service, %d client%s", clients, clients == 1 ? "" : "s");
    std::printf("%-34s %10.0f rows/s  %.2f of direct\n", label, rate, rate / direct);
  }
  const double direct_again = DirectRate(cluster, rows, 1);
  std::printf("%-34s %10.0f rows/s\n", "direct again", direct_again);

  bool stopped = false;
  controller.ServiceStop(stopped);
  work.reset();
  main_loop.stop();
  main_thread.join();
  return 0;
}
