// ZIP archives written byte by byte as the format lays them out, for archives that tools refuse
// to write: names that lead out of a folder, symbolic links, plain members beside encrypted
// ones, sizes and CRCs that lie.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace halvex::testing {

struct RawMember {
  RawMember(std::string name, std::string data, std::string password = "", bool deflate = false,
            uint32_t unix_mode = 0, int64_t declared_size = -1, bool wrong_crc = false)
      : name(std::move(name)),
        data(std::move(data)),
        password(std::move(password)),
        deflate(deflate),
        unix_mode(unix_mode),
        declared_size(declared_size),
        wrong_crc(wrong_crc) {}

  std::string name;
  std::string data;            // the unpacked bytes
  std::string password;        // encrypted with the traditional encryption when not empty
  bool deflate = false;        // else stored
  uint32_t unix_mode = 0;      // the mode of a member made on Unix (S_IFLNK | 0777: a link)
  int64_t declared_size = -1;  // the unpacked size the archive gives; -1: the true one
  bool wrong_crc = false;      // the archive gives a CRC the data do not have
};

// The archive's bytes.
std::string RawZip(const std::vector<RawMember>& members);

}  // namespace halvex::testing
