/*
 * Splits an address setting into the bare addresses that SMTP commands need. The scan cuts the
 * list at separators outside quotes and angle brackets, and each item is then trimmed, reduced to
 * its address and checked. One bad item throws, so the caller gets the whole list or nothing.
 */
#include "export_service/mail/letter_address.h"

#include <stdexcept>
#include <string_view>

#include "platform/base/text.h"

namespace halvex {
namespace {

// The item as it may appear in an error message: no control character reaches the journal.
std::string Printable(const std::string& item) {
  std::string out = item;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

// "Name <user@host>" gives user@host; an item without "<" is taken whole. Control characters are
// refused first, so the later messages can quote the item unchanged.
std::string BareAddress(const std::string& item) {
  for (unsigned char c : item) {
    if (c < 0x20 || c == 0x7F) throw std::invalid_argument("Invalid address: " + Printable(item));
  }
  std::string address = item;
  // The last "<" is taken, since a quoted name may hold one of its own.
  size_t open = item.rfind('<');
  if (open != std::string::npos) {
    size_t close = item.find('>', open);
    if (close == std::string::npos) throw std::invalid_argument("Invalid address: " + item);
    address = std::string(Trim(std::string_view(item).substr(open + 1, close - open - 1)));
  }
  if (address.empty()) throw std::invalid_argument("Invalid address: " + item);
  for (unsigned char c : address) {
    // Such characters would end the SMTP command or the address; none belongs in an address.
    if (c <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == ',' || c == ';') {
      throw std::invalid_argument("Invalid address: " + item);
    }
  }
  return address;
}

}  // namespace

std::vector<std::string> ParseAddressList(const std::string& list) {
  std::vector<std::string> addresses;
  std::string item;
  // In "Sales, North" <s@host>; b@host with the name in quotes, the comma is kept as part of the
  // name and the semicolon splits, giving s@host and b@host.
  bool quoted = false;
  int angle = 0;
  auto flush = [&] {
    std::string trimmed(Trim(item));
    if (!trimmed.empty()) addresses.push_back(BareAddress(trimmed));
    item.clear();
  };
  for (char c : list) {
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '<') ++angle;
    if (!quoted && c == '>' && angle > 0) --angle;
    if (!quoted && angle == 0 && (c == ',' || c == ';')) {
      flush();
      continue;
    }
    item += c;
  }
  // The last item has no separator after it to trigger this.
  flush();
  return addresses;
}

}  // namespace halvex
