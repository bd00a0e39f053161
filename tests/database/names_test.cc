/*
 * Checks how names given by programs become SQL names: which identifiers are accepted, how dotted
 * names turn into a schema and a function, and how quotes are escaped. Names are checked before
 * they are put into a statement, so a bad one ends in a DbError and not in altered SQL.
 */
#include "platform/database/names.h"

#include <gtest/gtest.h>

#include "platform/database/db_error.h"

namespace halvex::platform::db {
namespace {

// Digits and $ may stand inside a name but not first, and letters outside ASCII are refused. The
// two long names sit on either side of PostgreSQL's limit of 63 bytes.
TEST(IdentifierTest, OnlyPlainIdentifiersPass) {
  struct Case {
    std::string name;
    bool plain;
  } cases[] = {
      {"VASTRON5", true},
      {"_x", true},
      {"halvex_export_out_pack$p_x", true},
      {std::string(63, 'a'), true},
      {std::string(64, 'a'), false},
      {"", false},
      {"5schema", false},
      {"$x", false},
      {"x; drop table y", false},
      {"a b", false},
      {"a\"b", false},
      {"a.b", false},
      {"sch-ema", false},
      {"схема", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPlainIdentifier(c.name), c.plain) << c.name;
    if (c.plain) {
      EXPECT_NO_THROW(CheckIdentifier(c.name, "schema"));
    } else {
      try {
        CheckIdentifier(c.name, "schema");
        ADD_FAILURE() << "accepted " << c.name;
      } catch (const DbError& e) {
        EXPECT_EQ(e.kind(), DbErrorKind::kCompile);
        // The message quotes the refused name, so an empty name shows up as "".
        EXPECT_NE(std::string(e.what()).find("\"" + c.name + "\""), std::string::npos) << e.what();
      }
    }
  }
}

// Three parts give the schema and package$member. Two parts are read as schema and function, not
// as package and member, and a single part leaves the schema empty and out of the SQL.
TEST(NameMappingTest, QualifiedNamesBecomeLowerCaseFunctions) {
  struct Case {
    std::string name, schema, function, sql;
  } cases[] = {
      {"VASTRON5.HALVEX_EXPORT_OUT_PACK.P_GET_SERVICE_LIST", "vastron5",
       "halvex_export_out_pack$p_get_service_list",
       "\"vastron5\".\"halvex_export_out_pack$p_get_service_list\""},
      {"Sch.Func", "sch", "func", "\"sch\".\"func\""},
      {"FUNC", "", "func", "\"func\""},
  };
  for (const Case& c : cases) {
    FunctionName f = MapStoredProcName(c.name);
    EXPECT_EQ(f.schema, c.schema) << c.name;
    EXPECT_EQ(f.function, c.function) << c.name;
    EXPECT_EQ(f.Sql(), c.sql) << c.name;
  }
  FunctionName v = MapPackageMember("VASTRON5.HALVEX_EXPORT_OUT_PACK", "GV_EMITENT");
  EXPECT_EQ(v.Sql(), "\"vastron5\".\"halvex_export_out_pack$gv_emitent\"");
}

// The limit applies to the joined name: 40 + 1 + 30 = 71 bytes is refused although each part alone
// would fit.
TEST(NameMappingTest, NamesThatCouldChangeTheSqlAreRefused) {
  for (const char* name : {"a.b.c.d", "a..b", ".a.b", "a.b.", "x; drop table y.PACK.P",
                           "S.PACK.P()", "S.\"PACK\".P", "S.PACK.P--"}) {
    try {
      MapStoredProcName(name);
      ADD_FAILURE() << "accepted " << name;
    } catch (const DbError& e) {
      EXPECT_EQ(e.kind(), DbErrorKind::kCompile) << name;
    }
  }
  for (const char* package : {"", "S.", "a.b.c", "x; drop table y.PACK"}) {
    EXPECT_THROW(MapPackageMember(package, "GV_EMITENT"), DbError) << package;
  }
  EXPECT_THROW(MapPackageMember("S.PACK", "GV_X; select 1"), DbError);
  // PostgreSQL would silently cut a longer name to 63 bytes and call something else.
  EXPECT_THROW(MapStoredProcName("S." + std::string(40, 'p') + "." + std::string(30, 'm')),
               DbError);
}

TEST(NameMappingTest, QuotingDoublesQuotes) {
  EXPECT_EQ(QuoteIdentifier("a\"b"), "\"a\"\"b\"");
  // Names that are not plain identifiers, such as those PostgreSQL gives to unnamed cursors, can
  // still be quoted.
  EXPECT_EQ(QuoteIdentifier("<unnamed portal 1>"), "\"<unnamed portal 1>\"");
}

}  // namespace
}  // namespace halvex::platform::db
