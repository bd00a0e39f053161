// scripts/load-package and scripts/load-sample-data: quiet when they work, repeatable, and
// refusing names and numbers that are not what they must be.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/db_package/package_session.h"
#include "tests/fixtures/postgres_cluster.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex::testing {
namespace {

// How one script run ended: its exit code, or -1 when it did not exit normally, with standard
// output and standard error kept apart so that a test can require either to be empty.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Inside single quotes the shell expands nothing. A quote in s closes the string, adds an escaped
// quote and opens it again, so x'y becomes 'x'\''y'. An empty s becomes '', which still reaches
// the script as an argument.
std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

Outcome RunScript(const std::string& script, const std::vector<std::string>& args) {
  TempDir dir;
  std::string command = ShellQuote(std::string(HALVEX_SOURCE_DIR) + "/scripts/" + script);
  for (const auto& a : args) command += " " + ShellQuote(a);
  // The two paths are not quoted, so the temporary folder's path must hold no blanks or shell
  // characters.
  command += " >" + dir.File("out") + " 2>" + dir.File("err");
  int status = std::system(command.c_str());
  // std::system returns a wait status, not an exit code, so it is decoded here. Both files are
  // read before dir goes out of scope.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileBytes(dir.File("out")),
          ReadFileBytes(dir.File("err"))};
}

std::string Conninfo() { return PostgresCluster::Shared().conninfo(); }

TEST(PackageLoadScriptsTest, LoadPackageAndSampleDataCanRunAgain) {
  // The setting Shema gives the name in capitals; the package goes into its lower-case form.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Outcome o = RunScript("load-package", {Conninfo(), "Halvex_Scripts"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
  }
  PackageSession db("halvex_scripts");
  // In LIKE an underscore matches any character, so each is escaped to stand for itself. pg_proc
  // has one row per overload, so 48 counts overloads singly.
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM pg_proc WHERE pronamespace = 'halvex_scripts'"
                      "::regnamespace AND proname LIKE 'halvex\\_export\\_out\\_pack$%'"),
            "48");

  Outcome fill = RunScript("load-sample-data", {Conninfo(), "HALVEX_SCRIPTS", "120", "9"});
  EXPECT_EQ(fill.status, 0) << fill.err;
  EXPECT_EQ(fill.out + fill.err, "");
  const std::string generated = db.Scalar("SELECT halvex_data_checksum()");
  // Without this check, the checksum comparisons below could pass on an empty table.
  EXPECT_NE(db.Scalar("SELECT count(*) FROM halvex_client"), "0");

  // Loading the package again keeps the data.
  ASSERT_EQ(RunScript("load-package", {Conninfo(), "halvex_scripts"}).status, 0);
  EXPECT_EQ(db.Scalar("SELECT halvex_data_checksum()"), generated);

  // Filling again replaces what the intake stored since.
  db.Execute("SELECT " + Member("p_set_dr_request") + "(1600001, 5, 1, 1, 1, 1, '')");
  db.Execute("SELECT " + Member("p_set_confirm_dr_request") + "(1600001)");
  // Proves that the two calls changed the data; otherwise the equal checksum after the refill
  // would show nothing.
  ASSERT_NE(db.Scalar("SELECT halvex_data_checksum()"), generated);
  // The same client count and seed as the first fill, 120 and 9, must reproduce the same data.
  ASSERT_EQ(RunScript("load-sample-data", {Conninfo(), "halvex_scripts", "120", "9"}).status, 0);
  EXPECT_EQ(db.Scalar("SELECT halvex_data_checksum()"), generated);
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM halvex_request_confirm"), "0");
}

// One refused call; error_part need only occur somewhere in standard error.
struct BadCall {
  std::string script;
  std::vector<std::string> args;  // "{C}" stands for the cluster's connection string
  std::string error_part;
};

TEST(PackageLoadScriptsTest, BadArgumentsAreRefusedBeforeAnythingRuns) {
  const std::string not_identifier = "is not a plain identifier";
  // PostgreSQL names hold at most 63 bytes, hence the case with 64 letters. 300000000 fits in a
  // 32-bit integer, so CLIENTS needs a limit of its own, while 99999999999 does not fit.
  const std::vector<BadCall> cases = {
      {"load-package", {"{C}", "x;DROP SCHEMA public"}, not_identifier},
      {"load-package", {"{C}", ""}, not_identifier},
      {"load-package", {"{C}", "1abc"}, not_identifier},
      {"load-package", {"{C}", "a b"}, not_identifier},
      {"load-package", {"{C}", "pkg.sub"}, not_identifier},
      {"load-package", {"{C}", "\"quoted\""}, not_identifier},
      {"load-package", {"{C}", "Схема"}, not_identifier},
      {"load-package", {"{C}", std::string(64, 'a')}, not_identifier},
      {"load-package", {"{C}"}, "usage"},
      {"load-sample-data", {"{C}", "x'y", "10", "1"}, not_identifier},
      {"load-sample-data", {"{C}", "vastron5", "-1", "1"}, "CLIENTS"},
      {"load-sample-data", {"{C}", "vastron5", "1e3", "1"}, "CLIENTS"},
      {"load-sample-data", {"{C}", "vastron5", "300000000", "1"}, "CLIENTS"},
      {"load-sample-data", {"{C}", "vastron5", "10", "x"}, "SEED"},
      {"load-sample-data", {"{C}", "vastron5", "10", "99999999999"}, "SEED"},
      {"load-sample-data", {"{C}", "vastron5", "10"}, "usage"},
  };
  PackageSession db("public");
  const std::string schemas = "SELECT count(*) FROM pg_namespace";
  // Compared again after all cases, so a script that made or dropped a schema before refusing
  // would show.
  const std::string before = db.Scalar(schemas);
  for (const BadCall& c : cases) {
    std::vector<std::string> args = c.args;
    for (auto& a : args) {
      if (a == "{C}") a = Conninfo();
    }
    // The load-package usage case has only the connection string, so args[1] may not exist.
    SCOPED_TRACE(c.script + " " + (args.size() > 1 ? args[1] : ""));
    Outcome o = RunScript(c.script, args);
    // Status 2 means refused arguments; the next test expects 1 when the database is the cause.
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(c.error_part), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
  }
  EXPECT_EQ(db.Scalar(schemas), before);
}

TEST(PackageLoadScriptsTest, FailuresOfTheDatabaseAreReported) {
  TempDir nowhere;
  // libpq takes a host that begins with a slash as a folder of Unix sockets. This one is empty, so
  // connecting fails at once without any network.
  Outcome unreachable =
      RunScript("load-package", {"host=" + nowhere.path() + " port=1 dbname=x", "vastron5"});
  EXPECT_EQ(unreachable.status, 1);
  EXPECT_NE(unreachable.err.find("could not be loaded"), std::string::npos) << unreachable.err;

  // The name is a plain identifier and the cluster answers, so the failure must come from the
  // absent package.
  Outcome no_package = RunScript("load-sample-data", {Conninfo(), "no_package_here", "10", "1"});
  EXPECT_EQ(no_package.status, 1);
  EXPECT_NE(no_package.err.find("could not be made"), std::string::npos) << no_package.err;
}

}  // namespace
}  // namespace halvex::testing
