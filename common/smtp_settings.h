// The settings of the SMTP subkey (MervoSmtpKey): the mail server the export service sends its
// packages through and the addresses of its letters. The export service reads them at its start
// and the settings applet shows them; both read them here.
#pragma once

#include <cstdint>
#include <string>

#include "common/settings_reader.h"

namespace halvex {

struct SmtpSettings {
  int32_t use_authentication = 0;  // SMTPUseAuthentication: 1 logs in with login and password
  int32_t port = 0;                // SMTPPort
  std::string server;              // SMTPServer
  std::string login;               // SMTPLogin (account value, plain text here)
  std::string password;            // SMTPPass (account value, plain text here)
  std::string sender;              // SMTPSender: the From header and the envelope sender
  std::string recipient;           // SMTPGet: the address the packages go to
};

// Reads every value of the SMTP subkey through `read`, which the caller made on that subkey: a
// missing value (or a key that is not open) gives the default of the settings contract.
// Throws what the registry throws for a value of another type.
SmtpSettings ReadSmtpSettings(SettingsReader& read);

}  // namespace halvex
