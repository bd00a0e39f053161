// The journal never sees the account: dialogues of the authentication forms a server or
// client may use, line by line.
#include "export_service/mail/smtp_display_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvex {
namespace {

// Plays SMTP dialogues to the display filter one line at a time and checks which lines it lets
// through to the journal. A case is a list of steps, and each step gives the direction of a line,
// its text and the expected verdict. The direction picks the filter method that is asked. A second
// test does the same with no account set.
struct Step {
  bool sent;  // a command (true) or a reply (false)
  std::string line;
  bool shown;
};

struct DialogueCase {
  const char* name;
  std::vector<Step> steps;
};

// Account "mervo" / "pa55word": base64 "bWVydm8=" and "cGE1NXdvcmQ=";
// PLAIN "\0mervo\0pa55word" is "AG1lcnZvAHBhNTV3b3Jk".
TEST(SmtpDisplayFilter, LinesCarryingTheAccountAreLeftOut) {
  // A reply is hidden as well when it repeats the account, in clear or as base64 without padding:
  // "bWVydm8" lacks the "=" of "bWVydm8=". In the last case only the line with the user name goes;
  // the recipient line after it stays.
  const DialogueCase cases[] = {
      {"LOGIN with prompts",
       {{true, "EHLO host", true},
        {false, "250-AUTH LOGIN PLAIN", true},
        {true, "AUTH LOGIN", true},
        {false, "334 VXNlcm5hbWU6", true},
        {true, "bWVydm8=", false},
        {false, "334 UGFzc3dvcmQ6", true},
        {true, "cGE1NXdvcmQ=", false},
        {false, "235 2.7.0 Authentication successful", true},
        {true, "MAIL FROM:<export@ops.test>", true}}},
      {"LOGIN with the user name as initial response",
       {{true, "AUTH LOGIN bWVydm8=", false},
        {false, "334 UGFzc3dvcmQ6", true},
        {true, "cGE1NXdvcmQ=", false},
        {false, "235 ok", true}}},
      {"PLAIN with initial response",
       {{true, "AUTH PLAIN AG1lcnZvAHBhNTV3b3Jk", false}, {false, "235 ok", true}}},
      {"PLAIN after an empty prompt, refused",
       {{true, "AUTH PLAIN", true},
        {false, "334 ", true},
        {true, "AG1lcnZvAHBhNTV3b3Jk", false},
        {false, "535 5.7.8 Authentication credentials invalid", true},
        {true, "QUIT", true}}},
      {"a server that echoes the account",
       {{false, "535 bad password pa55word for mervo", false},
        {false, "250 hello bWVydm8", false}}},
      {"the account in an ordinary command",
       {{true, "MAIL FROM:<mervo@ops.test>", false}, {true, "RCPT TO:<web@bank.test>", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One filter serves all steps of a case in order, and the next case starts with a fresh one.
    SmtpDisplayFilter filter("mervo", "pa55word");
    for (const auto& step : c.steps) {
      bool shown = step.sent ? filter.AllowCommand(step.line) : filter.AllowReply(step.line);
      EXPECT_EQ(shown, step.shown) << step.line;
    }
  }
}

// None of these three lines belongs to an authentication exchange, so all must pass.
TEST(SmtpDisplayFilter, WithoutAccountEverythingButAuthAnswersIsShown) {
  SmtpDisplayFilter filter("", "");
  EXPECT_TRUE(filter.AllowCommand("EHLO host"));
  EXPECT_TRUE(filter.AllowReply("250 OK"));
  EXPECT_TRUE(filter.AllowCommand("MAIL FROM:<>"));
}

}  // namespace
}  // namespace halvex
