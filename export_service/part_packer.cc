/*
 * Runs one packing task at a time behind a std::future: either Start overload launches a thread,
 * and Finish blocks until its Outcome is ready. The overload that takes a document saves it first
 * and then packs with the checksum the save returned; a save that fails with a runtime_error skips
 * the packing.
 */
#include "export_service/part_packer.h"

#include <stdexcept>

#include "common/zip_writer.h"
#include "export_service/sections/xml_document.h"

namespace halvex {

PartPacker::~PartPacker() { Finish(); }

PartPacker::Outcome PartPacker::Pack(const std::string& package_file, const std::string& part_file,
                                     const std::string& password, uint32_t crc) {
  Outcome outcome;
  outcome.part_file = part_file;
  outcome.packed =
      ZipArchive(package_file, part_file, password, &outcome.reason, crc, ArchiveFlush::kByCaller);
  return outcome;
}

void PartPacker::Start(const std::string& package_file, const std::string& part_file,
                       const std::string& password, uint32_t crc) {
  // The strings are captured by value because the caller's may be gone before the thread reads
  // them.
  packing_ = std::async(std::launch::async, [package_file, part_file, password, crc] {
    return Pack(package_file, part_file, password, crc);
  });
}

void PartPacker::Start(const std::string& package_file, const std::string& part_file,
                       const std::string& password, std::unique_ptr<const XmlDocument> document) {
  packing_ = std::async(std::launch::async,
                        [package_file, part_file, password, document = std::move(document)] {
                          uint32_t crc = 0;
                          try {
                            crc = document->SaveToFile(part_file);
                          } catch (const std::runtime_error& e) {
                            Outcome outcome;
                            outcome.part_file = part_file;
                            // Has to be cleared by hand, as it defaults to true; packed is already
                            // false.
                            outcome.written = false;
                            outcome.reason = e.what();
                            return outcome;
                          }
                          return Pack(package_file, part_file, password, crc);
                        });
}

std::optional<PartPacker::Outcome> PartPacker::Finish() {
  if (!packing_.valid()) return std::nullopt;
  // get() leaves the future invalid, so a second Finish returns nullopt instead of waiting.
  return packing_.get();
}

}  // namespace halvex
