/*
 * Takes the stored schedule text apart and tests single times of day. SplitTimeList cuts without
 * judging, so empty or malformed items come out too; IsTimeOfDay is the separate test for one
 * item.
 */
#include "settings_applet/schedule/time_list.h"

namespace halvex::applet {
namespace {

bool Blank(const std::string& text, size_t p, size_t n) {
  return p < n && static_cast<unsigned char>(text[p]) >= 1 &&
         static_cast<unsigned char>(text[p]) <= ' ';
}

// A character of an unquoted item: neither a blank nor the delimiter.
bool InItem(char c) { return static_cast<unsigned char>(c) > ' ' && c != ';'; }

// Up to four digits; false when there is none.
bool ScanNumber(const std::string& s, size_t& p, int& value) {
  // Four digits cannot overflow the int; a fifth stays at p, where IsTimeOfDay finds it instead of
  // a colon and refuses the text.
  const size_t start = p;
  value = 0;
  while (p < s.size() && p - start < 4 && s[p] >= '0' && s[p] <= '9') {
    value = value * 10 + (s[p++] - '0');
  }
  return p > start;
}

}  // namespace

std::vector<std::string> SplitTimeList(const std::string& text) {
  std::vector<std::string> items;
  size_t n = text.find('\0');
  if (n == std::string::npos) n = text.size();
  size_t p = 0;
  while (Blank(text, p, n)) ++p;
  while (p < n) {
    std::string item;
    if (text[p] == '"') {
      ++p;
      while (p < n) {
        if (text[p] == '"') {
          if (p + 1 < n && text[p + 1] == '"') {
            item += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += text[p++];
      }
    } else {
      while (p < n && InItem(text[p])) {
        item += text[p++];
      }
    }
    items.push_back(std::move(item));
    while (Blank(text, p, n)) ++p;
    if (p < n && text[p] == ';') {
      // In "08:00;09:30;" the last delimiter adds its empty item here, a third one, because the
      // loop ends before another pass could.
      if (p + 1 >= n) items.emplace_back();
      do {
        ++p;
      } while (Blank(text, p, n));
    }
  }
  return items;
}

bool IsTimeOfDay(const std::string& text) {
  // "08:30" becomes "08:30:00" and passes; "08:30:15" gets a fourth part and fails, and an empty
  // text fails at the leading colon.
  const std::string s = text + ":00";
  size_t p = 0;
  int parts[3] = {0, 0, 0};
  int count = 0;
  while (true) {
    if (!ScanNumber(s, p, parts[count])) return false;
    ++count;
    if (p == s.size()) break;
    if (s[p] != ':' || count == 3) return false;
    ++p;
  }
  return parts[0] <= 23 && parts[1] <= 59 && parts[2] <= 59;
}

}  // namespace halvex::applet
