#include "export_service/mail/smtp_display_filter.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "platform/base/base64.h"

namespace halvex {
namespace {

// Without the padding, so that the secret is found also where it is followed by more data.
std::string Unpadded(std::string text) {
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace

SmtpDisplayFilter::SmtpDisplayFilter(const std::string& user_name, const std::string& password) {
  for (const std::string* secret : {&user_name, &password}) {
    if (secret->empty()) continue;
    secrets_.push_back(*secret);
    // The last base64 character of a secret whose length is not a multiple of three depends
    // on what follows it; the characters before it still name the secret.
    std::string encoded = Unpadded(Base64Encode(*secret));
    if (secret->size() % 3 != 0 && encoded.size() > 1) encoded.pop_back();
    if (!encoded.empty()) secrets_.push_back(encoded);
  }
  if (!user_name.empty() || !password.empty()) {
    secrets_.push_back(Unpadded(Base64Encode(std::string(1, '\0') + user_name + '\0' + password)));
    secrets_.push_back(Unpadded(Base64Encode(user_name + '\0' + user_name + '\0' + password)));
  }
}

bool SmtpDisplayFilter::HoldsSecret(const std::string& line) const {
  for (const auto& secret : secrets_) {
    if (!secret.empty() && line.find(secret) != std::string::npos) return true;
  }
  return false;
}

bool SmtpDisplayFilter::AllowCommand(const std::string& line) {
  if (in_auth_) return false;
  std::string upper = Upper(line);
  if (upper.rfind("AUTH ", 0) == 0) {
    in_auth_ = true;
    // "AUTH PLAIN <credentials>" or "AUTH LOGIN <user>": the argument is a secret.
    size_t mechanism_end = upper.find(' ', 5);
    if (mechanism_end != std::string::npos &&
        upper.find_first_not_of(' ', mechanism_end) != std::string::npos) {
      return false;
    }
  }
  return !HoldsSecret(line);
}

bool SmtpDisplayFilter::AllowReply(const std::string& line) {
  // A "334" prompt keeps the exchange going; any other complete reply ends it.
  if (in_auth_ && !(line.size() >= 3 && line.compare(0, 3, "334") == 0) &&
      !(line.size() > 3 && line[3] == '-')) {
    in_auth_ = false;
  }
  return !HoldsSecret(line);
}

}  // namespace halvex
