#include "mail_intake_service/intake_record.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <sstream>
#include <system_error>

#include "mail_intake_service/import_files.h"

namespace halvex {

namespace {

constexpr char kHeader[] = "HalvexIntakeRecord 1";

// Ids and names come from outside: blanks, control bytes and "%" are written as %XX, so that
// every entry is one line of fields.
std::string Encode(const std::string& text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7F || c == '%') {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Decode(const std::string& text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    *out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

// False when the file does not exist.
bool ReadRecordFile(const std::string& path, std::string* text) {
  try {
    ReadFileInPieces(path, [&](std::string_view piece) { text->append(piece); });
    return true;
  } catch (const std::system_error& e) {
    if (e.code().value() == ENOENT) return false;
    throw;
  }
}

std::string ArchiveKey(const std::string& name, const std::string& digest) {
  return digest + " " + name;
}

}  // namespace

IntakeRecord IntakeRecord::Load(const std::string& folder, size_t max_entries) {
  IntakeRecord record(folder, max_entries);
  std::string text;
  if (!ReadRecordFile(folder + kFileName, &text)) return record;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind, encoded;
    int64_t time = 0;
    if (!(fields >> kind >> time)) continue;
    if ((kind == "L" || kind == "R") && fields >> encoded) {
      std::string id;
      if (Decode(encoded, &id)) {
        (kind == "L" ? record.letters_ : record.refused_letters_).push_back({time, id});
      }
    } else if (kind == "A") {
      std::string digest, name;
      if (fields >> digest >> encoded && Decode(encoded, &name)) {
        record.archives_.push_back({time, ArchiveKey(name, digest)});
      }
    }
  }
  return record;
}

bool IntakeRecord::HasLetter(const std::string& unique_id) const {
  return std::any_of(letters_.begin(), letters_.end(),
                     [&](const Entry& e) { return e.key == unique_id; });
}

bool IntakeRecord::HasArchive(const std::string& name, const std::string& digest) const {
  const std::string key = ArchiveKey(name, digest);
  return std::any_of(archives_.begin(), archives_.end(),
                     [&](const Entry& e) { return e.key == key; });
}

bool IntakeRecord::HasRefusedLetter(const std::string& unique_id) const {
  return std::any_of(refused_letters_.begin(), refused_letters_.end(),
                     [&](const Entry& e) { return e.key == unique_id; });
}

void IntakeRecord::AddLetter(const std::string& unique_id) { Add(letters_, unique_id); }

void IntakeRecord::AddRefusedLetters(const std::vector<std::string>& unique_ids) {
  Add(refused_letters_, unique_ids);
}

void IntakeRecord::AddArchive(const std::string& name, const std::string& digest) {
  Add(archives_, ArchiveKey(name, digest));
}

void IntakeRecord::Add(std::deque<Entry>& entries, const std::vector<std::string>& keys) {
  const std::deque<Entry> before = entries;
  for (const std::string& key : keys) {
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const Entry& e) { return e.key == key; }),
                  entries.end());
    entries.push_back({static_cast<int64_t>(std::time(nullptr)), key});
  }
  while (entries.size() > max_entries_) entries.pop_front();
  try {
    Write();
  } catch (...) {
    entries = before;
    throw;
  }
}

void IntakeRecord::Write() const {
  std::string text = std::string(kHeader) + "\n";
  for (const Entry& e : letters_) {
    text += "L " + std::to_string(e.time) + " " + Encode(e.key) + "\n";
  }
  for (const Entry& e : refused_letters_) {
    text += "R " + std::to_string(e.time) + " " + Encode(e.key) + "\n";
  }
  for (const Entry& e : archives_) {
    const size_t blank = e.key.find(' ');
    text += "A " + std::to_string(e.time) + " " + e.key.substr(0, blank) + " " +
            Encode(e.key.substr(blank + 1)) + "\n";
  }
  SaveIntakeWorkFile(folder_, kFileName, text);
}

}  // namespace halvex
