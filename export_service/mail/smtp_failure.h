// What failed when a mail could not go: one letter, the connection to the mail server, or the
// login there. Each points to other settings to mend: the letter's addresses, the server's host
// and port, the account's user name and password.
#pragma once

namespace halvex {

enum class SmtpFailure {
  kLetter,  // the server refused one letter (a sender or a recipient, the message)
  kServer,  // the server was not reached, or refused the session before the login
  kLogin,   // the server refused the account's user name and password
};

}  // namespace halvex
