// How much the HTTP intake service costs over the database itself.
//
// Rows are lost-card requests. The direct rate: one session of the database layer storing one
// row per transaction (start, execute, commit), as the service does under its lock. The
// service rate: the service in this process on a loopback port, with 1, 4 and 16 clients of
// our own each sending calls of 100 rows (compressed, encrypted). Both against the same
// private PostgreSQL, in the same run; the request table is emptied before each measure.
//
//   http_intake_bench [ROWS_PER_MEASURE [ROUNDS]]   (defaults 1600 and 3)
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

// Seconds to store `rows` rows directly, one transaction per row; with `connect_per_call` the
// session is connected anew for every 100 rows, as the service connects once per call.
double DirectSeconds(const testing::PostgresCluster& cluster, int rows, int first_id,
                     bool connect_per_call) {
  EmptyTable(cluster);
  platform::db::Session session;
  session.SetServer(cluster.service_name());
  session.SetUsername(cluster.user());
  session.SetPassword(cluster.password());
  session.SetAutoCommit(false);
  platform::db::StoredProc proc(&session);
  proc.SetStoredProcName("VASTRON5.HALVEX_EXPORT_OUT_PACK.P_SET_LOST_CARD_REQUEST");
  auto start = Clock::now();
  session.Connect();
  for (int i = 0; i < rows; ++i) {
    if (connect_per_call && i > 0 && i % kRowsPerCall == 0) {
      session.Disconnect();
      session.Connect();
    }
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
  session.Disconnect();
  return Seconds(start);
}

rc::Record CallParams(int first_id, int rows) {
  rc::DataSet data;
  for (const char* name : {"RequestID", "ClientID", "ClientType"}) {
    data.AddField({name, "I", 0, false});
  }
  for (const char* name : {"CardNumber", "Comment", "DateCreate"}) {
    data.AddField({name, "S", 0, false});
  }
  for (int i = 0; i < rows; ++i) {
    data.AddRow({rc::Value::Integer(first_id + i), rc::Value::Integer(5000 + i),
                 rc::Value::Integer(2), rc::Value::Text(std::to_string(100000000000LL + i)),
                 rc::Value::Text("lost in tram"), rc::Value::Text("05.03.2024 10:15:00")});
  }
  rc::Record params;
  params.Set("data", rc::Value::FromDataSet(std::move(data)));
  return params;
}

// Seconds for `clients` clients to store about `rows` rows in calls of 100; sets `stored`.
double ServiceSeconds(const testing::PostgresCluster& cluster, uint16_t port, int clients, int rows,
                      int first_id, int& stored_rows) {
  EmptyTable(cluster);
  const int calls_per_client = std::max(1, rows / kRowsPerCall / clients);
  // Requests are built and keys set up before the clock starts: the web side has them ready.
  std::vector<std::vector<rc::Record>> requests(clients);
  for (int c = 0; c < clients; ++c) {
    for (int k = 0; k < calls_per_client; ++k) {
      requests[c].push_back(
          CallParams(first_id + (c * calls_per_client + k) * kRowsPerCall, kRowsPerCall));
    }
  }
  std::vector<std::unique_ptr<rc::Client>> peers;
  for (int c = 0; c < clients; ++c) {
    rc::ClientOptions options;
    options.port = port;
    options.secure_key = kKey;
    options.compress = true;
    peers.push_back(std::make_unique<rc::Client>(options));
    peers.back()->Call("ReceiveLostCardRequest", CallParams(0, 0));
  }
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
  const double seconds = Seconds(start);
  stored_rows = 0;
  for (int n : stored) stored_rows += n;
  if (stored_rows != clients * calls_per_client * kRowsPerCall) {
    std::fprintf(stderr, "only %d rows stored\n", stored_rows);
    std::exit(1);
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1600;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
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

  // The measures take turns, round after round, so that a change of the machine's load
  // falls on all of them alike. Clients 0: direct; -1: direct, connecting per 100 rows.
  const int kinds[] = {0, -1, 1, 4, 16};
  constexpr int kKinds = 5;
  double seconds[kKinds] = {};
  long rows_done[kKinds] = {};
  int first_id = 1;
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < kKinds; ++k) {
      if (kinds[k] <= 0) {
        seconds[k] += DirectSeconds(cluster, rows, first_id, kinds[k] < 0);
        rows_done[k] += rows;
      } else {
        int stored = 0;
        seconds[k] += ServiceSeconds(cluster, port, kinds[k], rows, first_id, stored);
        rows_done[k] += stored;
      }
      first_id += 1000000;
    }
  }
  std::printf("%d rounds of %d rows per measure, %d rows per call\n", rounds, rows, kRowsPerCall);
  const double direct = rows_done[0] / seconds[0];
  for (int k = 0; k < kKinds; ++k) {
    const double rate = rows_done[k] / seconds[k];
    char label[64];
    if (kinds[k] == 0) {
      std::snprintf(label, sizeof(label), "direct (database layer)");
    } else if (kinds[k] < 0) {
      std::snprintf(label, sizeof(label), "direct, connect per %d rows", kRowsPerCall);
    } else {
      std::snprintf(label, sizeof(label), "service, %d client%s", kinds[k],
                    kinds[k] == 1 ? "" : "s");
    }
    std::printf("%-30s %9.0f rows/s  %.2f of direct\n", label, rate, rate / direct);
  }

  bool stopped = false;
  controller.ServiceStop(stopped);
  work.reset();
  main_loop.stop();
  main_thread.join();
  return 0;
}
