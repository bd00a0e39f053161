/*
 * Keeps three lists of entries in memory (letters taken, letters refused, archives loaded) and
 * mirrors them in one text file of the import folder, a line for each entry. Load fills the lists
 * from that file and trims them. The Has methods then search memory alone, while an Add method
 * changes its list, trims it and rewrites the whole file before it returns. The lists keep the
 * order of recording in memory and on disk, and trimming by number relies on that.
 */
#include "mail_intake_service/intake_record.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string_view>
#include <system_error>
#include <vector>

#include "mail_intake_service/import_files.h"
#include "platform/base/unique_fd.h"

namespace halvex {

namespace {

constexpr char kHeader[] = "HalvexIntakeRecord 1";

// Ids and names come from outside: blanks, control bytes and "%" are written as %XX, so that
// every entry is one line of fields.
std::string Encode(const std::string& text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a byte such as 0xC3 would be negative in a signed char: it would pass the
  // test for control bytes and give a negative index into kDigits.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7F || c == '%') {
      // A blank (0x20) becomes "%20": its high half 2 and low half 0 each pick a digit. Escaping
      // "%" itself keeps the text reversible.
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

bool Decode(std::string_view text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *out += text[i];
      continue;
    }
    // Both digits must be there: for the text "%4", i + 2 equals the size 2, so the escape is cut
    // short and the line counts as damaged.
    if (i + 2 >= text.size()) return false;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    *out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

// Write splits the key at its first blank, so the digest must hold none, while the name may.
std::string ArchiveKey(const std::string& name, const std::string& digest) {
  return digest + " " + name;
}

}  // namespace

IntakeRecord IntakeRecord::Load(const std::string& folder, RecordRetention retention,
                                const std::function<void(const std::string&)>& journal) {
  IntakeRecord record(folder, retention);
  const std::string path = folder + kFileName;
  platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // Only a missing file counts as an empty record. Another failure throws, since an empty record
    // would let letters and archives be taken a second time.
    if (errno == ENOENT) return record;
    throw std::system_error(errno, std::generic_category(),
                            "Cannot open the file \"" + path + "\"");
  }
  const RecordLines read = ReadRecordLines(fd.get(), path, [&](std::string_view line) {
    const std::vector<std::string_view> fields = RecordFields(line);
    if (fields.size() == 2 && line == kHeader) return true;
    int64_t time = 0;
    std::string key;
    if (fields.size() == 3 && (fields[0] == "L" || fields[0] == "R") &&
        ParseRecordInteger(fields[1], &time) && Decode(fields[2], &key)) {
      (fields[0] == "L" ? record.letters_ : record.refused_letters_)
          .push_back({time, std::move(key)});
      return true;
    }
    std::string name;
    if (fields.size() == 4 && fields[0] == "A" && ParseRecordInteger(fields[1], &time) &&
        !fields[2].empty() && Decode(fields[3], &name)) {
      record.archives_.push_back({time, ArchiveKey(name, std::string(fields[2]))});
      return true;
    }
    return false;
  });
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  record.Trim(record.letters_, now);
  record.Trim(record.archives_, now);
  record.Trim(record.refused_letters_, now);
  if (read.damaged > 0) {
    if (journal) journal(DamagedLinesLine(path, read));
    try {
      record.Write();
    } catch (const std::system_error& e) {
      // Written anew with the next entry; until then each pass reads past the damage.
      if (journal) journal(std::string("Error. ") + e.what());
    }
  }
  return record;
}

bool IntakeRecord::Holds(const std::deque<Entry>& entries, const std::string& key) {
  return std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == key; });
}

bool IntakeRecord::HasLetter(const std::string& unique_id) const {
  return Holds(letters_, unique_id);
}

bool IntakeRecord::HasArchive(const std::string& name, const std::string& digest) const {
  return Holds(archives_, ArchiveKey(name, digest));
}

bool IntakeRecord::HasRefusedLetter(const std::string& unique_id) const {
  return Holds(refused_letters_, unique_id);
}

void IntakeRecord::AddLetter(const std::string& unique_id) { Add(letters_, unique_id); }

void IntakeRecord::AddRefusedLetters(const std::vector<std::string>& unique_ids) {
  Add(refused_letters_, unique_ids);
}

void IntakeRecord::AddArchive(const std::string& name, const std::string& digest) {
  Add(archives_, ArchiveKey(name, digest));
}

void IntakeRecord::Add(std::deque<Entry>& entries, const std::vector<std::string>& keys) {
  // The copy undoes a failed write, so that memory does not report an entry as recorded that never
  // reached the disk.
  const std::deque<Entry> before = entries;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (const std::string& key : keys) {
    // The older entry of the same key goes first, so a key recorded again appears once, with the
    // new time, at the end; this keeps the list oldest first.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const Entry& e) { return e.key == key; }),
                  entries.end());
    entries.push_back({now, key});
  }
  Trim(entries, now);
  try {
    Write();
  } catch (...) {
    entries = before;
    throw;
  }
}

void IntakeRecord::Trim(std::deque<Entry>& entries, int64_t now) const {
  // Expired entries go before the limit is applied, so that it counts live ones only. With a limit
  // of 3 and 5 live entries, the first two are dropped.
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const Entry& e) { return retention_.Expired(e.time, now); }),
                entries.end());
  while (entries.size() > retention_.max_entries) entries.pop_front();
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
    // The name "a b.zip" is written as "a%20b.zip", which keeps the line at the four fields Load
    // expects.
    text += "A " + std::to_string(e.time) + " " + e.key.substr(0, blank) + " " +
            Encode(e.key.substr(blank + 1)) + "\n";
  }
  SaveIntakeWorkFile(folder_, kFileName, text);
}

}  // namespace halvex
