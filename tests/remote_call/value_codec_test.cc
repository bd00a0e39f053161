// The value serialisation: what our writer produces, what our reader accepts and refuses,
// and how data-set rows read by field name.
#include <gtest/gtest.h>

#include "platform/remote_call/scalar_text.h"
#include "platform/remote_call/value_reader.h"
#include "platform/remote_call/value_writer.h"

namespace halvex::testing {
namespace {

namespace rc = halvex::platform::remote_call;
using rc::Value;

// The cells of the row must follow the order in which the fields are added. ClientType is 0 so
// that the short form of zero turns up among the cells.
rc::DataSet LostCardRows() {
  rc::DataSet ds;
  for (const char* name : {"RequestID", "ClientID", "ClientType"})
    ds.AddField({name, "I", 0, false});
  for (const char* name : {"CardNumber", "Comment", "DateCreate"})
    ds.AddField({name, "S", 0, false});
  ds.AddRow({Value::Integer(7), Value::Integer(42), Value::Integer(0), Value::Text("0001"),
             Value::Text("x"), Value::Text("2024-01-02")});
  return ds;
}

TEST(ValueWriterTest, CallWithOneRowIsWrittenAsThePeerWritesIt) {
  rc::Record params;
  params.Set("data", Value::FromDataSet(LostCardRows()));
  // ROWS counts the rows and the AR of each row its cells. The zero ClientType is written "I=;",
  // and the date has length 10.
  EXPECT_EQ(rc::WriteValue(Value::FunctionCall("ReceiveLostCardRequest", params)),
            "FC=ReceiveLostCardRequest;RE=1;data:DS=6;RequestID:I,0,F;ClientID:I,0,F;"
            "ClientType:I,0,F;CardNumber:S,0,F;Comment:S,0,F;DateCreate:S,0,F;ROWS=1;AR=6;I=7;"
            "I=42;I=;T=4\"0001\";T=1\"x\";T=10\"2024-01-02\";");
  EXPECT_EQ(rc::WriteValue(Value::IntegerArray({7})), "AR=1;I=7;");
  EXPECT_EQ(rc::WriteValue(Value::IntegerArray({-1, 102})), "AR=2;I=-1;I=102;");
  EXPECT_EQ(rc::WriteValue(Value::IntegerArray({})), "AR=0;");
}

// Zero, false and empty values have nothing after the equals sign. Currency is held in
// ten-thousandths, so 125000 is 12.5 and -1 is -0.0001. Lengths count bytes, not letters: the same
// two Cyrillic letters take 4 in UTF-8 and 2 in windows-1251, and one letter takes 2 in UTF-16LE.
// Quotes inside a text are not escaped, as the length tells where it ends.
TEST(ValueWriterTest, ScalarForms) {
  struct Case {
    Value value;
    std::string wire;
  } cases[] = {
      {Value(), "X=;"},
      {Value::Integer(0), "I=;"},
      {Value::Integer(-5), "I=-5;"},
      {Value::LargeInt(1234567890123LL), "L=1234567890123;"},
      {Value::Boolean(true), "B=T;"},
      {Value::Boolean(false), "B=;"},
      {Value::Float(1.5), "F=1.5;"},
      {Value::Float(0.1), "F=0.1;"},
      {Value::Float(1e20), "F=1E20;"},
      {Value::Float(1.5e-7), "F=1.5E-7;"},
      {Value::Float(0), "F=;"},
      {Value::Currency(125000), "C=12.5;"},
      {Value::Currency(1000000), "C=100;"},
      {Value::Currency(-1), "C=-0.0001;"},
      {Value::DateTime(DateTime::FromFields({2024, 3, 5, 7, 4, 9, 0})), "D=2024-3-5 7:4:9.0;"},
      {Value::DateTime(DateTime::FromDate(2024, 1, 2)), "D=2024-1-2;"},
      {Value::DateTime(DateTime()), "D=;"},
      {Value::Text(""), "T=;"},
      {Value::Text("\xD0\xBF\xD1\x80"), "T=4\"\xD0\xBF\xD1\x80\";"},
      {Value::String8FromUtf8("\xD0\xBF\xD1\x80"), "S=2\"\xEF\xF0\";"},
      {Value::WideFromUtf8("\xD0\xBF"), "W=2\"\x3F\x04\";"},
      {Value::Exception("#-32601:Function 'X' not found."),
       "E=31\"#-32601:Function 'X' not found.\";"},
      {Value::Text("a\"b;c"), "T=5\"a\"b;c\";"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rc::WriteValue(c.value), c.wire);
  }
}

TEST(ValueWriterTest, NamesWithAColonAreQuotedAndTheEmptyNameIsTwoColons) {
  rc::Record r;
  // A bare name ends at its colon, so this one is written with its length, 3, and quotes.
  r.Set("a:b", Value::Integer(1));
  r.Set("", Value::Integer(2));
  std::string wire = rc::WriteValue(Value::FromRecord(r));
  EXPECT_EQ(wire, "RE=2;:3\"a:b\":I=1;::I=2;");
  // Reading the text back shows that both special forms lead to the same names again.
  rc::ValueReader reader(wire);
  EXPECT_EQ(reader.Read(), Value::FromRecord(r));
}

TEST(ValueReaderTest, EveryKindSurvivesWritingAndReading) {
  rc::Record inner;
  // 4000000000 does not fit a signed 32-bit integer, so it must keep its unsigned kind.
  inner.Set("n", Value::Cardinal(4000000000u));
  inner.Set("o", Value::ObjectId(-9));
  // The length 4 is given because a C string would end at the leading zero byte. The quote and
  // semicolon inside would mislead a reader that looked for delimiters instead of counting.
  inner.Set("bytes", Value::ByteStream(std::string("\0\"x;", 4)));
  inner.Set("array", Value::ByteArray("ab"));
  inner.Set("var", Value::VariableName("v"));
  rc::Record outer;
  outer.Set("rec", Value::FromRecord(inner));
  outer.Set("list", Value::FromArray({Value(), Value::Float(-2.25), Value::Currency(5)}));
  outer.Set("data", Value::FromDataSet(LostCardRows()));
  outer.Set("when", Value::DateTime(DateTime::FromFields({1999, 12, 31, 23, 59, 58, 999})));
  Value call = Value::FunctionCall("Echo", outer);
  // A second value follows directly, so the test also shows that the first read stops exactly at
  // the end of the call.
  std::string wire = rc::WriteValue(call) + rc::WriteValue(Value::Integer(3));
  rc::ValueReader reader(wire);
  EXPECT_EQ(reader.Read(), call);
  EXPECT_EQ(reader.Read(), Value::Integer(3));
  EXPECT_TRUE(reader.AtEnd());
}

// A time without a date falls on 1899-12-30, and parts left out of a time are zero. 1.23456 is
// 12345.6 ten-thousandths and rounds to 12346. An empty count means no fields.
TEST(ValueReaderTest, LenientForms) {
  struct Case {
    std::string wire;
    Value expected;
  } cases[] = {
      {"I=;", Value::Integer(0)},
      {"B=0;", Value::Boolean(false)},
      {"B=no;", Value::Boolean(false)},
      {"B=1;", Value::Boolean(true)},
      {"D=2024/03/05T10:15;", Value::DateTime(DateTime::FromFields({2024, 3, 5, 10, 15}))},
      {"D=10:15:01;", Value::DateTime(DateTime::FromFields({1899, 12, 30, 10, 15, 1}))},
      {"RE=;", Value::FromRecord({})},
      {"C=1.23456;", Value::Currency(12346)},
  };
  for (const auto& c : cases) {
    rc::ValueReader reader(c.wire);
    EXPECT_EQ(reader.Read(), c.expected) << c.wire;
  }
}

// Positions count from 1: "I=12" has 4 characters and its missing semicolon is reported at 5.
// Counts and lengths are compared with the data that is left, so a huge number in a short body is
// refused by itself.
TEST(ValueReaderTest, MalformedBodiesAreRefusedWithAPosition) {
  std::string deep;
  // Each level takes 5 characters, so the error at 326 (65 * 5 + 1) falls on the 66th nested
  // value, well before the 200 levels end.
  for (int i = 0; i < 200; ++i) deep += "AR=1;";
  deep += "X=;";
  struct Case {
    std::string wire;
    std::string message;
  } cases[] = {
      {"FC=ReceiveLostCardRequest;RE=1;data:ZZ=;", "Unknown object type specifier at 37: ZZ"},
      {"I=12", "Unexpected end of data at 5"},
      {"I=abc;", "Invalid integer 'abc' at 3"},
      {"I=3000000000;", "Invalid integer '3000000000' at 3"},
      {"T=5\"ab\";", "Length larger than the data at 3"},
      {"T=2\"abc\";", "Expected '\"' at 7"},
      {"T=99999999999999999999\"", "Length larger than the data at 3"},
      {"AR=1000000;X=;", "Count 1000000 larger than the data at 4"},
      {"AR=-1;", "Invalid count '-1' at 4"},
      {"DS=1;a:I,0,F;ROWS=5000000;AR=1;I=1;", "Count 5000000 larger than the data at 19"},
      {"DS=1;a:I;ROWS=0;", "Invalid field definition at 8"},
      {"DS=0;AR=0;", "Expected ROWS at 6"},
      {"DS=0;ROWS=1;I=1;", "Expected a row at 13"},
      {"FC=f;I=1;", "Expected the parameters of 'f' at 6"},
      {"D=2024-2-30;", "Invalid date-time '2024-2-30' at 3"},
      {deep, "Values nested too deeply at 326"},
      {"", "Unexpected end of data at 1"},
      {"hello", "Unknown object type specifier at 1: h"},
  };
  for (const auto& c : cases) {
    rc::ValueReader reader(c.wire);
    try {
      reader.Read();
      // Reached only when Read did not throw. ADD_FAILURE records it and lets the remaining cases
      // run.
      ADD_FAILURE() << "accepted: " << c.wire;
    } catch (const rc::ParseError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.wire;
    }
  }
}

TEST(ValueReaderTest, TheNumberOfValuesIsBounded) {
  // The text is well formed and its count matches, so only the limit of 50 can make the reader
  // refuse these 100 integers.
  std::string wire = "AR=100;";
  for (int i = 0; i < 100; ++i) wire += "I=1;";
  rc::ValueReader reader(wire, rc::ReaderLimits{64, 50});
  EXPECT_THROW(reader.Read(), rc::ParseError);
}

class DataSetRowTest : public ::testing::Test {
 protected:
  // Cells of one row in every form the peer may send a field in.
  rc::DataSet Rows() {
    rc::DataSet ds;
    for (const char* name :
         {"RequestID", "ClientID", "ClientType", "CardNumber", "Comment", "DateCreate"}) {
      // Every field is declared "S" while the cells are of many kinds, so the tests show that
      // reading goes by the cell and not by the declared type.
      ds.AddField({name, "S", 0, false});
    }
    ds.AddRow({Value::Integer(101), Value::Text("5001"), Value(), Value::String8("\xEF\xF0"),
               Value::WideFromUtf8("\xD0\xBF\xD1\x80"), Value::Text("2024-03-05 10:15:00")});
    // Only three of the six cells are given here and none in the next row, to cover fields past
    // the end of a row.
    ds.AddRow({Value::Float(2.6), Value::Text("abc"), Value::LargeInt(1LL << 40)});
    ds.AddRow({});
    return ds;
  }
};

TEST_F(DataSetRowTest, FieldsReadByNameInAnyForm) {
  rc::DataSet ds = Rows();
  rc::DataSetRow row = ds.row(0);
  // Field names match without regard to case.
  EXPECT_EQ(row.Integer("requestid"), 101);
  EXPECT_EQ(row.Integer("ClientID"), 5001);
  EXPECT_EQ(row.Integer("ClientType"), 0);                // null
  EXPECT_EQ(row.Text("CardNumber"), "\xD0\xBF\xD1\x80");  // windows-1251 bytes as UTF-8
  EXPECT_EQ(row.Text("Comment"), "\xD0\xBF\xD1\x80");     // UTF-16LE as UTF-8
  EXPECT_EQ(row.Text("DateCreate"), "2024-03-05 10:15:00");
  // An unknown field reads as empty or 0, like a null cell, and does not throw.
  EXPECT_EQ(row.Text("NoSuchField"), "");
  EXPECT_EQ(row.Integer("NoSuchField"), 0);
  // A short row: the fields after its last cell read as not set.
  EXPECT_EQ(ds.row(1).Text("Comment"), "");
  EXPECT_EQ(ds.row(2).Integer("RequestID"), 0);
}

TEST_F(DataSetRowTest, CellsThatCannotBeReadAsTheFieldsTypeAreErrors) {
  rc::DataSet ds = Rows();
  EXPECT_EQ(ds.row(1).Integer("RequestID"), 3);  // floats are rounded
  // The message is compared too, because it has to name the field as well as the bad value.
  try {
    ds.row(1).Integer("ClientID");
    ADD_FAILURE();
  } catch (const rc::ConversionError& e) {
    EXPECT_EQ(std::string(e.what()), "Field 'ClientID': 'abc' is not a valid integer value.");
  }
  // 1LL << 40 is 1099511627776, beyond 32 bits. The next line reads the same cell as a large
  // integer, so the cell itself is valid.
  EXPECT_THROW(ds.row(1).Integer("ClientType"), rc::ConversionError);  // out of range
  EXPECT_EQ(ds.row(1).LargeInt("ClientType"), 1LL << 40);
}

TEST(RecordTest, MissingOrWronglyTypedDataSetIsAnError) {
  rc::Record params;
  EXPECT_THROW(params.Get("data"), rc::ConversionError);
  // Set under "DATA" and found as "data": parameter names ignore case as well.
  params.Set("DATA", Value::Integer(1));
  EXPECT_NE(params.Find("data"), nullptr);
  try {
    // Get finds the parameter this time, so the error comes from the conversion.
    params.Get("data").AsDataSet();
    ADD_FAILURE();
  } catch (const rc::ConversionError& e) {
    EXPECT_EQ(std::string(e.what()), "Can not convert Integer to DataSet.");
  }
}

// A code is split off only when a whole integer stands between '#' and ':'. With no digits, or
// with "12a", the code is 0 and the full text stays the message.
TEST(ErrorValueTest, CodePrefixIsSplitOff) {
  struct Case {
    const char* text;
    int code;
    const char* message;
  } cases[] = {
      {"#-32601:Function 'X' not found.", -32601, "Function 'X' not found."},
      {"Access violation", 0, "Access violation"},
      {"#:x", 0, "#:x"},
      {"#12a:x", 0, "#12a:x"},
  };
  for (const auto& c : cases) {
    Value e = Value::Exception(c.text);
    EXPECT_EQ(e.ErrorCode(), c.code) << c.text;
    EXPECT_EQ(e.ErrorMessage(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace halvex::testing
