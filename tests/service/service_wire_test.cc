// The control socket's reply line and the names of the control files: what crosses process
// boundaries must survive the trip and refuse what is not its form.
#include <gtest/gtest.h>

#include "platform/service/service_error.h"
#include "platform/service/service_paths.h"
#include "platform/service/service_status.h"

namespace halvex::platform {
namespace {

// Encodes a status as a reply line and parses it back, then feeds the parser broken lines, for
// which it must return no value. The control file names come from RunFilesFor, which puts the
// service name in lower case and throws ServiceError for a name it refuses. The tests start no
// service and open no socket.
TEST(ControlReplyTest, RoundTripsEveryField) {
  ServiceStatus status;
  status.state = ServiceState::kPausePending;
  status.controls_accepted = kAcceptStop | kAcceptPauseContinue;
  status.win32_exit_code = 1066;
  status.service_specific_exit_code = 7;
  status.check_point = 3;
  status.wait_hint_ms = 5000;
  status.pid = 4242;
  // The control's own result, 1061, is passed beside the status and comes back as the first of the
  // pair.
  auto parsed = ParseControlReply(EncodeControlReply(1061, status));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->first, 1061u);
  EXPECT_EQ(parsed->second.state, status.state);
  EXPECT_EQ(parsed->second.controls_accepted, status.controls_accepted);
  EXPECT_EQ(parsed->second.win32_exit_code, status.win32_exit_code);
  EXPECT_EQ(parsed->second.service_specific_exit_code, status.service_specific_exit_code);
  EXPECT_EQ(parsed->second.check_point, status.check_point);
  EXPECT_EQ(parsed->second.wait_hint_ms, status.wait_hint_ms);
  EXPECT_EQ(parsed->second.pid, status.pid);
}

TEST(ControlReplyTest, RefusesLinesThatAreNotReplies) {
  // After the empty and the one-field line, each is one change away from "0 16 4 3 0 0 0 0 1": the
  // last field missing, the third 9 or 0, a word too many, or a first field that is no number.
  for (const char* line : {"", "0", "0 16 4 3 0 0 0 0", "0 16 9 3 0 0 0 0 1", "0 16 0 3 0 0 0 0 1",
                           "0 16 4 3 0 0 0 0 1 extra", "x 16 4 3 0 0 0 0 1"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(ParseControlReply(line).has_value());
  }
}

TEST(RunFilesTest, NamesFollowTheServiceNameInLowerCase) {
  // The directory ends in a slash, yet the paths must not get a second one.
  ServiceRunFiles files = RunFilesFor("/run/halvex/", "srvHalvexExport_Out");
  EXPECT_EQ(files.lock, "/run/halvex/srvhalvexexport_out.lock");
  EXPECT_EQ(files.socket, "/run/halvex/srvhalvexexport_out.sock");
  EXPECT_EQ(files.exit, "/run/halvex/srvhalvexexport_out.exit");
}

TEST(RunFilesTest, RefusesNamesThatCannotNameAFile) {
  for (const std::string& name :
       {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
        std::string("a\\b"), std::string("a\nb"), std::string(200, 'x')}) {
    SCOPED_TRACE(name);
    try {
      RunFilesFor("/run/halvex", name);
      // Without this line a name that is accepted would pass silently; it records the failure and
      // lets the loop try the remaining names.
      ADD_FAILURE() << "accepted";
    } catch (const ServiceError& e) {
      EXPECT_EQ(e.code(), kErrorInvalidName);
    }
  }
}

}  // namespace
}  // namespace halvex::platform
