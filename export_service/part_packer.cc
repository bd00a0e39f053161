#include "export_service/part_packer.h"

#include "common/zip_writer.h"

namespace halvex {

PartPacker::~PartPacker() { Finish(); }

void PartPacker::Start(const std::string& package_file, const std::string& part_file,
                       const std::string& password, uint32_t crc) {
  packing_ = std::async(std::launch::async, [package_file, part_file, password, crc] {
    Outcome outcome;
    outcome.part_file = part_file;
    outcome.packed = ZipArchive(package_file, part_file, password, &outcome.reason, crc,
                                ArchiveFlush::kByCaller);
    return outcome;
  });
}

std::optional<PartPacker::Outcome> PartPacker::Finish() {
  if (!packing_.valid()) return std::nullopt;
  return packing_.get();
}

}  // namespace halvex
