// How many rows per second the HTTP intake service stores, against what the database commits
// when each row is one call of the same procedure in its own transaction.
//
// The reference: pgbench calling P_SET_LOST_CARD_REQUEST once per transaction, one round trip
// per row (one client, prepared statements), on the same private PostgreSQL. The service: the
// HTTP intake service in this process on a loopback port, with 1, 4 and 16 clients of our own
// each sending calls of 100 rows (compressed, encrypted). Each round measures every kind once;
// the request table is emptied before each measure. Printed: the rows per second of each kind
// (medians) and the service's rate over the reference's, as the median of the per-round ratios
// with their spread.
//
//   http_intake_bench [ROWS_PER_MEASURE [ROUNDS]]   (defaults 2000 and 5)
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/stats.h"
#include "common/journal.h"
#include "common/registry_binary_string.h"
#include "common/settings.h"
#include "http_intake_service/halvex_mervo_server_controller.h"
#include "platform/base/codepage.h"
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

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Rows per second that pgbench commits, one call of the procedure per transaction.
double ReferenceRate(const testing::PostgresCluster& cluster, const std::string& script, int rows) {
  EmptyTable(cluster);
  const std::string output = script + ".out";
  const std::string command = "pgbench -n -M prepared -c 1 -t " + std::to_string(rows) + " -f " +
                              ShellQuote(script) + " " + ShellQuote(cluster.conninfo()) + " > " +
                              ShellQuote(output) + " 2>&1";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "pgbench failed; its output is in %s\n", output.c_str());
    std::exit(1);
  }
  std::ifstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    // "tps = 1234.567890 (without initial connection time)"
    if (line.rfind("tps = ", 0) == 0) return std::atof(line.c_str() + 6);
  }
  std::fprintf(stderr, "no rate in pgbench's output %s\n", output.c_str());
  std::exit(1);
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
  const int rows = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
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
  // The same procedure with the same values as the service stores; the ids are new rows.
  const std::string script = dir.File("lost_card.sql");
  {
    std::ofstream out(script);
    out << "\\set id random(1, 1000000000)\n"
        << "SELECT * FROM " << kSchema
        << ".\"halvex_export_out_pack$p_set_lost_card_request\"(:id, 'lost in tram', 5000, 2, "
           "'100000000000', '05.03.2024 10:15:00', 1);\n";
  }

  boost::asio::io_context main_loop;
  auto work = boost::asio::make_work_guard(main_loop);
  std::thread main_thread([&] { main_loop.run(); });
  Journal journal(kHttpIntakeJournal, nullptr, dir.path() + "/");
  THalvexMervoServerController controller(journal, main_loop);
  bool started = false;
  controller.ServiceStart(started);

  // Kinds: 0 the reference; n > 0 the service with n clients.
  const int kinds[] = {0, 1, 4, 16};
  constexpr int kKinds = 4;
  std::vector<double> rates[kKinds];
  std::vector<double> ratios[kKinds];
  int first_id = 1;
  for (int round = 0; round < rounds; ++round) {
    double reference = 0;
    double rate[kKinds] = {};
    // Rounds alternate the order, so that neither side always follows the other.
    for (int i = 0; i < kKinds; ++i) {
      const int k = round % 2 == 0 ? i : kKinds - 1 - i;
      if (kinds[k] == 0) {
        rate[k] = ReferenceRate(cluster, script, rows);
        reference = rate[k];
      } else {
        int stored = 0;
        const double seconds = ServiceSeconds(cluster, port, kinds[k], rows, first_id, stored);
        rate[k] = stored / seconds;
      }
      first_id += 1000000;
    }
    for (int k = 0; k < kKinds; ++k) {
      rates[k].push_back(rate[k]);
      ratios[k].push_back(rate[k] / reference);
    }
    std::printf("round %d: pgbench %.0f rows/s; service %.0f (1 client), %.0f (4), %.0f (16)\n",
                round + 1, rate[0], rate[1], rate[2], rate[3]);
    std::fflush(stdout);
  }
  std::printf("\n%d rounds of %d rows per measure, %d rows per call\n", rounds, rows, kRowsPerCall);
  for (int k = 0; k < kKinds; ++k) {
    char label[64];
    if (kinds[k] == 0) {
      std::snprintf(label, sizeof(label), "single-row calls (pgbench)");
    } else {
      std::snprintf(label, sizeof(label), "service, %d client%s", kinds[k],
                    kinds[k] == 1 ? "" : "s");
    }
    std::printf("%-28s %8.0f rows/s", label, bench::Summarize(rates[k]).median);
    if (kinds[k] != 0) {
      const bench::Spread r = bench::Summarize(ratios[k]);
      std::printf("  of single-row calls: %s -- goal at least 0.90: %s", bench::Describe(r).c_str(),
                  bench::Verdict(r.median, 0.9, true));
    }
    std::printf("\n");
  }

  bool stopped = false;
  controller.ServiceStop(stopped);
  work.reset();
  main_loop.stop();
  main_thread.join();
  return 0;
}
