// Reads N rows of a wide table (20 columns of mixed types) through a stored procedure's cursor
// of the database layer, touching every value as text, and times psql copying the same rows to
// /dev/null. Each round measures both, in alternating order; printed are the median of the
// per-round ratios layer / copy with their spread (the goal: at most 1.2).
//
//   database_bench [--rows N] [--runs R] [--touch 0|1] [--server NAME --user U --password P]
//
// Without --server it starts a private PostgreSQL cluster (tests/fixtures) and fills it; with
// one it uses that service (the table goes into the schema "halvex_bench", replaced each run).
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/stats.h"
#include "platform/database/session.h"
#include "platform/database/stored_proc.h"
#include "tests/fixtures/postgres_cluster.h"

namespace {

using Clock = std::chrono::steady_clock;

// An option left out keeps the default here. An empty server is what makes main start the private
// cluster, so user and password count only together with --server.
struct Options {
  long rows = 1000000;
  int runs = 5;
  bool touch = true;  // --touch 0 only moves through the rows: the cost of fetching alone
  std::string server, user, password;
};

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// main puts the row count in place of @ROWS@ before this runs. Every value is computed from g, so
// equal row counts give equal tables. The NULLs fall at different steps: bonus in every fifth row,
// note in every fourth, closed in every third, so row 60 has all three empty while row 61 has
// none. The card of row 1 is 7919 padded on the left with 4s to 16 characters.
const char* kSetupSql = R"SQL(
DROP SCHEMA IF EXISTS halvex_bench CASCADE;
CREATE SCHEMA halvex_bench;
CREATE TABLE halvex_bench.wide (
  id bigint, client_id integer, client_type smallint, state integer, counter integer,
  amount numeric(18, 2), balance numeric(18, 6), price numeric(12, 4), bonus numeric(18, 2),
  ratio float8, weight float8, rate float8,
  name varchar(60), address text, card varchar(20), note text,
  created timestamp, changed timestamp, closed timestamp, birthday date);
INSERT INTO halvex_bench.wide
SELECT g, g % 100000, g % 6, g % 3, g,
       g * 1.25, g / 7.0, (g % 1000) / 3.0, CASE WHEN g % 5 = 0 THEN NULL ELSE g % 977 END,
       g / 3.0, sqrt(g), 1.0 / g,
       'Client name number ' || g, 'Street ' || (g % 500) || ', house ' || (g % 97) || ', flat ' || (g % 31),
       lpad((g::bigint * 7919)::text, 16, '4'), CASE WHEN g % 4 = 0 THEN NULL ELSE 'note ' || md5(g::text) END,
       timestamp '2012-06-14 15:46:48' + g * interval '1 minute',
       timestamp '2020-01-01' + g * interval '1 second',
       CASE WHEN g % 3 = 0 THEN NULL ELSE timestamp '2030-01-01' - g * interval '1 second' END,
       date '1960-01-01' + (g % 15000)
FROM generate_series(1, @ROWS@) AS g;
ANALYZE halvex_bench.wide;
CREATE FUNCTION halvex_bench."bench_pack$p_get_rows"(OUT p_dataset refcursor)
LANGUAGE plpgsql AS $$
BEGIN
  OPEN p_dataset FOR SELECT * FROM halvex_bench.wide;
END $$;
)SQL";

// std::system returns a wait status, from which the exit code is taken. A shell that was ended by
// a signal or could not be started gives -1, so a caller that compares with 0 sees a failure there
// too.
int RunShell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Inside single quotes the shell expands nothing, which the setup script needs for its $$ and for
// the $ in the function's name. A quote in the text closes the string, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // Arguments are read as pairs of key and value, so every option needs a value, --touch included.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--rows")
      o.rows = std::atol(argv[i + 1]);
    else if (key == "--runs")
      o.runs = std::max(1, std::atoi(argv[i + 1]));
    else if (key == "--touch")
      o.touch = std::atoi(argv[i + 1]) != 0;
    else if (key == "--server")
      o.server = argv[i + 1];
    else if (key == "--user")
      o.user = argv[i + 1];
    else if (key == "--password")
      o.password = argv[i + 1];
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  std::string conninfo;
  std::string setup = kSetupSql;
  // The 6 is the length of the placeholder @ROWS@, which stands in the script once.
  setup.replace(setup.find("@ROWS@"), 6, std::to_string(o.rows));
  try {
    if (o.server.empty()) {
      const auto& cluster = halvex::testing::PostgresCluster::Shared();
      o.server = cluster.service_name();
      o.user = cluster.user();
      o.password = cluster.password();
      conninfo = cluster.conninfo();
      // Filling the table is timed for information only; it does not enter the ratios.
      auto t0 = Clock::now();
      cluster.Execute(setup, false);
      std::printf("table of %ld rows made in %.2f s\n", o.rows, Seconds(t0, Clock::now()));
    } else {
      // The same connection string serves the setup below and each psql copy, so both programs
      // read the table of the same server.
      conninfo = "service=" + o.server + " user=" + o.user + " password=" + o.password;
      // ON_ERROR_STOP makes psql end with a nonzero status at a failed statement, and the check
      // below turns that into an exception. Without it a half-made table could go on to be
      // measured.
      std::string command = "psql -q -v ON_ERROR_STOP=1 " + ShellQuote(conninfo) + " -c " +
                            ShellQuote(setup) + " >/dev/null";
      if (RunShell(command) != 0) throw std::runtime_error("cannot make the table");
    }

    // One session and one procedure object serve all rounds, so connecting is not part of the
    // layer's times. The session is declared first because proc keeps working through the pointer
    // to it and must be destroyed before it.
    halvex::platform::db::Session session;
    session.SetServer(o.server);
    session.SetUsername(o.user);
    session.SetPassword(o.password);
    session.Connect();
    halvex::platform::db::StoredProc proc(&session);
    proc.SetStoredProcName("HALVEX_BENCH.BENCH_PACK.P_GET_ROWS");

    // These names must match the columns of halvex_bench.wide. A column added to the table but not
    // here would still be copied by psql, while the layer would not turn it into text.
    const std::vector<const char*> columns = {
        "id",    "client_id", "client_type", "state",   "counter", "amount",  "balance",
        "price", "bonus",     "ratio",       "weight",  "rate",    "name",    "address",
        "card",  "note",      "created",     "changed", "closed",  "birthday"};
    // Reads every row through the layer; seconds.
    auto layer = [&]() {
      // RUSAGE_SELF counts this process with all its threads, but neither psql nor the server.
      // Wall time well above user plus system time is therefore mostly time spent waiting.
      rusage u0, u1;
      getrusage(RUSAGE_SELF, &u0);
      auto t0 = Clock::now();
      proc.Execute();
      std::vector<const halvex::platform::db::Field*> fields;
      // The fields are looked up by name once per run, after Execute, so the row loop pays nothing
      // for the lookup. It relies on these pointers staying valid from one Next to the following
      // one.
      for (const char* name : columns) fields.push_back(&proc.FieldByName(name));
      std::string text;
      size_t bytes = 0;
      long rows = 0;
      const bool touch = o.touch;
      for (; !proc.Eof(); proc.Next()) {
        ++rows;
        // With --touch 0 the rows are still counted for the check below, but the byte count stays
        // 0.
        if (!touch) continue;
        // Clearing the string keeps its buffer, so after the first rows there is hardly any
        // allocation left to distort the times.
        text.clear();
        for (const auto* f : fields) {
          f->AppendString(text, ',');
          // A tab follows each value, so the printed byte count includes 20 separators per row.
          text += '\t';
        }
        bytes += text.size();
      }
      // Closing belongs to the measured time, as the copy's time likewise lasts until psql has
      // ended.
      proc.Close();
      const double seconds = Seconds(t0, Clock::now());
      getrusage(RUSAGE_SELF, &u1);
      std::printf("  layer %.3f s (%ld rows, %zu bytes of text; cpu user %.3f s, system %.3f s)\n",
                  seconds, rows, bytes,
                  (u1.ru_utime.tv_sec - u0.ru_utime.tv_sec) +
                      (u1.ru_utime.tv_usec - u0.ru_utime.tv_usec) / 1e6,
                  (u1.ru_stime.tv_sec - u0.ru_stime.tv_sec) +
                      (u1.ru_stime.tv_usec - u0.ru_stime.tv_usec) / 1e6);
      // A run that lost rows would look fast, so a wrong count ends the benchmark instead of
      // entering the ratios.
      if (rows != o.rows) throw std::runtime_error("row count differs");
      return seconds;
    };
    auto copy = [&]() {
      // -X keeps a user's psqlrc from changing the run. \copy writes the file on the client's
      // side, so the rows cross the connection as they do for the layer. The time includes
      // starting the shell and psql and connecting.
      const std::string command =
          "psql -X -q " + ShellQuote(conninfo) + " -c " +
          ShellQuote("\\copy (SELECT * FROM halvex_bench.wide) TO '/dev/null'");
      auto t0 = Clock::now();
      if (RunShell(command) != 0) throw std::runtime_error("psql failed");
      const double seconds = Seconds(t0, Clock::now());
      std::printf("  psql copy %.3f s\n", seconds);
      return seconds;
    };
    layer();  // warm both: the table's pages and the connection
    copy();
    std::vector<double> ratios, layer_times, copy_times;
    for (int run = 0; run < o.runs; ++run) {
      std::printf("round %d\n", run + 1);
      double l, c;
      // Even rounds start with the layer and odd ones with the copy, so neither always profits
      // from what the other left in the caches.
      if (run % 2 == 0) {
        l = layer();
        c = copy();
      } else {
        c = copy();
        l = layer();
      }
      layer_times.push_back(l);
      copy_times.push_back(c);
      // The two times of a ratio come from the same round, so a slow spell of the machine tends to
      // affect both: 1.1 s against 1.0 s gives 1.1.
      ratios.push_back(l / c);
    }
    // The median of the ratios need not equal the ratio of the medians printed beside it. Layer
    // times 2, 3, 4 against copy times 1, 3, 2 give the ratios 2, 1, 2 with the median 2, while
    // the medians 3 and 2 would give 1.5.
    const halvex::bench::Spread r = halvex::bench::Summarize(ratios);
    std::printf(
        "\n%ld rows: layer %.3f s, psql copy %.3f s (medians); layer / copy %s -- goal at most "
        "1.2: %s\n",
        o.rows, halvex::bench::Summarize(layer_times).median,
        halvex::bench::Summarize(copy_times).median, halvex::bench::Describe(r).c_str(),
        halvex::bench::Verdict(r.median, 1.2));
    // A missed goal shows only in the printed verdict; the exit status is still 0.
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "database_bench: %s\n", e.what());
    return 1;
  }
}
