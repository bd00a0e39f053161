// Decides which lines of the SMTP dialogue may be shown in the journal: never a line that
// carries the account's user name or password, in plain or base64 form.
//
// Left out: the commands of an authentication exchange after "AUTH <mechanism>" (the answers
// to the server's prompts) until the server's final reply, an AUTH command that carries an
// initial response, and any line, sent or received, that holds the user name, the password or
// the base64 form of either or of the PLAIN credentials.
#pragma once

#include <string>
#include <vector>

namespace halvex {

class SmtpDisplayFilter {
 public:
  SmtpDisplayFilter(const std::string& user_name, const std::string& password);

  // A command line sent to the server (without CR LF); true when it may be shown.
  bool AllowCommand(const std::string& line);
  // A reply line from the server (without CR LF); true when it may be shown.
  bool AllowReply(const std::string& line);

 private:
  bool HoldsSecret(const std::string& line) const;

  std::vector<std::string> secrets_;
  bool in_auth_ = false;
};

}  // namespace halvex
