/*
 * Fills one SmtpSettings from the reader. Login and password go through Account, which takes no
 * default; the other values name theirs, an empty text for the strings.
 */
#include "common/smtp_settings.h"

#include "common/settings.h"

namespace halvex {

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
