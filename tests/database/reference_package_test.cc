// The layer against the reference package of db/, loaded by scripts/load-package: the names
// the programs use reach the package's functions.
#include <gtest/gtest.h>

#include "platform/database/db_error.h"
#include "platform/database/package.h"
#include "platform/database/session.h"
#include "platform/database/stored_proc.h"
#include "tests/fixtures/postgres_cluster.h"

namespace halvex::testing {
namespace {

using platform::db::Package;
using platform::db::Session;
using platform::db::StoredProc;

// Needs a cluster into which the package can be loaded, and is skipped otherwise. Results are
// compared with what the cluster's own queries return, so the layer is not checked against itself.
TEST(ReferencePackageTest, ProgramsNamesReachThePackage) {
  const PostgresCluster& cluster = PostgresCluster::Shared();
  if (!cluster.LoadPackage("VASTRON5")) GTEST_SKIP() << "scripts/load-package is not there yet";
  cluster.LoadSampleData("VASTRON5", 20, 1);
  Session session;
  session.SetServer(cluster.service_name());
  session.SetUsername(cluster.user());
  session.SetPassword(cluster.password());
  session.Connect();

  Package pack(&session);
  pack.SetPackageName("VASTRON5.HALVEX_EXPORT_OUT_PACK");
  // A package variable is read by calling the function named after it, the same one the next query
  // calls directly.
  const int64_t emitent = pack.GetVariable("GV_EMITENT").AsInteger();
  EXPECT_EQ(std::to_string(emitent),
            cluster.QueryValue("SELECT vastron5.\"halvex_export_out_pack$gv_emitent\"()"));
  // The value does not matter here. The line fails the test if the variable cannot be read or is
  // no integer.
  pack.GetVariable("GV_FILIAL").AsInteger();

  StoredProc config(&session);
  // The member is in lower case here and in upper case elsewhere; both reach the same function
  // because names are mapped to lower case.
  config.SetStoredProcName("VASTRON5.HALVEX_EXPORT_OUT_PACK.fnc_get_emitent_info");
  config.Execute();
  // RESULT holds what the function returned.
  EXPECT_FALSE(config.ParamByName("RESULT").AsString().empty());

  StoredProc services(&session);
  services.SetStoredProcName("VASTRON5.HALVEX_EXPORT_OUT_PACK.P_GET_SERVICE_LIST");
  services.Execute();
  int rows = 0;
  // Execute already stands on the first row, so the loop counts before any Next. The total must
  // equal the table's, with no row lost or read twice.
  for (; !services.Eof(); services.Next(), ++rows) {
    EXPECT_FALSE(services.FieldByName("SRV_ID").IsNull());
    services.FieldByName("SRV_NAME").AsString();
  }
  services.Close();
  EXPECT_EQ(std::to_string(rows),
            cluster.QueryValue("SELECT count(*) FROM vastron5.halvex_service"));

  // The HTTP intake's two procedures, one transaction per row, without automatic commit.
  session.Disconnect();
  // Set while disconnected, so the new connection starts with it.
  session.SetAutoCommit(false);
  session.Connect();
  StoredProc lost(&session);
  lost.SetStoredProcName("VASTRON5.HALVEX_EXPORT_OUT_PACK.P_SET_LOST_CARD_REQUEST");
  session.StartTransaction();
  lost.Prepare();
  lost.ParamByName("P_LOST_CARD_REQ_ID").SetAsInteger(501);
  lost.ParamByName("P_LOST_COMMENT").SetAsString("lost");
  lost.ParamByName("P_CLIENT_ID").SetAsInteger(1);
  lost.ParamByName("P_CLIENT_TYPE").SetAsInteger(1);
  lost.ParamByName("P_CARD_NUMBER").SetAsString("123456789012");
  lost.ParamByName("P_DATE_CREATE").SetAsString("14.06.2012 15:46:48");
  lost.ParamByName("P_SEND_STATE").SetAsInteger(1);
  lost.Execute();
  // P_RESULT is not set above; its value comes back from the procedure.
  EXPECT_FALSE(lost.ParamByName("P_RESULT").IsNull());
  session.Commit();

  StoredProc holder(&session);
  holder.SetStoredProcName("VASTRON5.HALVEX_EXPORT_OUT_PACK.P_SET_CH_HOLDER_REQUEST");
  session.StartTransaction();
  // Unlike the call before, parameters are set here without a Prepare first.
  holder.ParamByName("P_CH_CARD_HOLDER_REQ_ID").SetAsInteger(601);
  holder.ParamByName("P_CARD_HOLDER_NAME").SetAsString("Иванов");
  holder.ParamByName("P_CLIENT_ID").SetAsInteger(1);
  holder.ParamByName("P_CLIENT_TYPE").SetAsInteger(1);
  holder.ParamByName("P_CARD_NUMBER").SetAsString("123456789012");
  holder.ParamByName("P_DATE_CREATE").SetAsString("14.06.2012 15:46:48");
  holder.Execute();  // P_SEND_STATE left to the package's default
  session.Rollback();
  // Asked outside the session, so only committed rows would count.
  EXPECT_EQ(cluster.QueryValue("SELECT count(*) FROM vastron5.halvex_ch_holder_request "
                               "WHERE ch_card_holder_req_id = 601"),
            "0");
  session.StartTransaction();
  // The parameters keep their values across the rollback, so the same call can simply be made
  // again.
  holder.Execute();
  session.Commit();
  // Shows that the Cyrillic name arrives unchanged and that the omitted P_SEND_STATE was stored as
  // 0.
  EXPECT_EQ(
      cluster.QueryValue("SELECT card_holder_name || '/' || send_state FROM "
                         "vastron5.halvex_ch_holder_request WHERE ch_card_holder_req_id = 601"),
      "Иванов/0");
}

}  // namespace
}  // namespace halvex::testing
