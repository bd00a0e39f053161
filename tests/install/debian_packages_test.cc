// The Debian packages of the build (made once by cpack, the fixture halvex_packages_built) as an
// administrator gets them: what each holds and needs, what Debian's tools say of them, and what
// installing, removing and purging them does, on a copy of this machine (an overlay root) where
// the maintainer scripts run as on a real system.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/halvex_crypto.h"
#include "common/halvex_export_in_interface.h"
#include "common/zip_writer.h"
#include "platform/com/server_registration.h"
#include "tests/fixtures/base64_lines.h"
#include "tests/fixtures/dovecot_server.h"
#include "tests/fixtures/overlay_root.h"
#include "tests/fixtures/postgres_cluster.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/install/package_tree.h"

namespace halvex::testing {
namespace {

const std::string kPackages = HALVEX_TEST_PACKAGES;
const std::string kVersion = HALVEX_PACKAGE_VERSION;
const std::string kHalvexDeb = kPackages + "/halvex_" + kVersion + "_amd64.deb";
const std::string kConfigDeb = kPackages + "/halvex-config_" + kVersion + "_amd64.deb";
#ifdef HALVEX_SANITIZER_BUILD
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

struct Outcome {
  int exit_code = -1;
  std::string output;  // standard output and standard error
};

Outcome Shell(const std::string& command) {
  TempDir dir;
  const int status =
      std::system(("(" + command + ") >'" + dir.File("out") + "' 2>&1 </dev/null").c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileBytes(dir.File("out"))};
}

std::string Field(const std::string& deb, const std::string& field) {
  const Outcome outcome = Shell("dpkg-deb --field '" + deb + "' " + field);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  return outcome.output;
}

// The package names of a Depends (or Recommends) field, without versions and alternatives.
std::vector<std::string> Names(const std::string& relations) {
  std::vector<std::string> names;
  const std::regex name(R"((^|[,|])\s*([a-z0-9][a-z0-9+.-]+))");
  for (auto it = std::sregex_iterator(relations.begin(), relations.end(), name);
       it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[2]);
  }
  return names;
}

// A package of a desktop (Qt, GTK, Mesa and the graphics stack, X, Wayland), and a library of
// one by its file name.
const std::regex kDesktopPackage(
    R"(^(lib)?(qt[0-9]|gtk|gdk|mesa|llvm|x11|xcb|wayland|egl|gles|gl[0-9]|glx|glvnd|drm|gbm|cairo|pango))");
const std::regex kDesktopLibrary(
    R"(^lib(Qt|gtk|gdk|GL|EGL|GLX|X11|xcb|wayland|drm|gbm|cairo|pango))");

TEST(DebianPackagesTest, EachPackageHoldsItsFilesAndTheirContents) {
  for (const auto& [package, deb] :
       {std::pair{Package::kHalvex, kHalvexDeb}, std::pair{Package::kHalvexConfig, kConfigDeb}}) {
    SCOPED_TRACE(deb);
    TempDir dir;
    const std::string root = dir.File("root");
    ASSERT_EQ(Shell("dpkg-deb -x '" + deb + "' '" + root + "'").exit_code, 0);
    EXPECT_EQ(TreeOf(root), PackageTree(package));
    ExpectPackageContents(root, package);
  }
}

// The server package pulls no desktop: neither its fields nor its programs' libraries, nor what
// apt would install for it on a root that has nothing.
TEST(DebianPackagesTest, TheServerPackageNeedsNoDesktopTheConfigPackageBringsQt) {
  const std::string depends = Field(kHalvexDeb, "Depends");
  for (const std::string& name : Names(depends + "," + Field(kHalvexDeb, "Recommends"))) {
    EXPECT_FALSE(std::regex_search(name, kDesktopPackage)) << name;
  }
  EXPECT_NE(depends.find("dbus"), std::string::npos) << depends;
  EXPECT_NE(depends.find("libpq5"), std::string::npos) << depends;

  TempDir dir;
  ASSERT_EQ(Shell("dpkg-deb -x '" + kHalvexDeb + "' '" + dir.File("root") + "'").exit_code, 0);
  const Outcome needed = Shell("find '" + dir.File("root") +
                               "' -type f -exec sh -c 'file -b \"$1\" | grep -q ^ELF && "
                               "objdump -p \"$1\" | grep NEEDED' _ {} \\;");
  std::istringstream lines(needed.output);
  int libraries = 0;
  for (std::string line; std::getline(lines, line); ++libraries) {
    const std::string library = line.substr(line.find_last_of(' ') + 1);
    EXPECT_FALSE(std::regex_search(library, kDesktopLibrary)) << library;
  }
  EXPECT_GT(libraries, 6) << needed.output;

  // What apt installs for the package on a root whose package list is empty.
  const Outcome simulated =
      Shell("cd '" + kPackages + "' && : >'" + dir.File("status") +
            "' && apt-get install --simulate -o Dir::State::status='" + dir.File("status") +
            "' ./halvex_" + kVersion + "_amd64.deb | awk '/^Inst /{print $2}'");
  if (simulated.output.find("\nhalvex\n") == std::string::npos &&
      simulated.output.rfind("halvex\n", 0) != 0) {
    std::cout << "apt cannot resolve the package here (no package lists?); what it pulls is "
                 "not checked:\n"
              << simulated.output;
  } else {
    std::istringstream pulled(simulated.output);
    for (std::string name; std::getline(pulled, name);) {
      EXPECT_FALSE(std::regex_search(name, kDesktopPackage)) << name;
    }
  }

  const std::string config_depends = Field(kConfigDeb, "Depends");
  EXPECT_NE(config_depends.find("halvex (= " + kVersion + ")"), std::string::npos)
      << config_depends;
  EXPECT_NE(config_depends.find("libqt6widgets6"), std::string::npos) << config_depends;
}

TEST(DebianPackagesTest, FieldsDocumentationAndLintianAreAsDebianExpects) {
  for (const std::string& deb : {kHalvexDeb, kConfigDeb}) {
    SCOPED_TRACE(deb);
    EXPECT_EQ(Field(deb, "Version"), kVersion + "\n");
    EXPECT_TRUE(std::regex_match(kVersion, std::regex(R"([0-9.]+-[0-9]+)"))) << kVersion;
    EXPECT_EQ(Field(deb, "Section"), "admin\n");
    EXPECT_EQ(Field(deb, "Priority"), "optional\n");
    const std::string maintainer = Field(deb, "Maintainer");
    EXPECT_TRUE(std::regex_match(maintainer, std::regex(R"([^<]+ <[^@>]+@[^>]+\.[a-z]+>\n)")))
        << maintainer;
    EXPECT_EQ(maintainer.find("localhost"), std::string::npos) << maintainer;
    // A synopsis and an extended description of several lines.
    const std::string description = Field(deb, "Description");
    EXPECT_GE(std::count(description.begin(), description.end(), '\n'), 6) << description;

    TempDir dir;
    const std::string root = dir.File("root");
    ASSERT_EQ(Shell("dpkg-deb -x '" + deb + "' '" + root + "'").exit_code, 0);
    const std::string package = deb == kHalvexDeb ? "halvex" : "halvex-config";
    // The copyright file is machine-readable: the format's header, then a paragraph of files
    // with their copyright and licence.
    const std::string copyright = ReadFileBytes(root + "/usr/share/doc/" + package + "/copyright");
    EXPECT_EQ(
        copyright.rfind(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0),
        0u);
    EXPECT_TRUE(std::regex_search(
        copyright, std::regex("\n\nFiles: \\*\nCopyright: [^\n]+\nLicense: [^\n]+\n [^\n]+")))
        << copyright;
    // Every licence a paragraph names has its text in the file; none is left to a file of a
    // package that may not be installed.
    const std::regex named("\nLicense: ([^\n]+)\n(?! )");
    for (auto it = std::sregex_iterator(copyright.begin(), copyright.end(), named);
         it != std::sregex_iterator(); ++it) {
      const std::string licence = (*it)[1];
      EXPECT_TRUE(std::regex_search(copyright,
                                    std::regex("\n\nLicense: " + licence + "\n( [^\n]+\n){10,}")))
          << licence << "\n"
          << copyright;
    }
    EXPECT_EQ(copyright.find("/usr/share/doc/"), std::string::npos) << copyright;
    const Outcome changelog =
        Shell("zcat '" + root + "/usr/share/doc/" + package + "/changelog.Debian.gz' | head -n 1");
    EXPECT_EQ(changelog.output.rfind("halvex (" + kVersion + ") ", 0), 0u) << changelog.output;
    // Every manual page reads without a warning of man.
    const Outcome pages = Shell("find '" + root + "/usr/share/man' -name '*.gz'");
    std::istringstream names(pages.output);
    for (std::string page; std::getline(names, page);) {
      const Outcome shown =
          Shell("MANWIDTH=80 man --warnings -E UTF-8 -l '" + page + "' 2>&1 >/dev/null");
      EXPECT_EQ(shown.output, "") << page;
    }
  }
  EXPECT_EQ(Shell("cd '" + kPackages + "' && dpkg-deb --ctrl-tarfile halvex_" + kVersion +
                  "_amd64.deb | tar -xO ./conffiles")
                .output,
            "/etc/halvex/environment\n");
  // The README in the documentation is the administrator's guide, not the developers' README.
  EXPECT_EQ(Shell("dpkg-deb --fsys-tarfile '" + kHalvexDeb +
                  "' | tar -xO ./usr/share/doc/halvex/README.md.gz | zcat")
                .output,
            ReadFileBytes(std::string(HALVEX_SOURCE_DIR) + "/doc/administrators-guide.md"));

  if (Shell("command -v lintian").exit_code != 0) {
    std::cout << "lintian is not installed (scripts/install-deps installs it); not run\n";
    return;
  }
  // With the information tags: the binaries are built with Debian's hardening (no
  // hardening-no-fortify-functions, hardening-no-bindnow, ...).
  const Outcome lintian =
      Shell("lintian -I --fail-on error,warning '" + kHalvexDeb + "' '" + kConfigDeb + "'");
  EXPECT_EQ(lintian.exit_code, 0) << lintian.output;
  EXPECT_EQ(lintian.output.find("\nE: "), std::string::npos) << lintian.output;
  EXPECT_EQ(lintian.output.find("\nW: "), std::string::npos) << lintian.output;
  if (!kSanitizerBuild) {
    EXPECT_EQ(lintian.output.find(" hardening-"), std::string::npos) << lintian.output;
  }
}

// Each program's page is made from its --help: it says what the help says.
TEST(DebianPackagesTest, ManualPagesSayWhatThePrograms) {
  struct Page {
    const char* deb_path;
    std::vector<std::string> says;
  };
  const Page pages[] = {
      {"usr/share/man/man8/halvex-sc.8.gz",
       {"halvex-sc", "query", "boot", "HALVEX_RUN_DIR", "srvHalvexExport_Out",
        "HalvexMervoInService", "HalvexMervoServerController", "/var/log/halvex/events.log"}},
      {"usr/share/man/man8/halvex-reg.8.gz", {"halvex-reg", "export", "REG_ACCOUNT"}},
      {"usr/share/man/man8/HalvexExport_Out.8.gz", {"export service", "foreground"}},
      {"usr/share/man/man8/HalvexMervoInSrvc.8.gz", {"mail intake", "HalvexMervoInService"}},
      {"usr/share/man/man8/HalvexMervoServer.8.gz", {"HTTP intake", "HTTPMervoServerPort"}},
      {"usr/share/man/man8/HalvexExportIn.8.gz",
       {"COM intake server", "regserver", "HALVEX_COM_IDLE_SECONDS"}},
      {"usr/share/man/man1/halvex-control-panel.1.gz", {"halvex-control-panel", "list", "open"}},
  };
  for (const Page& page : pages) {
    SCOPED_TRACE(page.deb_path);
    const std::string deb =
        std::string(page.deb_path).find("man1") != std::string::npos ? kConfigDeb : kHalvexDeb;
    const Outcome text =
        Shell("dpkg-deb --fsys-tarfile '" + deb + "' | tar -xO './" + page.deb_path +
              "' | zcat | MANWIDTH=200 man --nh --nj -E UTF-8 -l - | col -b");
    const size_t see_also = text.output.find("SEE ALSO");
    ASSERT_NE(see_also, std::string::npos) << text.output;
    // The page lists the others, not itself.
    const std::string file = std::filesystem::path(page.deb_path).stem();  // NAME.SECTION
    const std::string self =
        file.substr(0, file.rfind('.')) + "(" + file.substr(file.rfind('.') + 1) + ")";
    EXPECT_EQ(text.output.find(self, see_also), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("halvex-settings(5)", see_also), std::string::npos) << text.output;
    for (const std::string& piece : page.says) {
      EXPECT_NE(text.output.find(piece), std::string::npos) << piece << "\n" << text.output;
    }
  }
}

// Installing, removing and purging on a copy of this machine, where the maintainer scripts run
// as on a real system without systemd.
class PackageLifeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string unavailable = OverlayRoot::Unavailable();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    root_ = std::make_unique<OverlayRoot>(std::vector<std::string>{kPackages});
  }

  // Runs the command in the root; a failure names the command and its output.
  std::string Must(const std::string& command) {
    const OverlayRoot::Result result = root_->Run(command);
    EXPECT_EQ(result.exit_code, 0) << command << "\n" << result.output;
    return result.output;
  }
  bool Exists(const std::string& path) {
    return root_->Run("test -e '" + path + "'").exit_code == 0;
  }
  // The processes of the package's programs that run (not ended, not waiting to be collected).
  std::string RunningPrograms() {
    return root_->Run("ps -eo stat=,args= | awk '$1 !~ /^Z/ && $2 ~ /^\\/usr\\/lib\\/halvex\\//'")
        .output;
  }

  std::unique_ptr<OverlayRoot> root_;
};

TEST_F(PackageLifeTest, InstallRegistersRemoveStopsEverythingAndKeepsDataPurgeRemovesIt) {
  const std::string bus = kHalvexExportInBusName;
  const std::string since = Must("date +%s");
  // halvex alone installs and runs without halvex-config.
  const std::string installed = Must("dpkg -i '" + kHalvexDeb + "'");
  EXPECT_EQ(installed.find("warning"), std::string::npos) << installed;
  Must("halvex-sc --help >/dev/null");
  Must("dpkg -i '" + kConfigDeb + "'");

  // postinst: the folders, and the intake server's class as /regserver registers it, without
  // a second copy of the package's D-Bus files.
  EXPECT_EQ(Must("stat -c %a /var/lib/halvex /var/log/halvex"), "2750\n750\n");
  EXPECT_NE(Must(std::string("halvex-reg query 'HKLM\\SOFTWARE\\Classes\\CLSID\\") +
                 kHalvexExportInClassId + "\\LocalServer32'")
                .find("/usr/lib/halvex/HalvexExportIn"),
            std::string::npos);
  EXPECT_FALSE(Exists("/etc/dbus-1/system.d/" + bus + ".conf"));
  const std::string activation = "/usr/share/dbus-1/system-services/" + bus + ".service";
  EXPECT_LT(std::stoll(Must("stat -c %Y " + activation)), std::stoll(since))
      << "the package's activation file was written again";
  EXPECT_EQ(Must("cat " + activation), platform::com::ActivationFileText(
                                           kHalvexExportInClassId, "/usr/lib/halvex/HalvexExportIn",
                                           kHalvexExportInSystemdUnit));

  // Every way a program of the package runs: services by halvex-sc, a service in the
  // foreground by hand, an intake server started by the system bus (through the package's
  // activation file and policy) and one started by hand on another bus.
  Must(
      "HalvexExport_Out=/usr/lib/halvex/HalvexExport_Out; $HalvexExport_Out /INSTALL /SILENT &&"
      " halvex-sc start srvHalvexExport_Out >/dev/null");
  Must(
      "/usr/lib/halvex/HalvexMervoInSrvc /INSTALL /SILENT && "
      "halvex-sc start HalvexMervoInService >/dev/null");
  Must(
      "echo key | halvex-reg add 'HKLM\\SOFTWARE\\Halvex\\DBServer' /v SecureKey /t REG_ACCOUNT "
      "/f >/dev/null && (setsid /usr/lib/halvex/HalvexMervoServer -foreground "
      ">/tmp/http.log 2>&1 &)");
  Must(
      "mkdir -p /run/dbus && dbus-daemon --system --fork && dbus-send --system --print-reply "
      "--dest=org.freedesktop.DBus /org/freedesktop/DBus "
      "org.freedesktop.DBus.StartServiceByName string:" +
      bus + " uint32:0 >/dev/null");
  Must(
      "dbus-daemon --session --fork --print-address=3 3>/tmp/bus && "
      "(HALVEX_DBUS_ADDRESS=$(cat /tmp/bus) setsid /usr/lib/halvex/HalvexExportIn "
      ">/tmp/by-hand.log 2>&1 &) && sleep 1");
  const std::string running = RunningPrograms();
  for (const char* program :
       {"HalvexExport_Out", "HalvexMervoInSrvc", "HalvexMervoServer -foreground",
        "HalvexExportIn -Embedding", "HalvexExportIn\n"}) {
    EXPECT_NE(running.find(std::string("/usr/lib/halvex/") + program), std::string::npos)
        << program << "\n"
        << running << Must("cat /tmp/http.log /tmp/by-hand.log");
  }

  // Removing stops them all and keeps the data, the journals and the configuration.
  const std::string removed = Must("dpkg -r halvex-config halvex");
  EXPECT_EQ(removed.find("warning"), std::string::npos) << removed;
  EXPECT_EQ(RunningPrograms(), "");
  for (const char* kept : {"/var/lib/halvex/registry.db", "/etc/halvex/environment"}) {
    EXPECT_TRUE(Exists(kept)) << kept;
  }
  EXPECT_NE(Must("ls /var/log/halvex"), "");
  EXPECT_FALSE(Exists("/usr/lib/halvex"));

  // Purging removes them, with the policy an earlier /regserver wrote into /etc and the
  // database service file of the set-up.
  Must("cat >/etc/dbus-1/system.d/" + bus + ".conf <<'EOF'\n" +
       platform::com::PolicyFileText(kHalvexExportInClassId) + "EOF");
  Must("echo '[halvex]' >/etc/halvex/pg_service.conf && mkdir -p /run/halvex");
  const std::string purged = Must("dpkg -P halvex-config halvex");
  EXPECT_EQ(purged.find("warning"), std::string::npos) << purged;
  for (const std::string& gone :
       {std::string("/var/lib/halvex"), std::string("/var/log/halvex"), std::string("/etc/halvex"),
        std::string("/run/halvex"), "/etc/dbus-1/system.d/" + bus + ".conf",
        std::string("/etc/systemd/system/multi-user.target.wants/halvex.service")}) {
    EXPECT_FALSE(Exists(gone)) << gone;
  }
  // The system user stays, as Debian keeps system users: files of its uid may remain elsewhere.
  EXPECT_EQ(root_->Run("getent passwd halvex").exit_code, 0);
}

// An intake archive as the web side mails it: the document stores the state of client `id`.
std::string IntakeLetter(const TempDir& dir, int id) {
  const std::string name = "HalvexWebExport_" + std::to_string(id);
  const std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<WebExportDocument>\r\n<ClientList><Client>"
      "<EmitentID>15</EmitentID><FilialNum>1</FilialNum><ID>" +
      std::to_string(id) +
      "</ID><Type>2</Type><Before_State>1</Before_State><After_State>3</After_State></Client>"
      "</ClientList>\r\n</WebExportDocument>\r\n";
  WriteFileBytes(dir.File(name + ".xml"), document);
  EXPECT_TRUE(
      ZipArchive(dir.File(name + ".zip"), dir.File(name + ".xml"), ArchivePassword(kIntakeMarker)));
  return std::string("From: Web Side <web@example.com>\nTo: intake@example.com\nSubject: ") +
         kIntakeMarker +
         "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b0undary\"\n\n"
         "--b0undary\nContent-Type: text/plain\n\nThe files.\n--b0undary\n"
         "Content-Type: application/octet-stream; name=\"" +
         name + ".zip\"\nContent-Transfer-Encoding: base64\nContent-Disposition: attachment; " +
         "filename=\"" + name + ".zip\"\n\n" + Base64Lines(ReadFileBytes(dir.File(name + ".zip"))) +
         "--b0undary--\n";
}

// The first line of what an HTTP server at 127.0.0.1:port answers to a request.
std::string HttpStatusLine(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    const std::string request = "GET /halvex_receiver HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[256];
      const ssize_t got = read(fd, buffer, sizeof(buffer));
      if (got > 0) answer.assign(buffer, static_cast<size_t>(got));
    }
  }
  close(fd);
  return answer.substr(0, answer.find("\r\n"));
}

// Installed and set up as the README says, with the real database, mailbox and system bus:
// every program runs as the system user, never as root, and the system still does its work; a
// service that is killed runs again; the programs' account may change neither the settings
// nor the system; the units pass systemd's own checks.
TEST_F(PackageLifeTest, TheServicesRunAsTheSystemUserAndStillDoTheirWork) {
  const PostgresCluster& cluster = PostgresCluster::Shared();
  const std::string schema = "halvex_system_user";
  ASSERT_TRUE(cluster.LoadPackage(schema));
  cluster.LoadSampleData(schema, 5, 1);
  DovecotServer mailbox;
  TempDir staging;
  mailbox.PutLetter("intake", IntakeLetter(staging, 28));
  const int http_port = FreeLoopbackPort();

  Must("dpkg -i '" + kHalvexDeb + "'");
  // The user and the folders as postinst makes them.
  EXPECT_EQ(Must("getent passwd halvex | cut -d: -f6,7"), "/var/lib/halvex:/usr/sbin/nologin\n");
  EXPECT_EQ(Must("cd /var/lib/halvex && stat -c '%n %U:%G %a' . registry.db* HalvexExport_Out "
                 "HalvexExport_Out/Sharing HalvexMervoInSrvc HalvexExportIn /var/log/halvex"),
            ". root:halvex 2750\n"
            "registry.db root:halvex 640\n"
            "registry.db-shm root:halvex 640\n"
            "registry.db-wal root:halvex 640\n"
            "HalvexExport_Out halvex:halvex 750\n"
            "HalvexExport_Out/Sharing halvex:halvex 750\n"
            "HalvexMervoInSrvc halvex:halvex 750\n"
            "HalvexExportIn halvex:halvex 750\n"
            "/var/log/halvex halvex:halvex 750\n");

  // The set-up of the README: database, settings, the exchange folder, the services.
  Must("printf '[halvex]\\nhost=127.0.0.1\\nport=" + std::to_string(cluster.port()) +
       "\\ndbname=" + cluster.database() +
       "\\n' >/etc/halvex/pg_service.conf && echo PGSERVICEFILE=/etc/halvex/pg_service.conf "
       ">>/etc/halvex/environment && install -d -o halvex -g halvex /srv/halvex/exchange");
  const std::string key = "'HKLM\\SOFTWARE\\Halvex\\DBServer'";
  const std::string pop3 = "'HKLM\\SOFTWARE\\Halvex\\DBServer\\POP3\\Mervo'";
  Must(
      "reg() { halvex-reg add \"$1\" /v \"$2\" /t \"$3\" /d \"$4\" /f >/dev/null; } && "
      "account() { printf '%s' \"$3\" | halvex-reg add \"$1\" /v \"$2\" /t REG_ACCOUNT /f "
      ">/dev/null; } && "
      "reg " +
      key + " ServerName REG_SZ halvex && reg " + key + " Shema REG_SZ " + schema + " && reg " +
      key + " DBUserName REG_SZ '" + cluster.user() + "' && account " + key + " DBPassword '" +
      cluster.password() + "' && reg " + key + " SourceData REG_DWORD 0 && reg " + key +
      " TypeChange REG_DWORD 0 && reg " + key +
      " FolderSharing REG_SZ /srv/halvex/exchange && account " + key +
      " SecureKey 'key of the remote calls' && reg " + key + " HTTPMervoServerPort REG_DWORD " +
      std::to_string(http_port) + " && reg " + pop3 + " POP3Server REG_SZ 127.0.0.1 && reg " +
      pop3 + " POP3Port REG_DWORD " + std::to_string(mailbox.port()) + " && account " + pop3 +
      " POP3Login intake && account " + pop3 + " POP3Pass secret");
  Must(
      "cd /usr/lib/halvex && ./HalvexExport_Out /INSTALL /SILENT && ./HalvexMervoInSrvc /INSTALL "
      "/SILENT && ./HalvexMervoServer /INSTALL /SILENT");
  Must("mkdir -p /run/dbus && dbus-daemon --system --fork");
  const std::string booted = Must("halvex-sc boot");
  for (const char* service :
       {"srvHalvexExport_Out", "HalvexMervoInService", "HalvexMervoServerController"}) {
    EXPECT_NE(booted.find(std::string("[SC] ") + service + ": started, RUNNING"), std::string::npos)
        << booted << Must("tail -n 20 /var/log/halvex/*");
  }

  // The work: the letter's document is stored through the bus-started intake server, the export
  // delivers into the exchange folder, the HTTP intake answers.
  const auto eventually = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return done();
  };
  EXPECT_TRUE(eventually([&] {
    return cluster.QueryValue("SELECT count(*) FROM " + schema +
                              ".halvex_client_state_change WHERE cln_id = 28") == "1";
  })) << Must("tail -n 30 /var/log/halvex/*");
  EXPECT_TRUE(mailbox.Letters("intake").empty());
  EXPECT_TRUE(eventually([&] {
    return root_->Run("ls /srv/halvex/exchange | grep -q '^HalvexMervoClientList_.*\\.zip$'")
               .exit_code == 0;
  })) << Must("ls -la /srv/halvex/exchange; tail -n 30 /var/log/halvex/*");
  EXPECT_EQ(HttpStatusLine(http_port).rfind("HTTP/1.1 ", 0), 0u);

  // Every program of the package that runs, the supervisors among them, is the system user,
  // with no capability; the intake server the bus starts is too.
  const std::string bus = kHalvexExportInBusName;
  Must(
      "dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
      "org.freedesktop.DBus.StartServiceByName string:" +
      bus + " uint32:0 >/dev/null");
  const std::string uid = Must("id -u halvex");
  EXPECT_NE(Must("dbus-send --system --print-reply --dest=org.freedesktop.DBus "
                 "/org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixUser string:" +
                 bus)
                .find("uint32 " + uid.substr(0, uid.size() - 1) + "\n"),
            std::string::npos);
  const std::string processes = Must(
      "for pid in $(pgrep -f '^/usr/lib/halvex/'); do printf '%s %s %s\\n' "
      "\"$(stat -c %U /proc/$pid)\" \"$(awk '/^CapEff/{print $2}' /proc/$pid/status)\" "
      "\"$(tr '\\0' ' ' </proc/$pid/cmdline)\"; done");
  int counted = 0;
  std::istringstream lines(processes);
  for (std::string line; std::getline(lines, line); ++counted) {
    EXPECT_EQ(line.rfind("halvex 0000000000000000 /usr/lib/halvex/", 0), 0u) << line;
  }
  EXPECT_GE(counted, 7) << processes;  // three services, their supervisors, the intake server
  for (const char* program : {"halvex-sc supervise srvHalvexExport_Out halvex", "HalvexMervoServer",
                              "HalvexExportIn -Embedding"}) {
    EXPECT_NE(processes.find(program), std::string::npos) << program << "\n" << processes;
  }
  // Only the system user and root call the intake server.
  const OverlayRoot::Result stranger = root_->Run(
      "setpriv --reuid=nobody --regid=nogroup --clear-groups dbus-send --system --print-reply "
      "--dest=" +
      bus + " / org.freedesktop.DBus.Peer.Ping");
  EXPECT_NE(stranger.exit_code, 0);
  EXPECT_NE(stranger.output.find("AccessDenied"), std::string::npos) << stranger.output;

  // The services' account changes neither the settings nor the system.
  const std::string as_services = "setpriv --reuid=halvex --regid=halvex --init-groups ";
  const OverlayRoot::Result write_setting =
      root_->Run(as_services + "halvex-reg add " + key + " /v Probe /t REG_SZ /d x /f");
  EXPECT_NE(write_setting.exit_code, 0) << write_setting.output;
  EXPECT_NE(root_->Run(as_services + "sh -c ': >/etc/halvex/probe'").exit_code, 0);
  EXPECT_NE(root_->Run(as_services + "sh -c ': >/var/lib/halvex/probe'").exit_code, 0);
  EXPECT_EQ(Must(as_services + "halvex-reg query " + key + " /v ServerName"),
            Must("halvex-reg query " + key + " /v ServerName"));

  // A service killed runs again, as the system user, under a new process.
  std::string killed = Must("pgrep -f '^/usr/lib/halvex/HalvexMervoServer'");
  killed.pop_back();  // the line end
  Must("kill -9 " + killed);
  EXPECT_TRUE(eventually([&] {
    const OverlayRoot::Result again = root_->Run(
        "pid=$(pgrep -f '^/usr/lib/halvex/HalvexMervoServer') && [ \"$pid\" != " + killed +
        " ] && [ \"$(stat -c %U /proc/$pid)\" = halvex ] && halvex-sc query "
        "HalvexMervoServerController | grep -q RUNNING");
    return again.exit_code == 0;
  })) << Must("halvex-sc query HalvexMervoServerController; ps -eo pid,user,args");
  EXPECT_EQ(HttpStatusLine(http_port).rfind("HTTP/1.1 ", 0), 0u);

  // The units pass systemd's checks, sandboxed well enough.
  if (root_->Run("command -v systemd-analyze").exit_code == 0) {
    for (const char* unit : {"halvex.service", "halvex-intake-server.service"}) {
      SCOPED_TRACE(unit);
      const std::string path = std::string("/lib/systemd/system/") + unit;
      EXPECT_EQ(Must("systemd-analyze verify " + path + " 2>&1"), "");
      const std::string security =
          Must("systemd-analyze security --offline=true " + path + " 2>&1 | tail -n 1");
      std::smatch exposure;
      ASSERT_TRUE(std::regex_search(security, exposure, std::regex(R"(: ([0-9]+\.[0-9]) )")))
          << security;
      EXPECT_LE(std::stod(exposure[1]), 3.0) << security;
    }
  } else {
    std::cout << "systemd-analyze is not installed; the units are not checked\n";
  }

  // Removing stops everything, supervisors and the intake server included.
  Must("dpkg -P halvex");
  EXPECT_EQ(RunningPrograms(), "");
  EXPECT_FALSE(Exists("/var/lib/halvex"));
}

// The commands of the administrator's guide's set-up, block by block in its order: every
// "```sh" block of its section "Setting up" without the indentation of its fence, but those that
// begin with "# only" (for a case the administrator may not be in).
std::vector<std::string> GuideSetUpCommands(const std::string& guide) {
  const size_t begin = guide.find("\n## Setting up\n");
  const size_t end = guide.find("\n## ", begin + 1);
  std::istringstream section(guide.substr(begin, end - begin));
  std::vector<std::string> blocks;
  std::optional<std::string> block;
  size_t indent = 0;
  for (std::string line; std::getline(section, line);) {
    const size_t text = line.find_first_not_of(' ');
    const std::string trimmed = text == std::string::npos ? "" : line.substr(text);
    if (!block && trimmed == "```sh") {
      block.emplace();
      indent = text;
    } else if (block && trimmed == "```") {
      if (block->rfind("# only", 0) != 0) blocks.push_back(*block);
      block.reset();
    } else if (block) {
      *block += (line.size() > indent ? line.substr(indent) : "") + "\n";
    }
  }
  return blocks;
}

// The set-up of the administrator's guide, followed as it stands in a copy of this machine
// without systemd and with a network of its own: every step ends well, the one that starts the
// services (`halvex-sc boot`) with 0, the services run and the export delivers its first
// package.
TEST_F(PackageLifeTest, TheGuidesSetUpRunsAsWrittenAndEndsWithTheServicesRunning) {
  const std::vector<std::string> steps = GuideSetUpCommands(
      ReadFileBytes(std::string(HALVEX_SOURCE_DIR) + "/doc/administrators-guide.md"));
  ASSERT_GE(steps.size(), 8u);
  root_ = std::make_unique<OverlayRoot>(std::vector<std::string>{kPackages},
                                        OverlayRoot::Network::kOwn);
  // This copy of the machine has no way to the package archive: apt installs package files,
  // and a package it is asked for by name must be installed already.
  Must(R"(cat >/usr/local/sbin/apt <<'END'
#!/bin/sh
[ "$1" = install ] || exec /usr/bin/apt "$@"
shift
files=
for name; do
  case "$name" in
    -*) ;;
    */*) files="$files $name" ;;
    *) dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed' ||
         { echo "apt: $name is not installed on this machine" >&2; exit 100; } ;;
  esac
done
[ -z "$files" ] || exec /usr/bin/apt install -y $files
END
chmod 755 /usr/local/sbin/apt)");

  std::optional<std::string> boot;  // what the step that starts the services said
  for (const std::string& step : steps) {
    const OverlayRoot::Result result = root_->Run("cd '" + kPackages + "' && set -e\n" + step);
    ASSERT_EQ(result.exit_code, 0) << step << "\n" << result.output;
    if (step.find("halvex-sc boot") != std::string::npos) boot = result.output;
  }
  ASSERT_TRUE(boot.has_value()) << "no step runs halvex-sc boot";
  EXPECT_EQ(boot->find("did not start"), std::string::npos) << *boot;
  const std::string query = Must("halvex-sc query");
  for (const char* service : {"srvHalvexExport_Out", "HalvexMervoInService"}) {
    const size_t at = query.find(std::string("SERVICE_NAME: ") + service + "\n");
    ASSERT_NE(at, std::string::npos) << query;
    EXPECT_NE(query.find("4  RUNNING", at), std::string::npos) << query;
  }
  std::string delivered;
  for (int second = 0;
       second < 120 && delivered.find("HalvexMervoClientList_") == std::string::npos; ++second) {
    delivered = Must("sleep 1; ls /var/lib/halvex/HalvexExport_Out/Sharing");
  }
  EXPECT_NE(delivered.find("HalvexMervoClientList_"), std::string::npos)
      << Must("cat /var/log/halvex/*");
  // No system log runs here: the events are in the events file, the services' user's.
  if (!Exists("/dev/log")) {
    EXPECT_NE(Must("cat /var/log/halvex/events.log").find("Halvex_Export_Out"), std::string::npos);
    EXPECT_EQ(Must("stat -c '%U:%G %a' /var/log/halvex/events.log"), "halvex:halvex 640\n");
  }
}

// The reference package and its loaders work from where the package puts them, without the
// source tree: into the test's database over TCP.
TEST_F(PackageLifeTest, TheReferencePackageLoadsFromItsInstalledPlace) {
  const PostgresCluster& cluster = PostgresCluster::Shared();
  Must("dpkg -i '" + kHalvexDeb + "' >/dev/null");
  const std::string scripts = "/usr/share/halvex/reference-package/scripts/";
  const std::string db = "db=$(cat <<'EOF'\n" + cluster.tcp_conninfo() + "\nEOF\n) && ";
  Must(db + scripts + "load-package \"$db\" HALVEX_INSTALLED");
  Must(db + scripts + "load-sample-data \"$db\" HALVEX_INSTALLED 7 1");
  EXPECT_EQ(cluster.QueryValue("SELECT count(*) FROM halvex_installed.halvex_client"), "7");
  Must("dpkg -P halvex >/dev/null");
}

}  // namespace
}  // namespace halvex::testing
