// How much memory the mail intake service program holds while it reads the letters an outsider
// can send: a large letter it takes, and letters of a form no mailer writes, which it refuses.
//
// Each kind of letter lies alone in the mailbox of a private dovecot; the program
// HalvexMervoInSrvc runs in the foreground against it, with a private registry store and an
// import folder of its own, until the letter is taken (its attachment lies in the import folder)
// or refused (its line is in the journal), and is then stopped (SIGTERM). The kinds:
//   - long body: a marked letter of LETTER_MB megabytes, one attachment of random bytes (base64);
//   - long header: a header line of LETTER_MB megabytes;
//   - many parts: 400,000 parts of a few bytes (about 15 MB);
//   - empty mailbox: the program's first pass, for comparison.
// Printed for each: the seconds until the letter was taken or refused and the program's peak
// resident size (VmHWM, read before the stop), the median of ROUNDS rounds with its spread, and whether it stayed
// under 64 MB. Must run as root (dovecot).
//
//   mail_letter_bench [LETTER_MB [ROUNDS]]   (default 150 and 3)
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/stats.h"
#include "common/halvex_crypto.h"
#include "common/settings.h"
#include "platform/registry/registry.h"
#include "tests/fixtures/base64_lines.h"
#include "tests/fixtures/dovecot_server.h"
#include "tests/fixtures/process_memory.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using namespace halvex;
using Clock = std::chrono::steady_clock;

constexpr double kBoundMB = 64;

const std::string kHead =
    "From: Web Side <web@example.com>\nSubject: " + std::string(kIntakeMarker) +
    "\nMIME-Version: 1.0\n";

// A marked letter of about `megabytes` with one attachment "big.bin" of random bytes.
std::string LongBody(size_t megabytes) {
  std::mt19937_64 random(7);
  std::string bytes(megabytes * 57 / 78 << 20, '\0');
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const uint64_t value = random();
    bytes.replace(i, 8, reinterpret_cast<const char*>(&value), 8);
  }
  return kHead +
         "Content-Type: multipart/mixed; boundary=\"b0undary\"\n\n"
         "--b0undary\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: "
         "base64\nContent-Disposition: attachment; filename=\"big.bin\"\n\n" +
         testing::Base64Lines(bytes) + "--b0undary--\n";
}

std::string LongHeader(size_t megabytes) {
  return kHead + "X-Long: " + std::string(megabytes << 20, 'a') + "\n\nbody\n";
}

std::string ManyParts() {
  std::string letter = kHead + "Content-Type: multipart/mixed; boundary=b\n\n";
  for (int i = 0; i < 400000; ++i) letter += "--b\nContent-Type: text/plain\n\nx\n";
  return letter + "--b--\n";
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Whether a file of `folder` holds `text`.
bool FolderHolds(const std::string& folder, const std::string& text) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    FILE* file = std::fopen((folder + "/" + entry->d_name).c_str(), "rb");
    if (file == nullptr) continue;
    std::string content;
    char piece[65536];
    size_t n;
    while ((n = std::fread(piece, 1, sizeof(piece), file)) > 0) content.append(piece, n);
    std::fclose(file);
    found = found || content.find(text) != std::string::npos;
  }
  closedir(dir);
  return found;
}

struct Run {
  double seconds = 0;  // until the program had taken or refused the letter
  double peak_mb = 0;  // the program's peak resident size
};

// Runs the program until `done` holds, then stops it and collects its peak memory.
Run RunProgram(const std::function<bool()>& done) {
  Run run;
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execl(HALVEX_MAIL_INTAKE_PROGRAM, HALVEX_MAIL_INTAKE_PROGRAM, "-foreground",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  while (!done()) {
    if (Clock::now() - start > std::chrono::minutes(10)) throw std::runtime_error("no end");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The program's own peak: the rusage of the child would count this process's memory, which
  // the child held between fork and exec.
  run.peak_mb = testing::PeakResidentBytesOf(pid) / 1048576.0;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  return run;
}

struct Kind {
  const char* name;
  std::string letter;  // none for the empty mailbox
  bool taken;          // the letter is taken (else refused)
  std::unique_ptr<testing::DovecotServer> dovecot;
  std::vector<double> seconds, peaks;
};

}  // namespace

int main(int argc, char** argv) {
  const size_t letter_mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 150;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  testing::TempDir dir;
  setenv("HALVEX_REGISTRY", dir.File("registry.db").c_str(), 1);
  setenv("HALVEX_LOG_DIR", dir.File("logs").c_str(), 1);
  setenv("HALVEX_DATA_DIR", dir.File("data").c_str(), 1);

  std::vector<Kind> kinds;
  kinds.push_back({"empty mailbox", "", true, nullptr, {}, {}});
  kinds.push_back({"long body", LongBody(letter_mb), true, nullptr, {}, {}});
  kinds.push_back({"long header", LongHeader(letter_mb), false, nullptr, {}, {}});
  kinds.push_back({"many parts", ManyParts(), false, nullptr, {}, {}});
  for (Kind& kind : kinds) {
    kind.dovecot = std::make_unique<testing::DovecotServer>();  // "intake", password "secret"
  }
  int run_number = 0;
  for (int round = 0; round < rounds; ++round) {
    for (Kind& kind : kinds) {
      // A refused letter stays on the server; a taken one is put again for each round.
      if (!kind.letter.empty() && (kind.taken || round == 0)) {
        kind.dovecot->PutLetter("intake", kind.letter);
      }
      // An import folder and a journal of its own: the record there knows no letter yet.
      const std::string import = dir.File("import" + std::to_string(++run_number));
      const std::string journal = dir.File("journal" + std::to_string(run_number));
      mkdir(import.c_str(), 0755);
      {
        platform::Registry registry;
        registry.OpenKey(SettingsKey, true);
        registry.WriteString(kCFolderMervoImport, import);
        registry.WriteString(kFolderMervoInSrvc, journal);
        registry.OpenKey(MervoPop3Key, true);
        registry.WriteString(kPOP3Server, "127.0.0.1");
        registry.WriteInteger(kPOP3Port, kind.dovecot->port());
        registry.WriteString(kPOP3Login, XorWithAccountKey("intake"));
        registry.WriteString(kPOP3Pass, XorWithAccountKey("secret"));
      }
      const Clock::time_point start = Clock::now();
      const Run run = RunProgram([&] {
        if (kind.letter.empty()) return Clock::now() - start > std::chrono::seconds(2);
        if (kind.taken) return Exists(import + "/big.bin");  // renamed into place whole
        return FolderHolds(journal, "The letter is refused for its form");
      });
      kind.seconds.push_back(run.seconds);
      kind.peaks.push_back(run.peak_mb);
    }
  }
  std::printf("letters of %zu MB (long body, long header) and of 400,000 parts\n", letter_mb);
  for (const Kind& kind : kinds) {
    const bench::Spread peak = bench::Summarize(kind.peaks);
    std::printf("%-14s peak resident size of the service %s MB, under %.0f MB: %s", kind.name,
                bench::Describe(peak, "%.1f").c_str(), kBoundMB,
                bench::Verdict(peak.high, kBoundMB));
    if (!kind.letter.empty()) {
      std::printf("; %s in %s s", kind.taken ? "taken" : "refused",
                  bench::Describe(bench::Summarize(kind.seconds), "%.1f").c_str());
    }
    std::printf("\n");
  }
  return 0;
}
