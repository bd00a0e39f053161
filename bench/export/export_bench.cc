// The export run against what an administrator could script instead, at N and 4N clients of
// sample data on a private PostgreSQL.
//
// The export, measured twice: as deployed, the service program HalvexExport_Out started by
// halvex-sc as scripts/demo starts it (its settings in a registry store, its environment from a
// service environment file, the database reached over TCP with the account's password through a
// libpq service file, delivery into the exchange folder), the run lasting from its journal's
// first line of the run to the package's arrival in the exchange folder (deployed_export.h);
// and in this process, one run of the service object (all four sections, the package, folder
// delivery) on a connection to the server's Unix socket that stays open from run to run.
// The reference: psql's \copy of the same rows of the same package cursors, read by one
// statement that calls the package's procedures per client on the server (reference_rows.sql),
// deflated at level 6 and encrypted with the archive password while they are copied: the rows
// piped into this process, which packs them as they come, and piped into Info-ZIP's zip; the
// faster of the two is the round's reference. Each round measures the four at N and at 4N, in
// an order that turns from round to round; printed are the medians of the per-round ratios
// with their spread, the growth time(4N) / time(N) and the peak resident memory of the runs.
// The goals hold for the deployed run; the run in this process is printed beside it to show
// where the time goes.
//
//   export_bench [--clients N] [--rounds R] [--extended-logs]
//
// N defaults to 2000 (the figures of the goals are taken at 2000 and 8000 clients), R to 11:
// single rounds of a shared machine vary by a third, and the goals are judged by the medians.
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/export/deployed_export.h"
#include "bench/export/process_figures.h"
#include "bench/stats.h"
#include "common/halvex_crypto.h"
#include "common/journal.h"
#include "common/journal_program.h"
#include "common/registry_binary_string.h"
#include "common/settings.h"
#include "common/zip_crypto.h"
#include "common/zip_reader.h"
#include "common/zip_writer.h"
#include "export_service/export_service.h"
#include "platform/registry/registry.h"
#include "tests/fixtures/postgres_cluster.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The sessions of the run in this process reach the server by its Unix socket (the deployed
// service's by TCP).
constexpr char kInProcessSessions[] = "client_addr IS NULL";

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Peak resident memory since the last ResetPeakMemory, in MB (VmHWM).
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
double PeakMemoryMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
         u.ru_stime.tv_usec / 1e6;
}

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

// One data set: its package schema and the benchmark's schema beside it.
struct DataSet {
  int clients;
  std::string schema;        // as the Shema setting has it
  std::string bench_schema;  // lower case
};

struct RunFigures {
  double seconds = 0;
  double cpu = 0;         // of this process: building, packing, reading results
  double server_cpu = 0;  // of the server process that served the run's session
  double peak_mb = 0;
  double xml_mb = 0;
  int parts = 0;
};

struct ReferenceFigures {
  double seconds = 0;
  double server_cpu = 0;  // of the server process that served psql's session
  double copied_mb = 0, deflated_mb = 0;
  uint32_t crc = 0;  // of the rows copied
};

class Bench {
 public:
  Bench(const testing::TempDir& dir, bool extended_logs)
      : dir_(dir),
        cluster_(testing::PostgresCluster::Shared()),
        journal_(kExportServiceJournal, nullptr, dir.path() + "/program/") {
    fs::create_directories(dir.File("program"));
    fs::create_directories(dir.File("work"));
    fs::create_directories(dir.File("sharing"));
    setenv("HALVEX_REGISTRY", dir.File("registry.db").c_str(), 1);
    {
      platform::Registry registry(platform::RegAccess::kFull);
      if (!registry.OpenKey(SettingsKey, true)) throw std::runtime_error("no settings key");
      registry.WriteString(kServerName, cluster_.service_name());
      registry.WriteString(kShema, "VASTRON5");
      registry.WriteString(kDBUserName, cluster_.user());
      WriteAccountValue(registry, kDBPassword, cluster_.password());
      registry.WriteString(kFolderExport, dir.File("work"));
      registry.WriteString(kFolderSharing, dir.File("sharing"));
      registry.WriteString(kFolderOut, dir.File("journal"));
      registry.WriteInteger(kSourceData, 0);
      registry.WriteInteger(kTypeChange, 0);
      registry.WriteInteger(kMervoExtendedLogs, extended_logs ? 1 : 0);
    }
    service_ =
        std::make_unique<TsrvHalvexExport_Out>(journal_, io_, dir.File("program/HalvexExport_Out"));
    service_->ServiceCreate();
    service_->ReadSettings();  // reads the settings and opens the journal, as the service does
    if (!journal_.IsOpen()) throw std::runtime_error("the journal did not open");
  }

  void Load(const DataSet& data) {
    if (!cluster_.LoadPackage(data.schema)) throw std::runtime_error("no scripts/load-package");
    cluster_.LoadSampleData(data.schema, data.clients, 1);
    std::ifstream file(std::string(HALVEX_SOURCE_DIR) + "/bench/export/reference_rows.sql");
    std::string sql((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (sql.empty()) throw std::runtime_error("bench/export/reference_rows.sql is missing");
    sql = Replace(Replace(sql, "@S", data.schema), "@B", data.bench_schema);
    cluster_.Execute(sql);
    cluster_.Execute("GRANT USAGE ON SCHEMA " + data.bench_schema + " TO " + cluster_.user());
    cluster_.Execute("GRANT EXECUTE ON ALL FUNCTIONS IN SCHEMA " + data.bench_schema + " TO " +
                     cluster_.user());
  }

  // Settled tables, as in a database that has been running: the first read of freshly written
  // rows otherwise pays for their hint bits and races the autovacuum.
  void Settle() { cluster_.Execute("VACUUM (ANALYZE, FREEZE)"); }

  RunFigures Export(const DataSet& data) {
    ExportSettings settings = service_->settings();
    settings.schema = data.schema;
    service_->UseSettings(settings);
    const std::map<int, double> server0 = bench::ServerCpu(cluster_, kInProcessSessions);
    ResetPeakMemory();
    const double cpu0 = ProcessCpuSeconds();
    const Clock::time_point start = Clock::now();
    service_->ProcessExport();
    RunFigures r;
    r.seconds = Seconds(start, Clock::now());
    r.cpu = ProcessCpuSeconds() - cpu0;
    for (const auto& [pid, seconds] : bench::ServerCpu(cluster_, kInProcessSessions)) {
      auto before = server0.find(pid);
      r.server_cpu += seconds - (before == server0.end() ? 0 : before->second);
    }
    r.peak_mb = PeakMemoryMb();
    const std::string package = dir_.File("sharing/") + service_->last_package_name();
    if (!fs::exists(package)) throw std::runtime_error("the run delivered no package");
    ZipReader zip(package);
    ZipEntry entry;
    while (zip.Next(&entry)) {
      std::string part;
      zip.Extract(ArchivePassword(service_->settings().mail_marker),
                  [&](std::string_view bytes) { part.append(bytes); });
      r.xml_mb += part.size() / 1e6;
      ++r.parts;
    }
    fs::remove(package);
    fs::remove(dir_.File("work/Back/") + service_->last_package_name());
    return r;
  }

  // psql's \copy of the rows of reference_rows.sql to its standard output.
  std::string CopyCommand(const DataSet& data) const {
    char start_text[32];
    const DateTimeFields f = service_->settings().trn_date.Fields();
    std::snprintf(start_text, sizeof(start_text), "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month,
                  f.day, f.hour, f.minute, f.second);
    std::string prices = Replace(service_->settings().prices, "'", "''");
    const std::string copy = "\\copy (SELECT * FROM " + data.bench_schema + ".export_rows(" +
                             std::to_string(service_->settings().client_type) + ", '" + start_text +
                             "', '" + prices + "')) TO STDOUT";
    return "psql -X -q -v ON_ERROR_STOP=1 " + ShellQuote(cluster_.conninfo()) + " -c " +
           ShellQuote(copy);
  }

  // The reference: psql's \copy of the rows to its standard output, read through a pipe by this
  // process, which deflates them at level 6, encrypts them with the archive password and writes
  // them to a file as they come, while psql and the server go on copying.
  ReferenceFigures Reference(const DataSet& data) {
    const std::string out = dir_.File("reference.packed");
    ReferenceFigures r;
    if (server_main_ == 0) server_main_ = bench::ServerMainPid(cluster_);
    const double ended0 = bench::EndedChildrenCpuSeconds(server_main_);
    const Clock::time_point t0 = Clock::now();
    FILE* rows = popen(CopyCommand(data).c_str(), "r");
    if (rows == nullptr) throw std::runtime_error("cannot start psql");
    std::unique_ptr<FILE, int (*)(FILE*)> packed_file(std::fopen(out.c_str(), "wb"), std::fclose);
    if (!packed_file) throw std::runtime_error("cannot write " + out);
    // A member's data as a packer writes it when it cannot read ahead for the CRC (the check
    // byte then comes from the time): the encryption header, then the deflated bytes encrypted.
    ZipCrypto crypto(ArchivePassword(service_->settings().mail_marker));
    std::string header = crypto.EncryptHeader(0x12340000u);
    std::fwrite(header.data(), 1, header.size(), packed_file.get());
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("deflate failed");
    }
    std::vector<char> in(1 << 16), packed(1 << 16);
    uLong crc = crc32(0, nullptr, 0);
    size_t copied = 0, packed_size = header.size();
    for (bool end = false; !end;) {
      const size_t got = std::fread(in.data(), 1, in.size(), rows);
      end = got < in.size();
      copied += got;
      crc = crc32(crc, reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(got));
      z.next_in = reinterpret_cast<Bytef*>(in.data());
      z.avail_in = static_cast<uInt>(got);
      do {
        z.next_out = reinterpret_cast<Bytef*>(packed.data());
        z.avail_out = static_cast<uInt>(packed.size());
        deflate(&z, end ? Z_FINISH : Z_NO_FLUSH);
        const size_t n = packed.size() - z.avail_out;
        crypto.Encrypt(packed.data(), n);
        std::fwrite(packed.data(), 1, n, packed_file.get());
        packed_size += n;
      } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    const int status = pclose(rows);
    packed_file.reset();
    r.seconds = Seconds(t0, Clock::now());
    if (status != 0) throw std::runtime_error("psql \\copy failed");
    // psql's session counts once its server process has ended and been reaped.
    for (int i = 0; i < 100 && bench::EndedChildrenCpuSeconds(server_main_) == ended0; ++i) {
      usleep(10000);
    }
    usleep(20000);
    r.server_cpu = bench::EndedChildrenCpuSeconds(server_main_) - ended0;
    r.copied_mb = copied / 1e6;
    r.deflated_mb = packed_size / 1e6;
    r.crc = static_cast<uint32_t>(crc);
    fs::remove(out);
    return r;
  }

  // What an administrator could run instead, with the programs of the system's distribution:
  // psql's \copy into Info-ZIP's zip at level 6 with the archive password, in one pipe.
  double InfoZipPipeline(const DataSet& data) {
    const std::string out = dir_.File("reference.zip");
    const std::string command =
        "bash -o pipefail -c " +
        ShellQuote(CopyCommand(data) + " | zip -q -6 -P " +
                   ShellQuote(ArchivePassword(service_->settings().mail_marker)) + " " +
                   ShellQuote(out) + " -");
    const Clock::time_point t0 = Clock::now();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("psql | zip failed");
    const double seconds = Seconds(t0, Clock::now());
    fs::remove(out);
    return seconds;
  }

 private:
  const testing::TempDir& dir_;
  const testing::PostgresCluster& cluster_;
  Journal journal_;
  boost::asio::io_context io_;
  std::unique_ptr<TsrvHalvexExport_Out> service_;
  int server_main_ = 0;
};

}  // namespace
}  // namespace halvex

int main(int argc, char** argv) {
  using namespace halvex;
  int clients = 2000;
  int rounds = 11;
  bool extended_logs = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--clients") == 0 && i + 1 < argc) {
      clients = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--extended-logs") == 0) {
      extended_logs = true;
    } else {
      std::fprintf(stderr, "usage: %s [--clients N] [--rounds R] [--extended-logs]\n", argv[0]);
      return 2;
    }
  }
  try {
    testing::TempDir dir;
    Bench bench(dir, extended_logs);
    fs::create_directories(dir.File("service"));
    bench::DeployedExport deployed(dir.File("service"), testing::PostgresCluster::Shared(),
                                   extended_logs);
    const DataSet sets[2] = {{clients, "BENCH_N", "bench_n_reference"},
                             {4 * clients, "BENCH_4N", "bench_4n_reference"}};
    for (const DataSet& data : sets) {
      std::printf("loading %d sample clients into %s...\n", data.clients, data.schema.c_str());
      std::fflush(stdout);
      bench.Load(data);
    }
    bench.Settle();
    // One unmeasured pass of each, so that caches and the connection are warm for all alike.
    for (const DataSet& data : sets) {
      deployed.Export(data.schema);
      bench.Export(data);
      bench.Reference(data);
      bench.InfoZipPipeline(data);
    }

    // Per data set: the deployed run, the run in this process and the reference.
    struct Figures {
      std::vector<double> deployed, in_process, reference, deployed_ratio, in_process_ratio,
          deployed_peak, in_process_peak, deployed_server, reference_server;
    } f[2];
    std::vector<double> deployed_growth, in_process_growth;
    for (int round = 0; round < rounds; ++round) {
      for (int s = 0; s < 2; ++s) {
        const int k = (round + s) % 2;
        const DataSet& data = sets[k];
        bench::DeployedRun service;
        RunFigures run;
        ReferenceFigures ref;
        double info_zip = 0;
        // The four in an order that turns from round to round.
        for (int step = 0; step < 4; ++step) {
          switch ((round + s + step) % 4) {
            case 0:
              service = deployed.Export(data.schema);
              break;
            case 1:
              run = bench.Export(data);
              break;
            case 2:
              ref = bench.Reference(data);
              break;
            default:
              info_zip = bench.InfoZipPipeline(data);
          }
        }
        // The reference is the faster of the two ways of the round.
        const double reference = std::min(ref.seconds, info_zip);
        f[k].deployed.push_back(service.seconds);
        f[k].in_process.push_back(run.seconds);
        f[k].reference.push_back(reference);
        f[k].deployed_ratio.push_back(service.seconds / reference);
        f[k].in_process_ratio.push_back(run.seconds / reference);
        f[k].deployed_peak.push_back(service.peak_mb);
        f[k].deployed_server.push_back(service.server_cpu);
        f[k].reference_server.push_back(ref.server_cpu);
        f[k].in_process_peak.push_back(run.peak_mb);
        std::printf(
            "round %d, %d clients: deployed %.2f s (client lists %.2f, InfoData %.2f, ClientData "
            "%.2f, package and delivery %.2f; cpu %.2f s, server cpu %.2f s, peak %.1f MB; "
            "%.1f MB of XML in %d parts); in process %.2f s (cpu %.2f s, server cpu %.2f s, peak "
            "%.1f MB); "
            "reference %.2f s (psql \\copy of %.1f MB into deflate and encryption here %.2f s, "
            "server cpu %.2f s; into Info-ZIP %.2f s); ratio %.2f (in process %.2f); server cpu "
            "per client: deployed %.0f us, reference %.0f us\n",
            round + 1, data.clients, service.seconds, service.client_list, service.info_data,
            service.client_data, service.delivery, service.cpu, service.server_cpu, service.peak_mb,
            service.xml_mb, service.parts, run.seconds, run.cpu, run.server_cpu, run.peak_mb,
            reference, ref.copied_mb, ref.seconds, ref.server_cpu, info_zip,
            service.seconds / reference, run.seconds / reference,
            1e6 * service.server_cpu / data.clients, 1e6 * ref.server_cpu / data.clients);
        std::fflush(stdout);
      }
      deployed_growth.push_back(f[1].deployed.back() / f[0].deployed.back());
      in_process_growth.push_back(f[1].in_process.back() / f[0].in_process.back());
    }
    std::printf(
        "\nexport run against psql \\copy of the package cursors deflated at level 6 with the "
        "archive password, as the rows come%s\n",
        extended_logs ? " (extended logs on)" : "");
    for (int k = 0; k < 2; ++k) {
      const bench::Spread r = bench::Summarize(f[k].deployed_ratio);
      std::printf(
          "  %6d clients: deployed %.2f s, in process %.2f s, reference %.2f s (medians); "
          "deployed / reference %s -- goal at most 2.0: %s; in process / reference %.2f\n",
          sets[k].clients, bench::Summarize(f[k].deployed).median,
          bench::Summarize(f[k].in_process).median, bench::Summarize(f[k].reference).median,
          bench::Describe(r).c_str(), bench::Verdict(r.median, 2.0),
          bench::Summarize(f[k].in_process_ratio).median);
    }
    for (int k = 0; k < 2; ++k) {
      const double deployed_server = bench::Summarize(f[k].deployed_server).median;
      const double reference_server = bench::Summarize(f[k].reference_server).median;
      std::printf(
          "  %6d clients: server cpu per client (medians): deployed %.0f us, reference %.0f us "
          "(%.2f times)\n",
          sets[k].clients, 1e6 * deployed_server / sets[k].clients,
          1e6 * reference_server / sets[k].clients,
          reference_server > 0 ? deployed_server / reference_server : 0.0);
    }
    const bench::Spread g = bench::Summarize(deployed_growth);
    std::printf(
        "  growth time(4N) / time(N), deployed: %s -- goal at most 4.4: %s; in process %.2f\n",
        bench::Describe(g).c_str(), bench::Verdict(g.median, 4.4),
        bench::Summarize(in_process_growth).median);
    std::printf(
        "  peak resident memory: deployed %.1f MB at N, %.1f MB at 4N; in process %.1f MB at N, "
        "%.1f MB at 4N (highest of the rounds)\n",
        bench::Summarize(f[0].deployed_peak).high, bench::Summarize(f[1].deployed_peak).high,
        bench::Summarize(f[0].in_process_peak).high, bench::Summarize(f[1].in_process_peak).high);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "export_bench: %s\n", e.what());
    return 1;
  }
}
