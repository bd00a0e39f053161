#include "common/smtp_settings.h"

#include <string_view>
#include <utility>

#include "common/settings.h"

namespace halvex {

std::string SmtpSettings::TextValue(const char* name) const {
  const std::pair<const char*, const std::string*> texts[] = {{kSMTPServer, &server},
                                                              {kSMTPLogin, &login},
                                                              {kSMTPPass, &password},
                                                              {kSMTPSender, &sender},
                                                              {kSMTPGet, &recipient}};
  for (const auto& [setting, value] : texts) {
    if (std::string_view(setting) == name) return *value;
  }
  return std::string();
}

SmtpSettings ReadSmtpSettings(SettingsReader& read) {
  SmtpSettings smtp;
  smtp.use_authentication = read.Integer(kSMTPUseAuthentication, kDefaultSMTPUseAuthentication);
  smtp.port = read.Integer(kSMTPPort, kDefaultSMTPPort);
  smtp.server = read.Text(kSMTPServer, "");
  smtp.login = read.Account(kSMTPLogin);
  smtp.password = read.Account(kSMTPPass);
  smtp.sender = read.Text(kSMTPSender, "");
  smtp.recipient = read.Text(kSMTPGet, "");
  return smtp;
}

}  // namespace halvex
