/*
 * Checks how numbers turn into text and how Value converts between integer, float, string and date
 * forms. Two formatting paths, one from a double and one from decimal digits, are held to the same
 * notation, and the decimal test compares them directly. The Value tests then cover NULL,
 * conversions that succeed, and input that must raise DbError. No database connection is needed
 * and the tests share no state.
 */
#include "platform/database/value.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/database/db_error.h"
#include "platform/database/value_codec.h"

namespace halvex::platform::db {
namespace {

TEST(FormatNumberTest, GeneralFormatOfFifteenDigits) {
  // The rows sit on both sides of each change of notation: 123456789012345 stays plain but 1e15
  // does not, and 0.00001 stays plain while 0.000001 becomes 1E-6. As a double, 0.1 + 0.2 is
  // slightly above 0.3, and rounding to fifteen digits removes the excess.
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1234.5, "1234,5"},
      {0.1, "0,1"},
      {100, "100"},
      {0, "0"},
      {-2.5, "-2,5"},
      {1.0 / 3, "0,333333333333333"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},
      {1.5e20, "1,5E20"},
      {0.00001, "0,00001"},
      {0.000001, "1E-6"},
      {-1.5e-7, "-1,5E-7"},
      {0.1 + 0.2, "0,3"},
      {4111111111111111.0, "4,11111111111111E15"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatNumber(c.value, ','), c.text) << c.value;
  EXPECT_EQ(FormatNumber(1234.5, '.'), "1234.5");
}

// Exact decimals (numeric columns) are written from their digits in the same format.
TEST(FormatNumberTest, DecimalsFromTheirDigits) {
  struct Case {
    const char* decimal;
    const char* text;
  } cases[] = {
      {"1234.50", "1234,5"},
      {"0.1000", "0,1"},
      {"100", "100"},
      {"-0.000125", "-0,000125"},
      {"0.00", "0"},
      {"0.0000010", "1E-6"},
      {"-2.5", "-2,5"},
      {"123456789012345", "123456789012345"},
      {"1234567890123456", "1,23456789012346E15"},
      {"999999999999999.5", "1E15"},
      {"0.1234567890123456789", "0,123456789012346"},
  };
  for (const Case& c : cases) {
    std::string out;
    internal::AppendDecimal(c.decimal, ',', out);
    EXPECT_EQ(out, c.text) << c.decimal;
    // A numeric column and a float column holding the same number must read alike, so
    // 999999999999999.5 has to round up to 1E15 on both paths.
    EXPECT_EQ(out, FormatNumber(std::stod(c.decimal), ',')) << c.decimal << " as a double";
  }
}

TEST(ValueTest, NullGivesZeroEmptyAndTheZeroDate) {
  Value v;
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.AsInteger(), 0);
  EXPECT_EQ(v.AsFloat(), 0.0);
  EXPECT_EQ(v.AsString(), "");
  EXPECT_EQ(v.AsDateTime(), DateTime(0));
}

TEST(ValueTest, ConversionsBetweenForms) {
  const DateTime at = DateTime::FromFields({2012, 6, 14, 15, 46, 48});
  EXPECT_EQ(Value::Float(2.5).AsInteger(), 2);  // halves go to the even neighbour
  EXPECT_EQ(Value::Float(3.5).AsInteger(), 4);
  EXPECT_EQ(Value::Float(-2.6).AsInteger(), -3);
  EXPECT_EQ(Value::String(" 42 ").AsInteger(), 42);
  EXPECT_EQ(Value::String("4,5").AsFloat(), 4.5);
  EXPECT_EQ(Value::String("4.5").AsFloat(), 4.5);
  EXPECT_EQ(Value::Integer(-7).AsString(), "-7");
  EXPECT_EQ(Value::Float(1234.5).AsString(','), "1234,5");
  EXPECT_EQ(Value::FromDateTime(at).AsString(), "14.06.2012 15:46:48");
  EXPECT_EQ(Value::FromDateTime(at.DatePart()).AsString(), "14.06.2012");
  EXPECT_EQ(Value::String("2012-06-14 15:46:48").AsDateTime(), at);
  EXPECT_EQ(Value::String("14.06.2012 15:46:48").AsDateTime(), at);
  EXPECT_EQ(Value::String("14.06.2012").AsDateTime(), at.DatePart());
  EXPECT_EQ(Value::FromDateTime(at).AsFloat(), at.days());
}

TEST(ValueTest, TextThatIsNoNumberOrDateIsAnError) {
  // "1.5" is refused here although a float is rounded to an integer: text has to be a whole number
  // already.
  for (const char* text : {"", "x", "12x", "1.5"}) {
    EXPECT_THROW(Value::String(text).AsInteger(), DbError) << text;
  }
  for (const char* text : {"", "x", "1.2.3"}) EXPECT_THROW(Value::String(text).AsFloat(), DbError);
  // These fail for a month of 13, a two-digit year and an hour of 25.
  for (const char* text : {"x", "2012-13-01", "14.06.12", "2012-06-14 25:00"}) {
    EXPECT_THROW(Value::String(text).AsDateTime(), DbError) << text;
  }
  EXPECT_THROW(Value::Float(1e300).AsInteger(), DbError);
}

}  // namespace
}  // namespace halvex::platform::db
