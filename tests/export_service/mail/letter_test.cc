// Letters: their outcome reports, attachments and addresses.
#include "export_service/mail/letter.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "export_service/mail/letter_address.h"
#include "export_service/mail/letter_format.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex {
namespace {

// One row drives one letter through both of its reports. `package` picks a TLetterPackage instead
// of a plain TLetter; `package_name` is used only then, so the plain rows leave it empty.
struct ReportCase {
  const char* name;
  bool package;
  const char* error_text;
  const char* package_name;
  const char* to;
  const char* expected_error;
  const char* expected_success;
};

// The padding shows in the blanks of the expected texts. With package name "p" and recipient "t",
// the error report pads them to two and three characters (" p", "  t"), while the success report
// pads them to one and two ("p", " t"). An empty value becomes blanks alone, so the number of
// spaces in these strings matters.
TEST(LetterReports, FormatsFilledAsTheReceiverExpects) {
  const ReportCase cases[] = {
      {"plain letter, empty error text gives one blank", false, "", "", "web@bank.test",
       "Error:  ", "The message has been sent to \"web@bank.test\"."},
      {"plain letter with error text", false, "550 5.1.1 refused", "", "web@bank.test",
       "Error: 550 5.1.1 refused", "The message has been sent to \"web@bank.test\"."},
      {"package, empty error text", true, "", "HalvexMervoClientList_1_1.zip", "web@bank.test",
       "Error:  . Not sent the package: HalvexMervoClientList_1_1.zip to the address "
       "web@bank.test",
       "HalvexMervoClientList_1_1.zip package has been successfully sent to the address "
       "web@bank.test"},
      {"package, empty name and recipient padded to their widths", true, "x", "", "",
       "Error: x. Not sent the package:    to the address    ",
       "  package has been successfully sent to the address   "},
      {"package, one-character values padded to width two and three", true, "e", "p", "t",
       "Error: e. Not sent the package:  p to the address   t",
       "p package has been successfully sent to the address  t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TLetter> letter;
    if (c.package) {
      auto package = std::make_unique<TLetterPackage>();
      package->SetPackageName(c.package_name);
      // The name has to be set before this move: it goes through the derived pointer, which is
      // null afterwards. From here on the reports are called through TLetter and must still give
      // the package's wording.
      letter = std::move(package);
    } else {
      letter = std::make_unique<TLetter>();
    }
    std::vector<std::string> reports;
    letter->SetOnReport([&](const std::string& text) { reports.push_back(text); });
    letter->SetTo(c.to);
    letter->SetErrorText(c.error_text);
    // The error report comes first, so reports[0] is the error and reports[1] the success. The
    // error text is still set during ReportSuccess and must not show up in its message.
    letter->ReportError();
    letter->ReportSuccess();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], c.expected_error);
    EXPECT_EQ(reports[1], c.expected_success);
  }
}

// "Ян" is two characters but four bytes in UTF-8. Width 3 therefore adds one blank; a count of
// bytes would add none.
TEST(LetterReports, WidthCountsCharactersNotBytes) {
  EXPECT_EQ(FormatLetterText("[%3s]", {"Ян"}), "[ Ян]");
  EXPECT_EQ(FormatLetterText("100%% %s", {"done"}), "100% done");
}

// The three formats fail for different reasons: a conversion other than %s, more conversions than
// arguments, and a percent sign with nothing after it.
TEST(LetterReports, BadFormatIsAnErrorNotACrash) {
  EXPECT_THROW(FormatLetterText("%d", {"1"}), std::invalid_argument);
  EXPECT_THROW(FormatLetterText("%s %s", {"1"}), std::invalid_argument);
  EXPECT_THROW(FormatLetterText("trailing %", {}), std::invalid_argument);
}

TEST(LetterReports, WithoutCallbackReportsAreDropped) {
  TLetterPackage letter;
  letter.ReportError();
  letter.ReportSuccess();
  // A missing file is a third way to cause a report, here also without a callback; the file must
  // still be left out.
  letter.AddAttachment("/nonexistent/file.zip");
  EXPECT_TRUE(letter.Attachments().empty());
}

TEST(LetterAttachments, OnlyExistingFilesAreAttached) {
  testing::TempDir dir;
  testing::WriteFileBytes(dir.File("package.zip"), "PK");
  TLetter letter;
  std::vector<std::string> reports;
  letter.SetOnReport([&](const std::string& text) { reports.push_back(text); });
  letter.AddAttachment(dir.File("package.zip"));
  letter.AddAttachment(dir.File("missing.zip"));
  letter.AddAttachment(dir.path());  // a folder is not a file
  // Attachments keep the full path as it was passed, not the bare file name.
  EXPECT_EQ(letter.Attachments(), std::vector<std::string>{dir.File("package.zip")});
  EXPECT_EQ(reports,
            (std::vector<std::string>{"File " + dir.File("missing.zip") + " does not exist",
                                      "File " + dir.path() + " does not exist"}));
}

// A comma inside a quoted name does not split the list, and entries that are blank after trimming
// are dropped, so " ; , " gives an empty list, not an error.
TEST(LetterAddresses, ListsAndNamedAddresses) {
  struct Case {
    const char* list;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"web@bank.test", {"web@bank.test"}},
      {"  web@bank.test  ", {"web@bank.test"}},
      {"a@x.test, b@y.test;c@z.test", {"a@x.test", "b@y.test", "c@z.test"}},
      {"Web side <web@bank.test>", {"web@bank.test"}},
      {"\"Doe, John\" <jd@x.test>; Веб <web@bank.test>", {"jd@x.test", "web@bank.test"}},
      {"", {}},
      {" ; , ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(ParseAddressList(c.list), c.expected);
  }
}

// A CR LF ends an SMTP command line, so the first list would otherwise carry a second RCPT
// command. Unlike blank entries, a malformed one throws and no list is returned.
TEST(LetterAddresses, AddressesThatWouldBreakTheCommandAreRefused) {
  for (const char* list :
       {"a@x.test\r\nRCPT TO:<b@y.test>", "a b@x.test", "<a@x.test", "Name <>", "a@x.test>"}) {
    SCOPED_TRACE(list);
    EXPECT_THROW(ParseAddressList(list), std::invalid_argument);
  }
}

}  // namespace
}  // namespace halvex
