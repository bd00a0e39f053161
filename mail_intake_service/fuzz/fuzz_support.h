// What the mail intake's fuzz targets share: reporting a finding, and a work folder of the
// process for the files a target writes.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace halvex::fuzz {

// A broken promise of the unit under test: libFuzzer keeps the input that led here.
[[noreturn]] inline void Finding(const std::string& what) {
  std::fprintf(stderr, "Finding: %s\n", what.c_str());
  std::abort();
}

// An empty folder of this process, removed when it ends normally (a finding ends it at once:
// scripts/fuzz runs the targets with TMPDIR in a folder of its own that it removes). Without
// TMPDIR on a memory file system when there is one, so that files written and flushed for
// every input cost no disk.
inline const std::filesystem::path& WorkFolder() {
  namespace fs = std::filesystem;
  static const fs::path folder = [] {
    const fs::path base = std::getenv("TMPDIR") == nullptr && fs::is_directory("/dev/shm")
                              ? fs::path("/dev/shm")
                              : fs::temp_directory_path();
    std::string pattern = (base / "halvex-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) Finding("cannot make the work folder");
    std::atexit([] { fs::remove_all(WorkFolder()); });
    return fs::path(pattern);
  }();
  return folder;
}

}  // namespace halvex::fuzz
