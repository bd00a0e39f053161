/*
 * Pins the exact text that the field formatters give for integers, general numbers, amounts,
 * dates, strings and optional values. Most tests pass a formatter and a list of input and wanted
 * text to one shared table check; a formatter with another signature, and inputs that must throw,
 * are checked directly. One test instead compares generated doubles with what printf gives for 15
 * significant digits. The tests share no mutable state, so they can run in any order.
 */
#include "export_service/sections/value_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>

namespace halvex {
namespace {

// Trailing fields default to zero, so At(2012, 6, 14) is midnight; the string formatter treats
// that time of day specially.
DateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return DateTime::FromFields({y, mo, d, h, mi, s, ms});
}

struct Case {
  FieldValue value;
  const char* want;
};

// Takes formatters that return something convertible to std::string, so FormatVar with its
// optional result cannot go through here. The comparison is by content although the wanted text is
// a plain char pointer.
void ExpectTable(const char* label, const std::function<std::string(const FieldValue&)>& format,
                 const std::vector<Case>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) {
    // The trace adds the table's label and the row index to a failure, since all rows share one
    // EXPECT line; EXPECT rather than ASSERT lets the remaining rows run.
    SCOPED_TRACE(std::string(label) + " case " + std::to_string(i) + ", want " + cases[i].want);
    EXPECT_EQ(format(cases[i].value), cases[i].want);
  }
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ValueFormat, IntRoundsHalfToEvenAndWritesNullAsZero) {
  // Halves go to the even neighbour, so 2.5 gives 2 but 3.5 gives 4, and -0.4 gives 0 without a
  // minus sign. The value 1e20 does not fit 64 bits and must still be written in full. The text
  // 9223372036854775807 must keep its last digit, which a detour through double would turn into 8.
  // Text may carry outer blanks, a leading plus and either decimal separator; empty text counts as
  // zero, as null does.
  ExpectTable("int", FormatInt,
              {
                  {FieldValue::Integer(42), "42"},
                  {FieldValue::Integer(-7), "-7"},
                  {FieldValue::Integer(INT64_MIN), "-9223372036854775808"},
                  {FieldValue::Null(FieldKind::kInteger), "0"},
                  {FieldValue::Null(FieldKind::kFloat), "0"},
                  {FieldValue::Null(FieldKind::kText), "0"},
                  {FieldValue::Float(2.5), "2"},
                  {FieldValue::Float(3.5), "4"},
                  {FieldValue::Float(-2.5), "-2"},
                  {FieldValue::Float(2.4999), "2"},
                  {FieldValue::Float(2.6), "3"},
                  {FieldValue::Float(-1.6), "-2"},
                  {FieldValue::Float(-0.4), "0"},
                  {FieldValue::Float(1e20), "100000000000000000000"},
                  {FieldValue::Text("17"), "17"},
                  {FieldValue::Text(" 17 "), "17"},
                  {FieldValue::Text("+5"), "5"},
                  {FieldValue::Text("9223372036854775807"), "9223372036854775807"},
                  {FieldValue::Text("12.5"), "12"},
                  {FieldValue::Text("12,7"), "13"},
                  {FieldValue::Text(""), "0"},
              });
  // Blanks are accepted around a number but not inside it. NaN and infinity throw here, whereas
  // FormatNum writes them as words.
  for (const FieldValue& bad :
       {FieldValue::Text("x"), FieldValue::Text("1 2"), FieldValue::At(At(2012, 6, 14)),
        FieldValue::Float(kNaN), FieldValue::Float(kInf)}) {
    EXPECT_THROW(FormatInt(bad), std::invalid_argument);
  }
}

TEST(ValueFormat, NumIsGeneralWithFifteenDigitsAndDecimalComma) {
  // Rounding to 15 digits hides binary noise: 0.1 + 0.2 is slightly above 0.3 as a double and
  // still gives 0,3. The same limit applies to integer fields, so 1234567890123456789 loses its
  // last digits here while FormatInt would keep them. Negative zero loses its sign, and exponents
  // carry neither a plus nor padding.
  ExpectTable("num", FormatNum,
              {
                  {FieldValue::Float(1234.5), "1234,5"},
                  {FieldValue::Float(0.1), "0,1"},
                  {FieldValue::Float(100), "100"},
                  {FieldValue::Float(0), "0"},
                  {FieldValue::Float(-0.0), "0"},
                  {FieldValue::Float(-1.5), "-1,5"},
                  {FieldValue::Float(0.1 + 0.2), "0,3"},
                  {FieldValue::Float(1.0 / 3), "0,333333333333333"},
                  {FieldValue::Float(2.0 / 3), "0,666666666666667"},
                  {FieldValue::Float(123.456), "123,456"},
                  // Fifteen integer digits stay plain; the sixteenth, also by rounding, switches.
                  {FieldValue::Float(999999999999999.0), "999999999999999"},
                  {FieldValue::Float(123456789012345.6), "123456789012346"},
                  {FieldValue::Float(999999999999999.9), "1E15"},
                  {FieldValue::Float(1e15), "1E15"},
                  {FieldValue::Float(1234567890123456.0), "1,23456789012346E15"},
                  {FieldValue::Float(1.5e20), "1,5E20"},
                  {FieldValue::Float(-2.5e20), "-2,5E20"},
                  {FieldValue::Float(1e300), "1E300"},
                  // Four zeros after the separator stay plain; a fifth switches.
                  {FieldValue::Float(1e-5), "0,00001"},
                  {FieldValue::Float(0.000012345), "0,000012345"},
                  {FieldValue::Float(1e-6), "1E-6"},
                  {FieldValue::Float(9.9999e-6), "9,9999E-6"},
                  {FieldValue::Float(-1.23456789012345678e-7), "-1,23456789012346E-7"},
                  {FieldValue::Float(5e-324), "4,94065645841247E-324"},
                  {FieldValue::Float(kNaN), "NAN"},
                  {FieldValue::Float(kInf), "INF"},
                  {FieldValue::Float(-kInf), "-INF"},
                  {FieldValue::Null(FieldKind::kFloat), "0"},
                  {FieldValue::Integer(42), "42"},
                  {FieldValue::Integer(1234567890123456789), "1,23456789012346E18"},
                  {FieldValue::Text("12.5"), "12,5"},
                  {FieldValue::Text("12,5"), "12,5"},
                  {FieldValue::Text(" -3 "), "-3"},
                  {FieldValue::Text(""), "0"},
                  {FieldValue::At(At(1900, 1, 1, 12)), "2,5"},
              });
  EXPECT_THROW(FormatNum(FieldValue::Text("abc")), std::invalid_argument);
}

// Over many doubles of every magnitude, `num` gives the value rounded to 15 significant digits
// (as printf rounds it), in plain notation exactly inside the ordinary range.
TEST(ValueFormat, NumAgreesWithPrintfRoundingOverEveryMagnitude) {
  // The constant seed makes a failure repeatable with the same standard library. Exponents from
  // -30 to 30 reach well past both points where the notation switches, 1e-5 and 1e15.
  std::mt19937_64 rng(2012);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  std::uniform_int_distribution<int> exponent(-30, 30);
  for (int i = 0; i < 200000; ++i) {
    double v = mantissa(rng) * std::pow(10.0, exponent(rng));
    // Rounding to three decimals turns tiny values into zero, for example 2.3e-7, and the sign
    // flip below then makes some of them negative zero. That is why the plain-notation condition
    // needs its own test for zero.
    if (i % 3 == 0) v = std::round(v * 1000) / 1000;  // short decimals, as amounts are
    if (i % 2 == 0) v = -v;
    char ref[64];
    // One digit before the point and 14 after it make 15 significant digits.
    std::snprintf(ref, sizeof ref, "%.14e", v);
    const double rounded = std::strtod(ref, nullptr);
    std::string got = FormatNumber(v);
    SCOPED_TRACE(got + " for " + ref);
    std::string parsed = got;
    // In the C locale strtod stops at a comma and would read 0,5 as 0, so the separator is swapped
    // in a copy; the checks below still need the original text.
    for (char& c : parsed) {
      if (c == ',') c = '.';
    }
    ASSERT_EQ(std::strtod(parsed.c_str(), nullptr), rounded);
    // The range is tested on the rounded value, not on v: 999999999999999.9 lies below 1e15 but
    // rounds up to it and so takes an exponent.
    const bool plain = rounded == 0 || (std::fabs(rounded) >= 1e-5 && std::fabs(rounded) < 1e15);
    ASSERT_EQ(got.find('E') == std::string::npos, plain);
    const std::string mantissa_text = got.substr(0, got.find('E'));
    // Trailing zeros are wrong only after a comma; in a whole number such as 100 they are
    // significant.
    if (mantissa_text.find(',') != std::string::npos) {
      ASSERT_NE(mantissa_text.back(), '0');
    }
    ASSERT_EQ(got.find('.'), std::string::npos);
    ASSERT_EQ(got.find('+'), std::string::npos);
  }
}

TEST(ValueFormat, AmountRoundsToFourDecimalsFirst) {
  // The four-decimal step comes before the general format, so 0.00004 gives 0 where FormatNum
  // would keep the digits. For 1.03125 the scaled value is 10312.5, which goes to the even 10312.
  ExpectTable("amount", FormatAmount,
              {
                  {FieldValue::Float(12.34567), "12,3457"},
                  {FieldValue::Float(-2.71828), "-2,7183"},
                  {FieldValue::Float(1234.5), "1234,5"},
                  {FieldValue::Float(100), "100"},
                  {FieldValue::Float(0.00004), "0"},
                  // 1.03125 is exact in binary: the half goes to the even neighbour.
                  {FieldValue::Float(1.03125), "1,0312"},
                  {FieldValue::Null(FieldKind::kFloat), "0"},
              });
}

// Amounts the database holds as exact decimals are rounded from their digits: the doubles of
// 48.250750 and 1.00015 lie below the half, the digits are exact halves, which go to the even
// neighbour; a carry runs through nines and the sign stays.
TEST(ValueFormat, AmountOfAnExactDecimalRoundsItsDigits) {
  // Carries the digits together with their nearest double, so a formatter that rounds the double
  // instead of the digits fails on the halves below.
  auto decimal = [](const char* digits) { return FieldValue::Decimal(digits, std::stod(digits)); };
  // Digits beyond the fifth decimal decide whether it is a true half: 2.000050001 is above it and
  // goes up, 12.34564999 is below and goes down. The last row is rounded twice, first to
  // 123456789012.3456 and then to 15 significant digits, which leaves 123456789012,346.
  ExpectTable("exact amount", FormatAmount,
              {
                  {decimal("48.250750"), "48,2508"},
                  {decimal("1.00015"), "1,0002"},
                  {decimal("0.00005"), "0"},
                  {decimal("41.47225"), "41,4722"},
                  {decimal("-41.47235"), "-41,4724"},
                  {decimal("2.000050001"), "2,0001"},
                  {decimal("12.34564999"), "12,3456"},
                  {decimal("9.99995"), "10"},
                  {decimal("-99.999950"), "-100"},
                  {decimal("-0.00004"), "0"},
                  {decimal("0.1000"), "0,1"},
                  {decimal("123456789012.345650"), "123456789012,346"},
              });
}

TEST(ValueFormat, DateTimesAndTheirNullRules) {
  const DateTime afternoon = At(2012, 6, 14, 15, 46, 48);
  EXPECT_EQ(FormatXmlDateTime(afternoon), "14-06-2012 15:46:48");
  // Milliseconds are cut, not rounded, so 23:59:59.999 stays on the same day. Numeric fields count
  // days from 30-12-1899, which is also what null gives: 2 is 01-01-1900.
  ExpectTable("dt", FormatDt,
              {
                  {FieldValue::At(afternoon), "14-06-2012 15:46:48"},
                  {FieldValue::At(At(2012, 1, 2, 3, 4, 5)), "02-01-2012 03:04:05"},
                  {FieldValue::At(At(2012, 6, 14, 23, 59, 59, 999)), "14-06-2012 23:59:59"},
                  {FieldValue::Null(FieldKind::kDateTime), "30-12-1899 00:00:00"},
                  {FieldValue::Float(At(2012, 6, 14, 12).days()), "14-06-2012 12:00:00"},
                  {FieldValue::Integer(2), "01-01-1900 00:00:00"},
              });
  // Only null becomes empty; a real value equal to the zero date is still written out.
  ExpectTable("dt?", FormatDtOrEmpty,
              {
                  {FieldValue::At(afternoon), "14-06-2012 15:46:48"},
                  {FieldValue::Null(FieldKind::kDateTime), ""},
                  {FieldValue::At(DateTime()), "30-12-1899 00:00:00"},
              });
  ExpectTable("date", FormatDate,
              {
                  {FieldValue::At(afternoon), "14.06.2012"},
                  {FieldValue::Null(FieldKind::kDateTime), "30.12.1899"},
              });
  // Text is not parsed as a date, even in the very form FormatDate writes.
  EXPECT_THROW(FormatDt(FieldValue::Text("14.06.2012")), std::invalid_argument);
}

TEST(ValueFormat, StrAndVarWriteByKind) {
  // Null is empty here for integers too, unlike the zero of the numeric formatters. A date at
  // midnight drops its time, and an ampersand passes through unescaped.
  ExpectTable("str", FormatStr,
              {
                  {FieldValue::Text("abc"), "abc"},
                  {FieldValue::Text("Иванов & Co"), "Иванов & Co"},
                  {FieldValue::Text(""), ""},
                  {FieldValue::Null(FieldKind::kText), ""},
                  {FieldValue::Null(FieldKind::kInteger), ""},
                  {FieldValue::Integer(-5), "-5"},
                  {FieldValue::Float(1.5), "1,5"},
                  {FieldValue::Float(1e20), "1E20"},
                  {FieldValue::At(At(2012, 6, 14, 15, 46, 48)), "14.06.2012 15:46:48"},
                  {FieldValue::At(At(2012, 6, 14)), "14.06.2012"},
              });
  // The optional result keeps null (no value) apart from empty text (an empty string).
  EXPECT_EQ(FormatVar(FieldValue::Null(FieldKind::kFloat)), std::nullopt);
  EXPECT_EQ(FormatVar(FieldValue::Null(FieldKind::kText)), std::nullopt);
  EXPECT_EQ(FormatVar(FieldValue::Text("")), "");
  EXPECT_EQ(FormatVar(FieldValue::Float(0.5)), "0,5");
  EXPECT_EQ(FormatVar(FieldValue::Integer(12)), "12");
}

}  // namespace
}  // namespace halvex
