/*
 * Builds control keys and checks them at the end of decrypted messages. SplitControlKey finds the
 * trailing digits and leaves their verification to CheckControlKey, whose checksum formula
 * MakeControlKey must mirror.
 */
#include "platform/remote_call/control_key.h"

namespace halvex::platform::remote_call {

int NextCounter(int counter) { return counter >= 99 ? 1 : counter + 1; }

bool CheckControlKey(std::string_view key, int expected_counter) {
  if (key.size() < 9 || key.size() > 14) return false;
  int sum = 0;
  for (size_t i = 0; i < key.size(); ++i) {
    if (key[i] < '0' || key[i] > '9') return false;
    if (i >= 4) sum += key[i] - '0';
  }
  int checksum = (key[0] - '0') * 10 + (key[1] - '0');
  int counter = (key[2] - '0') * 10 + (key[3] - '0');
  // For "720136569782" the length is 12 and the digits from index 4 on sum to 46, so 2 * 9 + 8 +
  // 46 = 72, the first two digits. The result is at most 98 for each allowed length, so two digits
  // suffice.
  int expected = (14 - static_cast<int>(key.size())) * 9 + 8 + sum;
  return checksum == expected && counter == expected_counter;
}

std::optional<SplitMessage> SplitControlKey(std::string_view plain, bool allow_zlib,
                                            int expected_counter) {
  size_t end = plain.size();
  size_t start = end;
  // The scan may take a 15th digit, one more than a key can have, so that a longer run is rejected
  // below instead of being cut.
  while (start > 0 && end - start < 15 && plain[start - 1] >= '0' && plain[start - 1] <= '9') {
    --start;
  }
  if (start == end || end - start > 14 || start == 0) return std::nullopt;
  char sep = plain[start - 1];
  if (sep != '\r' && !(allow_zlib && sep == '\0')) return std::nullopt;
  std::string_view key = plain.substr(start);
  if (!CheckControlKey(key, expected_counter)) return std::nullopt;
  // The views point into the caller's plain, which must outlive the result.
  return SplitMessage{plain.substr(0, start - 1), sep, key};
}

std::string MakeControlKey(int counter, std::mt19937& rng) {
  int k = std::uniform_int_distribution<int>(5, 9)(rng);
  std::string digits;
  int sum = 0;
  for (int i = 0; i < k; ++i) {
    int d = std::uniform_int_distribution<int>(0, 9)(rng);
    sum += d;
    digits += static_cast<char>('0' + d);
  }
  // With k = key length - 4, (10 - k) equals the (14 - length) of CheckControlKey.
  int checksum = (10 - k) * 9 + 8 + sum;
  std::string key;
  key += static_cast<char>('0' + checksum / 10);
  key += static_cast<char>('0' + checksum % 10);
  key += static_cast<char>('0' + counter / 10);
  key += static_cast<char>('0' + counter % 10);
  return key + digits;
}

}  // namespace halvex::platform::remote_call
