// One archive from a letter into the database: the pass calls the real COM intake server
// (HalvexExportIn registered on a private bus) over the class id, and the server stores the
// document through the package in a private PostgreSQL.
#include <memory>
#include <string>

#include "common/registry_binary_string.h"
#include "common/settings.h"
#include "mail_intake_service/co_halvex_export_in.h"
#include "mail_intake_service/intake_pass.h"
#include "platform/registry/registry.h"
#include "tests/fixtures/dbus_daemon.h"
#include "tests/fixtures/postgres_cluster.h"
#include "tests/mail_intake_service/mail_intake_fixture.h"

namespace halvex::testing {
namespace {

class ComEndToEndTest : public MailIntakeTest {};

TEST_F(ComEndToEndTest, ArchiveFromALetterReachesTheDatabase) {
  const PostgresCluster& cluster = PostgresCluster::Shared();  // sets PGSERVICEFILE
  ASSERT_TRUE(cluster.LoadPackage("vastron5"));
  cluster.Execute("DELETE FROM vastron5.halvex_client_state_change");
  setenv("HALVEX_EVENTLOG_FILE", dir_.File("events.txt").c_str(), 1);
  {
    platform::Registry registry;
    ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
    registry.WriteString(kServerName, cluster.service_name());
    registry.WriteString(kShema, "VASTRON5");
    registry.WriteString(kDBUserName, cluster.user());
    registry.WriteString(kFolderIn, dir_.File("server-journal"));
    WriteAccountValue(registry, kDBPassword, cluster.password());
  }
  DbusDaemon bus;  // inherits the environment set above
  setenv("HALVEX_DBUS_SERVICE_DIR", bus.service_dir().c_str(), 1);
  const std::string regserver = std::string("'") + HALVEX_EXPORT_IN_PROGRAM + "' /regserver";
  ASSERT_EQ(std::system(regserver.c_str()), 0);

  const std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<WebExportDocument>\r\n"
      "<ClientList><Client><EmitentID>15</EmitentID><FilialNum>1</FilialNum><ID>7</ID>"
      "<Type>2</Type><Before_State>1</Before_State><After_State>3</After_State></Client>"
      "</ClientList>\r\n</WebExportDocument>\r\n";
  PutLetter("WebForMervo",
            {{"HalvexWebExport_e2e.zip", MakeArchive({{"HalvexWebExport_e2e.xml", document}})}});

  const MailIntakeSettings settings = PassSettings();
  IntakePass pass(
      settings, *journal_, retry_, [] { return CoHalvexExportIn_::Create(); },
      "/opt/halvex/HalvexMervoInSrvc");
  pass.RequestDataPass(true);

  EXPECT_TRUE(HasLine("    Receiving of file  HalvexWebExport_e2e.zip is completed successfully"))
      << JournalText();
  EXPECT_TRUE(Exists(import_ + "Back/HalvexWebExport_e2e.zip"));
  EXPECT_FALSE(Exists(import_ + "HalvexWebExport_e2e.xml"));
  EXPECT_TRUE(LettersLeft().empty());
  EXPECT_EQ(cluster.QueryValue("SELECT concat_ws('|', emitent, filial, cln_id, cln_type, "
                               "after_state) FROM vastron5.halvex_client_state_change"),
            "15|1|7|2|3");
}

}  // namespace
}  // namespace halvex::testing
