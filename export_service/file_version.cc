/*
 * Keeps the build's version text in a named ELF section of the program and reads that section back
 * out of a given program file. The reader goes from the ELF header to the section table, then to
 * the table of section names, and last to the matching section. Sizes taken from the file are
 * checked before a buffer is made for them, and a failed step gives an empty text.
 */
#include "export_service/file_version.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <vector>

#ifndef HALVEX_VERSION
#define HALVEX_VERSION ""
#endif

namespace halvex {

namespace {

// The version resource: kept by the linker in its own section, which GetFileVersion finds by
// name in the program file. NUL-terminated text.
__attribute__((section(".halvex_version"), used)) const char kVersionResource[] = HALVEX_VERSION;

// Must equal the name in the section attribute above, or the search finds nothing.
constexpr char kSectionName[] = ".halvex_version";

// `count` is in elements, not bytes; a short read counts as a failure.
template <class T>
bool ReadAt(std::ifstream& in, uint64_t offset, T* out, size_t count = 1) {
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(sizeof(T) * count));
  return static_cast<size_t>(in.gcount()) == sizeof(T) * count;
}

// Our programs are 64-bit ELF files of the machine's byte order.
std::string ReadVersionSection(std::ifstream& in) {
  Elf64_Ehdr header;
  if (!ReadAt(in, 0, &header)) return "";
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
    return "";
  }
  // The table is read straight into Elf64_Shdr values, so the entry size must match, and
  // e_shstrndx is used as an index into it.
  if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 ||
      header.e_shstrndx >= header.e_shnum) {
    return "";
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!ReadAt(in, header.e_shoff, sections.data(), sections.size())) return "";
  const Elf64_Shdr& names = sections[header.e_shstrndx];
  // The 16 MiB cap keeps a damaged header from asking for a huge buffer.
  if (names.sh_size == 0 || names.sh_size > (1u << 24)) return "";
  std::vector<char> name_table(names.sh_size);
  if (!ReadAt(in, names.sh_offset, name_table.data(), name_table.size())) return "";
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_name >= name_table.size()) continue;
    const char* name = name_table.data() + section.sh_name;
    const size_t room = name_table.size() - section.sh_name;
    // A length equal to `room` means no NUL before the table's end, where strcmp would read past
    // the buffer.
    if (strnlen(name, room) == room || std::strcmp(name, kSectionName) != 0) continue;
    if (section.sh_type == SHT_NOBITS || section.sh_size == 0 || section.sh_size > 4096) return "";
    std::vector<char> text(section.sh_size);
    if (!ReadAt(in, section.sh_offset, text.data(), text.size())) return "";
    return std::string(text.data(), strnlen(text.data(), text.size()));
  }
  return "";
}

}  // namespace

std::string GetFileVersion(const std::string& file_name) {
  try {
    std::ifstream in(file_name, std::ios::binary);
    if (!in) return "";
    return ReadVersionSection(in);
  } catch (const std::exception&) {
    return "";
  }
}

const char* ProgramFileVersion() { return kVersionResource; }

}  // namespace halvex
