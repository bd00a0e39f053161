/*
 * Checks, against a test database, the functions that move database components to another schema
 * while the program runs. The fixture opens a session and diverts message boxes into a list, so a
 * test can assert both on raised errors and on what a user would have been shown. Most tests put
 * components under a ComponentOwner, call fSetShema and read names, parameters and macros back.
 * ShowOraErrors picks the error route, boxes when true and exceptions when false, so these tests
 * set it before the call. The last test covers the server clock instead.
 */
#include "common/component_schema.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/message_box.h"
#include "platform/database/db_error.h"
#include "platform/database/package.h"
#include "platform/database/query.h"
#include "platform/database/stored_proc.h"
#include "tests/fixtures/test_package.h"

namespace halvex::testing {
namespace {

using platform::db::ComponentOwner;
using platform::db::DbError;
using platform::db::DbErrorKind;
using platform::db::Package;
using platform::db::Query;
using platform::db::StoredProc;

// The members stand in the order of the hook's arguments, because SetUp fills a Box by position.
struct Box {
  std::string text, caption;
  int kind;
  bool standard;
};

// Collects the message boxes and restores the switch and the hook after each test.
class ComponentSchemaTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    session_ = NewSession();
    SetMessageBoxHook(
        [this](const std::string& text, const std::string& caption, int kind, bool standard) {
          boxes_.push_back({text, caption, kind, standard});
        });
  }
  // The hook's lambda holds this fixture's address and the switch is a global. Left as they are, a
  // later message box would write into a destroyed boxes_, and the next test would start with the
  // switch at false.
  void TearDown() override {
    SetMessageBoxHook(nullptr);
    ShowOraErrors = true;
    DatabaseTest::TearDown();
  }
  // Tests pass the raw pointer to components that are locals of the test body, so those are
  // destroyed before the session is.
  std::unique_ptr<platform::db::Session> session_;
  std::vector<Box> boxes_;
};

TEST(SetShemaNameTest, ReplacesTheTextBeforeTheFirstDot) {
  // Only the first dot counts: in the three-part name just OTHER is replaced, and both later parts
  // stay. An empty part on either side of the dot is accepted.
  struct Case {
    std::string name, schema, result;
  } cases[] = {
      {"OTHER.HALVEX_EXPORT_OUT_PACK.P_GET_SERVICE_LIST", "VASTRON5",
       "VASTRON5.HALVEX_EXPORT_OUT_PACK.P_GET_SERVICE_LIST"},
      {"A.B", "S", "S.B"},
      {".X", "S", "S.X"},
      {"A.", "S", "S."},
  };
  // Copied by value, since fSetShemaName changes its first argument in place.
  for (Case c : cases) {
    fSetShemaName(c.name, c.schema);
    EXPECT_EQ(c.name, c.result);
  }
  // Without a dot the call must throw and leave the argument as it was, which is checked after the
  // catch.
  std::string name = "HALVEX_EXPORT_OUT_PACK";
  try {
    fSetShemaName(name, "VASTRON5");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "uOraFunctions.fSetShemaName: Symbol \".\" is not found in "
                 "\"HALVEX_EXPORT_OUT_PACK\"");
  }
  EXPECT_EQ(name, "HALVEX_EXPORT_OUT_PACK");
}

TEST_F(ComponentSchemaTest, RewritesEveryComponentKeepingParametersAndValues) {
  ComponentOwner owner;
  // Designed with another schema, its parameters declared by the program.
  StoredProc proc(session_.get(), &owner, "ospSetValue");
  proc.SetStoredProcName("OTHER.TEST_PACK.P_SET_VALUE");
  using platform::db::DataType;
  using platform::db::Param;
  using platform::db::ParamDirection;
  // Three parameters are declared here while the server's procedure has six, so the count checked
  // after fSetShema tells whether the declared list was kept or replaced by the server's.
  proc.AssignParams({Param("P_ID", ParamDirection::kInput, DataType::kInteger),
                     Param("P_NAME", ParamDirection::kInput, DataType::kString),
                     Param("P_RESULT", ParamDirection::kOutput, DataType::kInteger)});
  proc.ParamByName("P_ID").SetAsInteger(9);
  proc.ParamByName("P_NAME").SetAsString("kept");
  StoredProc exempt(session_.get(), &owner, "ospExempt");
  exempt.SetStoredProcName("OTHER.TEST_PACK.P_GET_ROWS");
  // Tag 1 exempts a component: fSetShema must leave its name with OTHER.
  exempt.SetTag(1);
  Package pack(session_.get(), &owner, "opPack");
  pack.SetPackageName("OTHER.TEST_PACK");
  Query query(session_.get(), &owner, "oqValues");
  // In a query the schema arrives as the value of the macro Shema, not by rewriting a name.
  query.SetSQL("SELECT count(*) AS n FROM &Shema.test_values");

  ShowOraErrors = false;
  fSetShema(owner, schema_upper_);
  EXPECT_EQ(proc.StoredProcName(), Proc("P_SET_VALUE"));
  EXPECT_EQ(proc.ParamByName("P_ID").AsInteger(), 9);
  EXPECT_EQ(proc.ParamByName("P_NAME").AsString(), "kept");
  EXPECT_EQ(proc.Params().size(), 3u) << "the copied definitions, not the server's six";
  EXPECT_EQ(exempt.StoredProcName(), "OTHER.TEST_PACK.P_GET_ROWS");
  EXPECT_EQ(pack.PackageName(), schema_upper_ + ".TEST_PACK");
  EXPECT_EQ(query.MacroByName("Shema").GetValue(), schema_upper_);

  // Everything now reaches the test schema.
  proc.Execute();
  // The result 18 belongs to the input 9 set before the schema change, so the kept value did reach
  // the server.
  EXPECT_EQ(proc.ParamByName("P_RESULT").AsInteger(), 18);
  EXPECT_EQ(pack.GetVariable("GV_EMITENT").AsInteger(), 15);
  query.Open();
  EXPECT_EQ(query.FieldByName("n").AsInteger(), 1);
  EXPECT_EQ(ServerValue("SELECT name FROM " + schema_ + ".test_values"), "kept");
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(ComponentSchemaTest, ANameAlreadyCarryingTheSchemaIsNotTouched) {
  // A disconnected session: any preparation would fail.
  auto offline = NewSession(false);
  ComponentOwner owner;
  StoredProc proc(offline.get(), &owner, "ospGetRows");
  proc.SetStoredProcName("VASTRON5.HALVEX_EXPORT_OUT_PACK.P_GET_ROWS");
  proc.AssignParams({platform::db::Param("P_DESIGNED", platform::db::ParamDirection::kInput,
                                         platform::db::DataType::kInteger)});
  // The value 4 and the declared name P_DESIGNED would be lost if the list were read anew, so they
  // show that the component was skipped.
  proc.Params()[0].SetAsInteger(4);
  ShowOraErrors = false;
  EXPECT_NO_THROW(fSetShema(owner, "VASTRON5"));
  EXPECT_FALSE(proc.Prepared());
  ASSERT_EQ(proc.Params().size(), 1u);
  EXPECT_EQ(proc.Params()[0].Name(), "P_DESIGNED");
  EXPECT_EQ(proc.Params()[0].AsInteger(), 4);
}

TEST_F(ComponentSchemaTest, APackageNameWithoutDotFailsWithTheComponentsName) {
  ComponentOwner owner;
  Package pack(session_.get(), &owner, "opPack");
  pack.SetPackageName("HALVEX_EXPORT_OUT_PACK");
  // Created after the package under the same owner. Its unchanged name shows that the walk stops
  // at the first component that raises.
  StoredProc after(session_.get(), &owner, "ospAfter");
  after.SetStoredProcName("OTHER.TEST_PACK.P_GET_ROWS");
  for (bool show : {false, true}) {  // raised in any case
    ShowOraErrors = show;
    try {
      fSetShema(owner, schema_upper_);
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(),
                   "opPack: uOraFunctions.fSetShemaName: Symbol \".\" is not found in "
                   "\"HALVEX_EXPORT_OUT_PACK\"");
    }
    EXPECT_EQ(after.StoredProcName(), "OTHER.TEST_PACK.P_GET_ROWS") << "later ones unchanged";
  }
}

TEST_F(ComponentSchemaTest, AnEmptySchemaChangesNothing) {
  ComponentOwner owner;
  StoredProc proc(session_.get(), &owner, "ospGetRows");
  proc.SetStoredProcName("OTHER.TEST_PACK.P_GET_ROWS");
  const std::string text = "uOraFunctions.fSetShema: \r\nSchema is not define";
  ShowOraErrors = false;
  try {
    fSetShema(owner, "");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), text);
  }
  EXPECT_EQ(proc.StoredProcName(), "OTHER.TEST_PACK.P_GET_ROWS");
  // Same call by the other route: the text that was thrown above now arrives in one box, and the
  // call returns normally.
  ShowOraErrors = true;
  EXPECT_NO_THROW(fSetShema(owner, ""));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, text);
  EXPECT_EQ(boxes_[0].kind, mbkError);
  EXPECT_TRUE(boxes_[0].standard);
  EXPECT_EQ(proc.StoredProcName(), "OTHER.TEST_PACK.P_GET_ROWS");
}

TEST_F(ComponentSchemaTest, ComponentErrorsGoToBoxesOrAreRaised) {
  ComponentOwner owner;
  Query query(session_.get(), &owner, "oqNoMacro");
  query.SetSQL("SELECT 1");
  StoredProc missing(session_.get(), &owner, "ospMissing");
  missing.SetStoredProcName("OTHER.TEST_PACK.P_NO_SUCH_MEMBER");

  // With boxes on, a failing component does not end the walk: one call reports the query and then
  // the procedure.
  ShowOraErrors = true;
  EXPECT_NO_THROW(fSetShema(owner, schema_upper_));
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[0].text, "Component: oqNoMacro:\r\nMacro Shema not found");
  EXPECT_TRUE(boxes_[0].standard);
  EXPECT_EQ(boxes_[1].caption, "Conversion  of parameters");
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // server's own wording open.
  EXPECT_EQ(boxes_[1].text.rfind("ospMissing: ", 0), 0u) << boxes_[1].text;
  EXPECT_FALSE(boxes_[1].standard);

  // With exceptions the first failure ends the call, so only the query's error comes out.
  ShowOraErrors = false;
  try {
    fSetShema(owner, schema_upper_);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "oqNoMacro: Macro Shema not found");
  }
  query.SetTag(1);  // now the procedure is the first to fail
  try {
    // The name is set again so that it surely begins with another schema. One already carrying the
    // target schema would be skipped, and no error would come.
    missing.SetStoredProcName("OTHER.TEST_PACK.P_NO_SUCH_MEMBER");
    fSetShema(owner, schema_upper_);
    ADD_FAILURE() << "no error";
  } catch (const DbError& e) {
    EXPECT_EQ(e.kind(), DbErrorKind::kCompile);
    EXPECT_EQ(std::string(e.what()).rfind("ospMissing: ", 0), 0u) << e.what();
  }
}

TEST_F(ComponentSchemaTest, SysDateIsTheServersClockAlsoInsideALongTransaction) {
  DateTime first = fGetSysDate(*session_);
  EXPECT_EQ(first.Fields().millisecond, 0) << "to the second";
  // A cursor holds a transaction open; the clock must still move.
  StoredProc rows(session_.get());
  rows.SetStoredProcName(Proc("P_GET_ROWS"));
  rows.ParamByName("P_COUNT").SetAsInteger(1000);
  rows.Execute();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  DateTime second = fGetSysDate(*session_);
  // The difference in days times 86400 gives seconds. Readings in whole seconds taken at least 1.1
  // s apart differ by 1 or more, for example 10.0 and 11.1 read as 10 and 11. The limit 0.99
  // leaves room for rounding in fractions of a day. A clock frozen at the start of the transaction
  // would give 0.
  EXPECT_GE((second.days() - first.days()) * 86400.0, 0.99);
  const double local_gap = std::abs(DateTime::Now().days() - second.days()) * 86400.0;
  EXPECT_LT(local_gap, 5.0) << "the test cluster runs on this machine, in its time zone";
}

}  // namespace
}  // namespace halvex::testing
