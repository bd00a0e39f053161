/*
 * Checks stored procedure calls, package variables and query macros against a test package on a
 * real PostgreSQL server. A call names its procedure, sets parameters by name and runs Execute;
 * the results then come either as a cursor, read with FieldByName, Next and Eof, or as output
 * parameters read back with ParamByName. The objects of one test share the fixture's session, so
 * the tests also show that cursors, writes and failing calls do not disturb each other. Names that
 * do not resolve or are not plain identifiers must end in a DbError of kind kCompile, while errors
 * raised by the package keep another kind.
 */
#include "platform/database/stored_proc.h"

#include <gtest/gtest.h>

#include "common/component_schema.h"
#include "platform/database/db_error.h"
#include "platform/database/package.h"
#include "platform/database/query.h"
#include "tests/fixtures/test_package.h"

namespace halvex::testing {
namespace {

using platform::db::DataType;
using platform::db::DbError;
using platform::db::DbErrorKind;
using platform::db::Package;
using platform::db::ParamDirection;
using platform::db::Session;
using platform::db::StoredProc;

class StoredProcTest : public DatabaseTest {
 protected:
  // GoogleTest builds a new fixture for each test, so a session and its transaction state do not
  // carry over from one test to the next.
  void SetUp() override {
    DatabaseTest::SetUp();
    session_ = NewSession();
  }
  // Executes P_GET_ROWS with count rows on proc.
  void OpenRows(StoredProc& proc, int count) {
    proc.SetStoredProcName(Proc("P_GET_ROWS"));
    proc.ParamByName("p_count").SetAsInteger(count);
    proc.Execute();
  }
  // Tests hand out the raw pointer of this session. Their StoredProc, Package and Query objects
  // are locals of the test body, so they are gone before the fixture releases the session.
  std::unique_ptr<Session> session_;
};

TEST_F(StoredProcTest, CursorGivesRowsWithColumnsByNameAndNulls) {
  StoredProc proc(session_.get());
  OpenRows(proc, 3);
  ASSERT_TRUE(proc.Active());
  ASSERT_FALSE(proc.Eof());
  const DateTime created = DateTime::FromFields({2012, 6, 15, 15, 46, 48});
  EXPECT_EQ(proc.FieldByName("ID").AsInteger(), 1);
  EXPECT_EQ(proc.FieldByName("Name").AsString(), "row 1");
  EXPECT_EQ(proc.FieldByName("amount").AsFloat(), 1.5);
  // The argument is the decimal separator to write: 1.5 becomes "1,5". Without it the text has a
  // point, as the ratio below shows.
  EXPECT_EQ(proc.FieldByName("amount").AsString(','), "1,5");
  EXPECT_EQ(proc.FieldByName("CREATED").AsDateTime(), created);
  EXPECT_EQ(proc.FieldByName("ratio").AsString(), "0.25");
  EXPECT_EQ(proc.FieldByName("ratio").Type(), DataType::kFloat);
  proc.Next();
  proc.Next();
  // Row 3: NULL in every column of every type but the id.
  EXPECT_EQ(proc.FieldByName("id").AsInteger(), 3);
  for (const char* column : {"name", "amount", "created", "ratio"}) {
    // A NULL field does not throw when read as a value. It gives the zero of the type asked for,
    // so only IsNull tells it from a real 0 or an empty text.
    const auto& f = proc.FieldByName(column);
    EXPECT_TRUE(f.IsNull()) << column;
    EXPECT_EQ(f.AsInteger(), 0) << column;
    EXPECT_EQ(f.AsFloat(), 0.0) << column;
    EXPECT_EQ(f.AsString(), "") << column;
    EXPECT_EQ(f.AsDateTime(), DateTime(0)) << column;
  }
  EXPECT_FALSE(proc.FieldByName("id").IsNull());
  proc.Next();
  EXPECT_TRUE(proc.Eof());
  EXPECT_TRUE(proc.Active()) << "open at its end until closed";
  EXPECT_TRUE(proc.FieldByName("id").IsNull()) << "no current row";
  // At the end of the rows a known column reads as NULL, but an unknown one still throws. After
  // Close even a known column throws, because there is no result any more.
  EXPECT_THROW(proc.FieldByName("no_such_column"), DbError);
  proc.Close();
  EXPECT_FALSE(proc.Active());
  EXPECT_THROW(proc.FieldByName("id"), DbError);
}

TEST_F(StoredProcTest, AnEmptyCursorIsOpenAtItsEnd) {
  StoredProc proc(session_.get());
  OpenRows(proc, 0);
  EXPECT_TRUE(proc.Active());
  EXPECT_TRUE(proc.Eof());
  EXPECT_TRUE(proc.FieldByName("id").IsNull()) << "its columns are known";
}

TEST_F(StoredProcTest, CursorSurvivesOtherCallsAndGoesOnFromItsRow) {
  StoredProc big(session_.get()), small(session_.get()), writer(session_.get());
  Package pack(session_.get());
  pack.SetPackageName(schema_upper_ + ".TEST_PACK");
  OpenRows(big, 25000);  // several batches
  int expected = 1;
  // expected is the id of the row the cursor stands on. The loop reads rows 1 to 150 and leaves
  // expected at 151, which is where reading goes on after the other work.
  for (; expected <= 150; ++expected) {
    ASSERT_EQ(big.FieldByName("id").AsInteger(), expected);
    big.Next();
  }
  // Other work of the session in between: another cursor read to its end and closed, one left
  // open, a write, a package variable, the server time, a failing call.
  OpenRows(small, 5);
  while (!small.Eof()) small.Next();
  small.Close();
  StoredProc open_one(session_.get());
  OpenRows(open_one, 300);
  writer.SetStoredProcName(Proc("P_SET_VALUE"));
  writer.ParamByName("P_ID").SetAsInteger(1);
  writer.Execute();
  EXPECT_EQ(pack.GetVariable("GV_EMITENT").AsInteger(), 15);
  // The returned time is not checked; the call is here only as one more statement between two
  // reads of the big cursor.
  fGetSysDate(*session_);
  StoredProc failing(session_.get());
  failing.SetStoredProcName(Proc("P_FAIL"));
  EXPECT_THROW(failing.Execute(), DbError);

  for (; !big.Eof(); ++expected) {
    ASSERT_EQ(big.FieldByName("id").AsInteger(), expected);
    big.Next();
  }
  // The counter moves once per row, so after 25000 rows it stands at 25001. A lost or repeated
  // batch would already have failed the id check in the loop.
  EXPECT_EQ(expected, 25001);
  EXPECT_TRUE(open_one.Active());
  EXPECT_EQ(open_one.FieldByName("id").AsInteger(), 1);
}

TEST_F(StoredProcTest, ACursorFailingMidwayFailsAloneWhenItsRowsAreRead) {
  // The explicit transaction puts the writes and the failing cursor together, so a failure not
  // undone alone would also take rows 1 and 2 with it.
  session_->StartTransaction();
  StoredProc writer(session_.get());
  writer.SetStoredProcName(Proc("P_SET_VALUE"));
  writer.ParamByName("P_ID").SetAsInteger(1);
  writer.Execute();
  StoredProc failing(session_.get());
  failing.SetStoredProcName(Proc("P_GET_FAILING_ROWS"));
  // Row 500 lies beyond the first batch, so Execute succeeds and the error is left for the
  // reading.
  failing.ParamByName("P_FAIL_AT").SetAsInteger(500);
  failing.Execute();
  int read = 0;
  while (read < 100) {
    // GoogleTest evaluates the argument once, so read goes up by one per round. Next is skipped at
    // 100, which leaves the cursor standing on row 100.
    ASSERT_EQ(failing.FieldByName("id").AsInteger(), ++read);
    if (read < 100) failing.Next();
  }
  // The rows after these are being fetched already; the failure must not hit other calls.
  writer.ParamByName("P_ID").SetAsInteger(2);
  EXPECT_NO_THROW(writer.Execute());
  try {
    // Next must throw at some point. Reaching Eof first would mean that the error was lost and a
    // cut result looked complete, so the assertion ends the test there.
    for (;;) {
      failing.Next();
      ASSERT_FALSE(failing.Eof()) << "the cursor ended without its error";
    }
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("division by zero"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(failing.Active());
  // The transaction must still accept work after the cursor's error. The commit then has to bring
  // all three rows: one from before the cursor, one from while it was open and one from after its
  // failure.
  writer.ParamByName("P_ID").SetAsInteger(3);
  writer.Execute();
  session_->Commit();
  EXPECT_EQ(
      ServerValue("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + schema_ + ".test_values"),
      "1,2,3");
}

TEST_F(StoredProcTest, ExecutingAgainStartsFromTheFirstRow) {
  StoredProc proc(session_.get());
  OpenRows(proc, 500);
  // Execute already stands on row 1, so 250 steps lead to row 251. The next Execute comes without
  // a Close and must drop both that position and the rows already fetched.
  for (int i = 0; i < 250; ++i) proc.Next();
  ASSERT_EQ(proc.FieldByName("id").AsInteger(), 251);
  proc.Execute();
  EXPECT_EQ(proc.FieldByName("id").AsInteger(), 1);
  proc.ParamByName("P_COUNT").SetAsInteger(2);  // the parameters stay set: change one
  proc.Execute();
  proc.Next();
  proc.Next();
  EXPECT_TRUE(proc.Eof());
}

TEST_F(StoredProcTest, OutputParametersAndTheirNulls) {
  StoredProc params(session_.get());
  params.SetStoredProcName(Proc("p_get_params"));
  params.Execute();
  EXPECT_FALSE(params.Active()) << "no cursor";
  const auto& discount = params.ParamByName("P_HAS_ACTIVE_DISCOUNT");
  // The test never declares this parameter or its direction; both are known to the object from the
  // procedure itself.
  EXPECT_EQ(discount.Direction(), ParamDirection::kOutput);
  EXPECT_EQ(discount.AsInteger(), 1);
  EXPECT_EQ(discount.AsString(), "1");
  EXPECT_TRUE(params.ParamByName("P_AD_CALC_MONTH_COUNT").IsNull());
  EXPECT_EQ(params.ParamByName("P_AD_CALC_MONTH_COUNT").AsString(), "");

  StoredProc info(session_.get());
  info.SetStoredProcName(Proc("FNC_GET_EMITENT_INFO"));
  info.Execute();
  // The return value of a function that has no named output is read as a parameter called RESULT.
  EXPECT_EQ(info.ParamByName("RESULT").AsString(), "15");

  StoredProc writer(session_.get());
  writer.SetStoredProcName(Proc("P_SET_VALUE"));
  writer.ParamByName("P_ID").SetAsInteger(21);
  writer.Execute();
  // Input and output parameters live side by side in one object: 21 goes in as P_ID and 42 comes
  // back as P_RESULT.
  EXPECT_EQ(writer.ParamByName("P_RESULT").AsInteger(), 42);
}

TEST_F(StoredProcTest, InputValuesOfEachTypeReachTheServer) {
  // The last field is 123 milliseconds, so the comparison below fails if a time loses its fraction
  // on the way to the server or back.
  const DateTime at = DateTime::FromFields({2012, 6, 14, 15, 46, 48, 123});
  StoredProc writer(session_.get());
  writer.SetStoredProcName(Proc("P_SET_VALUE"));
  writer.ParamByName("P_ID").SetAsInteger(1);
  // Quotes, a semicolon, a comment sign and Cyrillic letters must arrive unchanged, which holds
  // only if the value is passed as data and not read as SQL.
  writer.ParamByName("P_NAME").SetAsString("Иванов 'O\"Brien'; --");
  writer.ParamByName("P_AMOUNT").SetAsFloat(1234.5);
  writer.ParamByName("P_AT").SetAsDateTime(at);
  writer.Execute();                             // P_SEND_STATE not set: the function's default (7)
  writer.ParamByName("P_ID").SetAsString("2");  // text into an integer argument
  // Values stay set between calls, so the second call would send the old name again. Clear makes
  // it NULL, as the second row read below confirms.
  writer.ParamByName("P_NAME").Clear();
  writer.ParamByName("P_AMOUNT").SetAsInteger(5);
  writer.ParamByName("P_AT").SetAsString("14.06.2012");  // read day first
  writer.ParamByName("P_SEND_STATE").SetAsInteger(1);
  writer.Execute();

  StoredProc values(session_.get());
  values.SetStoredProcName(Proc("P_GET_VALUES"));
  values.Execute();
  EXPECT_EQ(values.FieldByName("name").AsString(), "Иванов 'O\"Brien'; --");
  EXPECT_EQ(values.FieldByName("amount").AsFloat(), 1234.5);
  EXPECT_EQ(values.FieldByName("at").AsDateTime(), at);
  EXPECT_EQ(values.FieldByName("send_state").AsInteger(), 7);
  values.Next();
  EXPECT_EQ(values.FieldByName("id").AsInteger(), 2);
  EXPECT_TRUE(values.FieldByName("name").IsNull());
  EXPECT_EQ(values.FieldByName("amount").AsString(), "5");
  // The text "14.06.2012" has no time of day, so it must equal the date part of the first value,
  // at midnight.
  EXPECT_EQ(values.FieldByName("at").AsDateTime(), at.DatePart());
  EXPECT_EQ(values.FieldByName("send_state").AsInteger(), 1);
}

TEST_F(StoredProcTest, ColumnsOfEachReadableType) {
  StoredProc types(session_.get());
  types.SetStoredProcName(Proc("P_GET_TYPES"));
  types.Execute();
  EXPECT_EQ(types.FieldByName("c_int2").AsInteger(), 7);
  // Nine billion does not fit in 32 bits, so AsInteger has to return a wider type.
  EXPECT_EQ(types.FieldByName("c_int8").AsInteger(), 9000000000);
  EXPECT_EQ(types.FieldByName("c_float4").AsString(','), "2,5");
  EXPECT_EQ(types.FieldByName("c_bool").AsInteger(), 1);
  EXPECT_EQ(types.FieldByName("c_varchar").AsString(), "abc");
  EXPECT_EQ(types.FieldByName("c_char").AsString(), "ab  ");
  EXPECT_EQ(types.FieldByName("c_date").AsDateTime(), DateTime::FromDate(2012, 6, 14));
  EXPECT_EQ(types.FieldByName("c_uuid").AsString(), "00112233-4455-6677-8899-aabbccddeeff");
  // A double holds about 15 to 17 significant digits and would turn this number into
  // 123456789012345680. The exact text shows that the value is not passed through one.
  EXPECT_EQ(types.FieldByName("c_big").AsString(), "123456789012345678");
  // Small values must be written out in full, not in exponent form such as -1.25e-04.
  EXPECT_EQ(types.FieldByName("c_small").AsString(','), "-0,000125");
  EXPECT_EQ(types.FieldByName("c_cyrillic").AsString(), "Привет");
  try {
    // Execute accepts a result with a column of an unsupported type, and the other columns can be
    // read. Only reading the interval itself throws.
    types.FieldByName("c_interval").AsString();
    ADD_FAILURE() << "an interval was read";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot be read"), std::string::npos) << e.what();
  }
}

TEST_F(StoredProcTest, UnknownNamesAreCompileErrors) {
  // The first three names are well formed but lead to nothing, and the message has the schema in
  // lower case although it was asked for in capitals. The last two hold other SQL and must be
  // refused as names.
  struct Case {
    std::string name;
    const char* text;
  } cases[] = {
      {Proc("P_NO_SUCH_MEMBER"), "does not exist"},
      {schema_upper_ + ".NO_SUCH_PACK.P_GET_ROWS", "does not exist"},
      {"NO_SUCH_SCHEMA.TEST_PACK.P_GET_ROWS", "Schema \"no_such_schema\" does not exist"},
      {"x; drop table y.TEST_PACK.P_GET_ROWS", "not a plain identifier"},
      {schema_upper_ + ".TEST_PACK.P_GET_ROWS(1); SELECT 1", "not a plain identifier"},
  };
  for (const Case& c : cases) {
    StoredProc proc(session_.get());
    proc.SetStoredProcName(c.name);
    try {
      proc.Execute();
      ADD_FAILURE() << c.name << " executed";
    } catch (const DbError& e) {
      EXPECT_EQ(e.kind(), DbErrorKind::kCompile) << c.name << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
  }
  StoredProc proc(session_.get());
  proc.SetStoredProcName(Proc("P_GET_ROWS"));
  try {
    // The whole chain is inside the try block, so the error may come from the lookup or from
    // setting the value. In both cases it must be a compile error, raised before Execute.
    proc.ParamByName("P_NO_SUCH_PARAM").SetAsInteger(1);
    ADD_FAILURE() << "unknown parameter accepted";
  } catch (const DbError& e) {
    EXPECT_EQ(e.kind(), DbErrorKind::kCompile);
  }
  // A server error of the package itself is no compile error and carries its message.
  StoredProc failing(session_.get());
  failing.SetStoredProcName(Proc("P_FAIL"));
  try {
    failing.Execute();
    ADD_FAILURE() << "P_FAIL succeeded";
  } catch (const DbError& e) {
    EXPECT_EQ(e.kind(), DbErrorKind::kOther);
    EXPECT_NE(std::string(e.what()).find("the package refuses"), std::string::npos) << e.what();
  }
}

TEST_F(StoredProcTest, PackageVariablesAndTheirErrors) {
  Package pack(session_.get());
  pack.SetPackageName(schema_upper_ + ".TEST_PACK");
  EXPECT_EQ(pack.GetVariable("GV_EMITENT").AsInteger(), 15);
  EXPECT_EQ(pack.GetVariable("gv_filial").AsString(), "3");
  struct Case {
    std::string package, variable;
  } cases[] = {
      {schema_upper_ + ".TEST_PACK", "GV_NO_SUCH"},
      {"NO_SUCH_SCHEMA.TEST_PACK", "GV_EMITENT"},
      {schema_upper_ + ".NO_PACK", "GV_EMITENT"},
      {"x; drop schema " + schema_ + " cascade; --.TEST_PACK", "GV_EMITENT"},
  };
  for (const Case& c : cases) {
    // One Package object serves all the cases, so a failed read must not keep it from taking the
    // next name.
    pack.SetPackageName(c.package);
    try {
      pack.GetVariable(c.variable);
      ADD_FAILURE() << c.package << "." << c.variable << " read";
    } catch (const DbError& e) {
      EXPECT_EQ(e.kind(), DbErrorKind::kCompile) << e.what();
    }
  }
  // One of the names above carried a DROP SCHEMA for this very schema. A count of 1 proves that it
  // was not run.
  EXPECT_EQ(ServerValue("SELECT count(*) FROM pg_namespace WHERE nspname = '" + schema_ + "'"),
            "1");
}

TEST_F(StoredProcTest, QueryMacroNamesTheSchemaAndTakesOnlyIdentifiers) {
  StoredProc writer(session_.get());
  writer.SetStoredProcName(Proc("P_SET_VALUE"));
  writer.ParamByName("P_ID").SetAsInteger(5);
  writer.Execute();
  platform::db::Query query(session_.get());
  query.SetSQL("SELECT id, '&Literal' AS text FROM &Shema.test_values");
  // Only &Shema counts as a macro. &Literal stands between quotes, so it stays part of the text
  // and comes back unchanged in the result.
  EXPECT_EQ(query.Macros().size(), 1u) << "no macro inside a literal";
  // The macro is found whatever the letter case of its name. The schema is given in capitals, and
  // the query still finds the table.
  query.MacroByName("SHEMA").SetValue(schema_upper_);
  query.Open();
  EXPECT_EQ(query.FieldByName("ID").AsInteger(), 5);
  EXPECT_EQ(query.FieldByName("text").AsString(), "&Literal");
  query.Close();
  EXPECT_THROW(query.MacroByName("Shema").SetValue("x; drop table y"), DbError);
  // A refused value must leave the earlier one in place, so the query remains usable after the
  // error.
  EXPECT_EQ(query.MacroByName("Shema").GetValue(), schema_upper_);
  EXPECT_THROW(query.MacroByName("Other"), DbError);
}

}  // namespace
}  // namespace halvex::testing
