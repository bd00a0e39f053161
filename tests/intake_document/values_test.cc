// The value kinds of the intake document, read without regard to any locale.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "intake_com_server/intake_document_values.h"

namespace halvex::intake {
namespace {

// Checks how the text of numbers, plain texts and names from an intake document becomes values,
// and which texts are refused. The Parse functions answer a bad text with nullopt, while the Read
// functions and IdFromName throw IntakeValueError with a message naming the place they were given.
// Tables of cases pair each text with its expected value, nullopt standing for a refusal.
struct DecimalCase {
  const char* text;
  char separator;
  std::optional<double> value;
};

TEST(DecimalTextTest, ReadsOnlyTheNamedSeparator) {
  // White space around the number is dropped, but none is allowed inside it. Digits may be missing
  // on one side of the separator, not on both. Words such as "inf", hexadecimal forms, an exponent
  // without digits and a value too large for a double are refused.
  const DecimalCase cases[] = {
      {"12,5", ',', 12.5},
      {" 12,5 ", ',', 12.5},
      {"-0,25", ',', -0.25},
      {"+3", ',', 3},
      {"1,5E3", ',', 1500},
      {"1,5e-2", ',', 0.015},
      {",5", ',', 0.5},
      {"5,", ',', 5},
      {"123456789012", ',', 123456789012.0},
      {"123456789012345", ',', 123456789012345.0},
      {"12.5", '.', 12.5},
      {"12.5", ',', std::nullopt},
      {"12,5", '.', std::nullopt},
      {"", ',', std::nullopt},
      {"   ", ',', std::nullopt},
      {",", ',', std::nullopt},
      {"-", ',', std::nullopt},
      {"1 234", ',', std::nullopt},
      {"1,2,3", ',', std::nullopt},
      {"inf", ',', std::nullopt},
      {"nan", ',', std::nullopt},
      {"0x10", ',', std::nullopt},
      {"1E", ',', std::nullopt},
      {"1E999", ',', std::nullopt},
      {"12abc", ',', std::nullopt},
  };
  for (const DecimalCase& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "' with '" + c.separator + "'");
    EXPECT_EQ(ParseDecimalText(c.text, c.separator), c.value);
  }
}

// One text with the result of each of the three readers, so that their different treatment of "."
// and "," stands side by side.
struct KindCase {
  const char* text;
  std::optional<double> decimal_text;  // nullopt: the kind refuses the text
  std::optional<double> amount;
  std::optional<double> floating;
};

TEST(ValueKindsTest, DecimalTextAmountAndFloat) {
  // "12.50" shows the difference: decimal text refuses it, while the other two read 12.5. A text
  // with both separators, such as "1.234,5", is refused by all three.
  const KindCase cases[] = {
      // decimal text takes only ","; amount takes "." and ","; float tries "." then ",".
      {"12,50", 12.5, 12.5, 12.5},
      {"12.50", std::nullopt, 12.5, 12.5},
      // "," is never a thousands separator.
      {"1,234", 1.234, 1.234, 1.234},
      {"1.234,5", std::nullopt, std::nullopt, std::nullopt},
      {"123456789012", 123456789012.0, 123456789012.0, 123456789012.0},
      {"abc", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    // Turns a throwing reader into an optional, so that one table can hold values and refusals
    // alike. On the way it checks that the message quotes the refused text.
    auto read = [&c](double (*reader)(const std::optional<std::string>&,
                                      const std::string&)) -> std::optional<double> {
      try {
        return reader(std::string(c.text), "value");
      } catch (const IntakeValueError& e) {
        EXPECT_NE(std::string(e.what()).find(std::string("'") + c.text + "'"), std::string::npos)
            << e.what();
        return std::nullopt;
      }
    };
    EXPECT_EQ(read(ReadDecimalText), c.decimal_text);
    EXPECT_EQ(read(ReadAmount), c.amount);
    EXPECT_EQ(read(ReadFloat), c.floating);
  }
}

TEST(ValueKindsTest, MissingValues) {
  const std::optional<std::string> missing;
  EXPECT_THROW(ReadInteger(missing, "x"), IntakeValueError);
  EXPECT_THROW(ReadFloat(missing, "x"), IntakeValueError);
  EXPECT_THROW(ReadDecimalText(missing, "x"), IntakeValueError);
  EXPECT_THROW(ReadAmount(missing, "x"), IntakeValueError);
  EXPECT_THROW(ReadRequiredText(missing, "x"), IntakeValueError);
  // Missing and empty are different things. ReadText gives an empty string for both, while
  // ReadRequiredText accepts an empty value and refuses only a missing one.
  EXPECT_EQ(ReadText(missing), "");
  EXPECT_EQ(ReadRequiredText(std::string(), "x"), "");
  try {
    ReadInteger(missing, "DRReqs item 2: attribute \"Client_ID\"");
    // Without this line the test would pass if nothing were thrown, since the check of the message
    // sits in the handler.
    FAIL();
  } catch (const IntakeValueError& e) {
    EXPECT_STREQ(e.what(), "DRReqs item 2: attribute \"Client_ID\" is missing");
  }
}

TEST(ValueKindsTest, ErrorsKeepOutsideTextOnOneLine) {
  try {
    ReadInteger(std::string("1\r\n[00:00:00.000] forged"), "x");
    FAIL();
  } catch (const IntakeValueError& e) {
    // CR and LF each become one space, hence the two spaces after the 1.
    EXPECT_STREQ(e.what(), "x: '1  [00:00:00.000] forged' is not a valid integer value");
  }
  EXPECT_EQ(ReadText(std::string("a\nb")), "a\nb");  // the value itself is passed as it is
}

TEST(ValueKindsTest, Integers) {
  // The range is that of 32 bits: 2147483647 is accepted and one more is refused. Leading zeros do
  // not count towards the length, so a text of more than 20 characters can still be the smallest
  // value.
  const std::pair<const char*, std::optional<int32_t>> cases[] = {
      {"17", 17},
      {" -5 ", -5},
      {"+8", 8},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"99999999999999", std::nullopt},
      {"0000000000042", 42},
      {"-000000000002147483648", INT32_MIN},
      {"00000000000000", 0},
      {"000000000002147483648", std::nullopt},
      {"1.5", std::nullopt},
      {"1,5", std::nullopt},
      {"", std::nullopt},
      {"0x1F", std::nullopt},
      {"$1F", std::nullopt},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseDecimalInteger(text), value);
    if (value) {
      // The reader must agree with the parser on every text: the same number where there is one,
      // and an exception where the parser gives nullopt.
      EXPECT_EQ(ReadInteger(std::string(text), "x"), *value);
    } else {
      EXPECT_THROW(ReadInteger(std::string(text), "x"), IntakeValueError);
    }
  }
}

// The second argument is the number of leading characters to drop, and the rest must be an
// integer. "DR" leaves nothing and is refused. The Cyrillic prefix takes four bytes in UTF-8, so
// dropping two bytes would leave a letter before the 5.
TEST(ValueKindsTest, IdFromName) {
  EXPECT_EQ(IdFromName("DR77", 2, "x"), 77);
  EXPECT_EQ(IdFromName("D77", 2, "x"), 7);  // two characters dropped, whatever they are
  EXPECT_EQ(IdFromName("RCL12", 3, "x"), 12);
  EXPECT_EQ(IdFromName("ДР5", 2, "x"), 5);  // characters, not bytes
  EXPECT_THROW(IdFromName("DRX", 2, "x"), IntakeValueError);
  EXPECT_THROW(IdFromName("DR", 2, "x"), IntakeValueError);
  EXPECT_THROW(IdFromName("#comment", 2, "x"), IntakeValueError);
}

}  // namespace
}  // namespace halvex::intake
