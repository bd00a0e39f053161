// Packing the part files of an export run into its package on a thread of its own, so that
// saving a part's document, deflating and encrypting it overlap the building of the next one,
// which waits for the database most of its time.
//
// One part is on its way at a time: Start hands a part over, Finish waits for it and says how
// its packing ended. The run takes the outcome (order list entry, deletion of the part file, a
// failure's journal line) on its own thread, in the order the parts were handed over, so the
// package and the order list are the same as when every part is packed at once.
//
// Threads: Start and Finish from one thread (the run's); the packing itself runs on a thread of
// its own, which touches nothing but the part file and the package.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace halvex {

class XmlDocument;

class PartPacker {
 public:
  struct Outcome {
    std::string part_file;
    bool packed = false;
    // False: the part file could not be written (nor was it packed); reason says why, as
    // XmlDocument::SaveToFile does.
    bool written = true;
    std::string reason;  // why the part could not be written or packed
  };

  PartPacker() = default;
  // Waits for the part on its way (its outcome is dropped).
  ~PartPacker();
  PartPacker(const PartPacker&) = delete;
  PartPacker& operator=(const PartPacker&) = delete;

  // Starts packing `part_file` into `package_file` (ZipArchive with `password`; `crc` is the
  // CRC-32 of the part's bytes); the package is not flushed to disk (the run flushes it once
  // it is complete). REQUIRES: no part on its way (Finish has taken the last one).
  void Start(const std::string& package_file, const std::string& part_file,
             const std::string& password, uint32_t crc);
  // Saves `document` into `part_file` (XmlDocument::SaveToFile), then packs it as above.
  // REQUIRES: as above.
  void Start(const std::string& package_file, const std::string& part_file,
             const std::string& password, std::unique_ptr<const XmlDocument> document);
  // Waits for the part on its way and gives its outcome; nullopt when none is on its way.
  std::optional<Outcome> Finish();

 private:
  // Packs the written part file (on the packing thread).
  static Outcome Pack(const std::string& package_file, const std::string& part_file,
                      const std::string& password, uint32_t crc);

  std::future<Outcome> packing_;
};

}  // namespace halvex
