// The settings reference names exactly the registry values the programs read, with their keys,
// types and whether they hold a secret; the README and the administrator's guide carry the same
// text as the manual page; and no program reads a value by a name of its own, past the table of
// common/settings.h.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/settings.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kBegin[] = "<!-- settings reference: begin -->";
constexpr char kEnd[] = "<!-- settings reference: end -->";

std::string SourceFile(const std::string& relative) {
  return std::string(HALVEX_SOURCE_DIR) + "/" + relative;
}

// The text between the markers of the reference, or "" when the file has none.
std::string ReferenceIn(const std::string& text) {
  const size_t begin = text.find(kBegin);
  const size_t end = text.find(kEnd);
  if (begin == std::string::npos || end == std::string::npos || end < begin) return "";
  return text.substr(begin, end - begin);
}

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(' ') + 1 - begin);
}

// A value as the reference or the code gives it; keys without "HKLM\" and trailing backslashes,
// in upper case, names in upper case, as the registry compares them.
struct Entry {
  std::string type;
  bool secret = false;
};
using Entries = std::map<std::string, Entry>;  // "KEY\NAME" -> entry

std::string ToUpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string KeyOf(std::string key) {
  while (!key.empty() && key.back() == '\\') key.pop_back();
  return ToUpperAscii(key);
}

// The values of the reference, each under the key of the heading above it: an item of a list,
// "- **`Name`**: TYPE[, secret]; default ...; read by ...." and what it does, its lines joined.
Entries ReferenceEntries(const std::string& reference, std::vector<std::string>& problems) {
  std::vector<std::pair<std::string, std::string>> items;  // key, item
  std::string key;
  size_t start = 0;
  for (size_t end; (end = reference.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = reference.substr(start, end - start);
    if (line.rfind("### ", 0) == 0) {
      std::smatch match;
      key = std::regex_match(line, match, std::regex(R"(### `HKLM\\(.+)`)")) ? KeyOf(match[1]) : "";
    } else if (line.rfind("- ", 0) == 0) {
      items.emplace_back(key, line);
    } else if (line.rfind("  ", 0) == 0 && !items.empty()) {
      items.back().second += " " + Trim(line);
    }
  }
  const std::regex form(
      R"(- \*\*`(\w+)`\*\*: (REG_[A-Z]+)(, secret)?; default .+?; read by .+?\. .+)");
  Entries entries;
  for (const auto& [item_key, item] : items) {
    std::smatch match;
    if (item_key.empty() || !std::regex_match(item, match, form)) {
      problems.push_back("an item the test cannot read: " + item);
      continue;
    }
    const std::string id = item_key + "\\" + ToUpperAscii(match[1]);
    if (!entries.emplace(id, Entry{match[2], match[3].matched}).second) {
      problems.push_back("named twice: " + id);
    }
  }
  return entries;
}

Entries CodeEntries() {
  Entries entries;
  for (const SettingValue& value : kSettingValues) {
    entries[KeyOf(value.key) + "\\" + ToUpperAscii(value.name)] = Entry{value.type, value.secret};
  }
  return entries;
}

// The developer's README and the administrator's guide carry the manual page's reference.
TEST(SettingsReferenceTest, TheReadmeAndTheGuideCarryTheTextOfTheManualPage) {
  const std::string page = ReferenceIn(ReadFileBytes(SourceFile("doc/halvex-settings.5.md")));
  ASSERT_FALSE(page.empty()) << "doc/halvex-settings.5.md holds no marked reference";
  for (const char* file : {"README.md", "doc/administrators-guide.md"}) {
    const std::string copy = ReferenceIn(ReadFileBytes(SourceFile(file)));
    if (copy == page) continue;
    // The first line that differs, rather than both texts.
    size_t at = 0, line = 1;
    while (at < copy.size() && at < page.size() && copy[at] == page[at]) {
      if (copy[at++] == '\n') ++line;
    }
    const size_t line_start = copy.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t from = line_start == std::string::npos ? 0 : line_start + 1;
    ADD_FAILURE() << "the reference in " << file << " differs from doc/halvex-settings.5.md at "
                  << "its line " << line << ":\n  " << file << ": "
                  << copy.substr(from, copy.find('\n', from) - from)
                  << "\n  manual page: " << page.substr(from, page.find('\n', from) - from);
  }
}

// Every value the code reads is in the reference with its type and secrecy, and the reference
// names no value that the code does not read.
TEST(SettingsReferenceTest, TheReferenceNamesExactlyTheValuesTheProgramsRead) {
  std::vector<std::string> problems;
  const Entries documented = ReferenceEntries(
      ReferenceIn(ReadFileBytes(SourceFile("doc/halvex-settings.5.md"))), problems);
  const Entries read = CodeEntries();
  ASSERT_EQ(read.size(), std::size(kSettingValues)) << "a value is twice in common/settings.h";
  for (const auto& [id, entry] : read) {
    const auto found = documented.find(id);
    if (found == documented.end()) {
      problems.push_back("read by the programs, missing from the reference: " + id);
      continue;
    }
    if (found->second.type != entry.type) {
      problems.push_back(id + ": the reference says " + found->second.type + ", the code " +
                         entry.type);
    }
    if (found->second.secret != entry.secret) {
      problems.push_back(id + ": the reference and the code differ on whether it is a secret");
    }
  }
  for (const auto& [id, entry] : documented) {
    if (read.count(id) == 0) {
      problems.push_back("in the reference, read by no program: " + id);
    }
  }
  EXPECT_EQ(problems, std::vector<std::string>{});
}

// A registry read whose value name is a text of its own would bypass the table (and so the
// reference): the programs and the shared units read by the table's constants only.
TEST(SettingsReferenceTest, TheProgramsReadValuesOnlyByTheNamesOfTheTable) {
  // The reads of a registry object take the name first; the shared readers take the registry
  // first and the name second.
  const std::regex member_read(
      R"(\b(ReadInteger|ReadString|ReadFloat|ReadBinaryData|ReadBinary|ReadRaw|ValueExists|GetDataType|GetDataSize|ReadIntegerDef|ReadStringDef|ReadBoolDef)\s*\(\s*")");
  const std::regex shared_read(
      R"(\b(ReadAccountValue|ReadRegBinaryString|SafeReadIntegerDef|SafeReadStringDef|SafeReadBoolDef|KeySetting)\s*\([^,()]*,\s*")");
  std::vector<std::string> problems;
  size_t files = 0;
  for (const char* folder : {"common", "export_service", "intake_com_server", "mail_intake_service",
                             "http_intake_service", "settings_applet", "registry_editor"}) {
    for (const auto& entry : fs::recursive_directory_iterator(SourceFile(folder))) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".cc" && extension != ".h") continue;
      ++files;
      const std::string text = ReadFileBytes(entry.path().string());
      for (const std::regex* pattern : {&member_read, &shared_read}) {
        for (auto it = std::sregex_iterator(text.begin(), text.end(), *pattern);
             it != std::sregex_iterator(); ++it) {
          problems.push_back(entry.path().string() + ": " + it->str());
        }
      }
    }
  }
  EXPECT_GT(files, 100u) << "the sources were not found under " << HALVEX_SOURCE_DIR;
  EXPECT_EQ(problems, std::vector<std::string>{});
}

}  // namespace
}  // namespace halvex::testing
