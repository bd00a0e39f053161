// How much memory the mail intake service program holds while it takes a large letter.
//
// A private dovecot holds one marked letter of LETTER_MB megabytes (one attachment of random
// bytes, base64); the program HalvexMervoInSrvc runs in the foreground against it with a
// private registry store until the attachment lies in the import folder, and is then stopped
// (SIGTERM). Printed: the seconds until the letter was taken and
// the program's peak resident size (ru_maxrss), against the same program run on an empty
// mailbox. Must run as root (dovecot).
//
//   mail_letter_bench [LETTER_MB]   (default 150)
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/halvex_crypto.h"
#include "common/settings.h"
#include "platform/registry/registry.h"
#include "tests/fixtures/base64_lines.h"
#include "tests/fixtures/dovecot_server.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using namespace halvex;
using Clock = std::chrono::steady_clock;

// A marked letter of about `megabytes` with one attachment "big.bin" of random bytes.
std::string LargeLetter(size_t megabytes) {
  std::mt19937_64 random(7);
  std::string bytes(megabytes * 57 / 78 << 20, '\0');
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const uint64_t value = random();
    bytes.replace(i, 8, reinterpret_cast<const char*>(&value), 8);
  }
  return "From: Web Side <web@example.com>\nSubject: " + std::string(kIntakeMarker) +
         "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b0undary\"\n\n"
         "--b0undary\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: "
         "base64\nContent-Disposition: attachment; filename=\"big.bin\"\n\n" +
         testing::Base64Lines(bytes) + "--b0undary--\n";
}

struct Run {
  double seconds = 0;  // until the program had taken the letter (or ran its first pass)
  long peak_kb = 0;    // the program's peak resident size
};

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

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
  kill(pid, SIGTERM);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.peak_kb = usage.ru_maxrss;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t letter_mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 150;
  testing::TempDir dir;
  setenv("HALVEX_REGISTRY", dir.File("registry.db").c_str(), 1);
  setenv("HALVEX_LOG_DIR", dir.File("logs").c_str(), 1);
  setenv("HALVEX_DATA_DIR", dir.File("data").c_str(), 1);
  const std::string import = dir.File("import");
  mkdir(import.c_str(), 0755);
  testing::DovecotServer dovecot;  // the mailbox "intake", password "secret"
  {
    platform::Registry registry;
    registry.OpenKey(SettingsKey, true);
    registry.WriteString(kCFolderMervoImport, import);
    registry.OpenKey(MervoPop3Key, true);
    registry.WriteString(kPOP3Server, "127.0.0.1");
    registry.WriteInteger(kPOP3Port, dovecot.port());
    registry.WriteString(kPOP3Login, XorWithAccountKey("intake"));
    registry.WriteString(kPOP3Pass, XorWithAccountKey("secret"));
  }
  // The program on an empty mailbox, for its first pass.
  const Clock::time_point idle_start = Clock::now();
  const Run idle = RunProgram([&] { return Clock::now() - idle_start > std::chrono::seconds(2); });

  std::string letter = LargeLetter(letter_mb);
  const double letter_size_mb = letter.size() / 1048576.0;
  dovecot.PutLetter("intake", letter);
  letter.clear();
  letter.shrink_to_fit();
  // The attachment is renamed into place whole; the letter's deletion follows at once.
  const Run taken = RunProgram([&] { return Exists(import + "/big.bin"); });

  struct stat saved {};
  stat((import + "/big.bin").c_str(), &saved);
  std::printf("letter of %.1f MB taken in %.1f s (attachment of %.1f MB)\n", letter_size_mb,
              taken.seconds, saved.st_size / 1048576.0);
  std::printf("peak resident size of the service: %.1f MB (empty mailbox: %.1f MB)\n",
              taken.peak_kb / 1024.0, idle.peak_kb / 1024.0);
  return 0;
}
