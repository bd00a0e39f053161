// Fuzz target of the unpacking of a received archive with the intake archive password: the
// bytes are written as an archive and unpacked into a target folder.
//
// Findings: a crash, leak, overflow or undefined behaviour; anything written outside the target
// folder (beside it in the work folder) or a symbolic link inside it; a failed unpacking that
// leaves anything in the target folder, or a successful one whose files are not those it names;
// the same archive unpacked into a working folder of its own, when its files are not all there,
// when it unpacks there but not into the target folder, or when its working folder stays.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/halvex_crypto.h"
#include "mail_intake_service/fuzz/fuzz_support.h"
#include "mail_intake_service/unzip_archive.h"

namespace fs = std::filesystem;
using halvex::fuzz::Finding;
using halvex::fuzz::WorkFolder;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string password =
      halvex::ArchivePassword(halvex::kIntakeMarker, halvex::kDefaultArchiveKey);
  const fs::path& work = WorkFolder();
  const fs::path archive = work / "HalvexWebExport_fuzz.zip";
  const fs::path target = work / "target";
  fs::create_directory(target);
  if (FILE* file = std::fopen(archive.c_str(), "wb")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  } else {
    Finding("cannot write the archive");
  }

  std::string error;
  std::vector<std::string> files;
  const bool unpacked = halvex::UnZipArchive(archive.string(), target.string() + "/", password,
                                             &error, halvex::kDefaultMaxUnzipFileSize, &files);

  for (const fs::directory_entry& entry : fs::directory_iterator(work)) {
    if (entry.path() != archive && entry.path() != target) {
      Finding("written beside the target folder: " + entry.path().string());
    }
  }
  std::set<std::string> found;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(target)) {
    if (entry.is_symlink()) Finding("a symbolic link in the target: " + entry.path().string());
    if (entry.is_regular_file()) found.insert(entry.path().lexically_relative(target).string());
  }
  if (!unpacked && !fs::is_empty(target)) {
    Finding("a failed unpacking left something in the target folder (" + error + ")");
  }
  if (unpacked && found != std::set<std::string>(files.begin(), files.end())) {
    Finding("the files in the target folder are not the files unpacked");
  }
  fs::remove_all(target);

  // The intake's way: into a working folder of the archive's own, which goes with its object.
  fs::create_directory(target);
  try {
    const halvex::UnpackedArchive own =
        halvex::UnpackArchive(archive.string(), target.string() + "/", password);
    for (const std::string& file : own.files()) {
      if (!fs::is_regular_file(fs::symlink_status(own.folder() + file))) {
        Finding("a file it names is not in the working folder: " + file);
      }
    }
    if (!unpacked) Finding("unpacked into a working folder only (" + error + ")");
  } catch (const std::exception&) {
  }
  if (!fs::is_empty(target)) Finding("the working folder of an unpacked archive stayed");
  fs::remove_all(target);
  return 0;
}
