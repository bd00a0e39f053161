// The service object in this process: start, pause, continue and stop with calls in flight,
// its journal, its settings, the connection lines and the starts that fail.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/settings.h"
#include "platform/base/codepage.h"
#include "tests/http_intake_service/intake_fixture.h"

namespace halvex::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Drives the service's controller inside the test process and checks what clients, the journal and
// the stored requests show for it. The usual path is to change settings, start, call through a
// client, stop and then read the journal, where the order of lines shows what happened first.
// Pause and stop are tried against a call that is still running: SlowCall sends it from another
// thread, the test waits for the journal line of its second row, acts, and then compares line
// positions with IndexOf. The journal carries over from one start to the next within a test, so
// later checks have to allow for earlier lines.
class ServiceLifecycleTest : public IntakeServiceTest {
 protected:
  // A change-holder call of three rows that holds the database for a second after its second
  // row (its card number equals the first's).
  std::future<std::vector<int32_t>> SlowCall(rc::Client& client, int32_t first_id) {
    // The client is captured by reference and must outlive the future. The tests declare the
    // client first, so the future, whose destructor waits for a std::async task, is destroyed
    // before it.
    return std::async(std::launch::async, [this, &client, first_id] {
      return Ints(
          CallWithRows(client, "ReceiveChangeHolderRequest",
                       {Row(first_id, "A"), Row(first_id + 1, "A"), Row(first_id + 2, "B")}));
    });
  }
  static std::string Inserted(int32_t id) {
    return "Change holder request ID = " + std::to_string(id) + " inserted";
  }
  // Finds the first line that equals the whole text, not a part of it. A missing text gives npos,
  // the largest size_t, so EXPECT_LT fails when its left-hand line is missing.
  size_t IndexOf(const std::string& text) const {
    std::vector<std::string> texts = JournalTexts();
    for (size_t i = 0; i < texts.size(); ++i) {
      if (texts[i] == text) return i;
    }
    return std::string::npos;
  }
};

TEST_F(ServiceLifecycleTest, AStartWritesItsFirstLinesAndListensOnThePortSetting) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(controller_->Port(), port_);
  std::vector<std::string> texts = JournalTexts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Halvex Mervo Server initialization...");
  EXPECT_EQ(texts[1], "Halvex Mervo Server started listen port " + std::to_string(port_));
  // The journal is named by the prefix and today's date, in the FolderIn folder.
  const std::string path = controller_->Model()->JournalPath();
  EXPECT_THAT(path, StartsWith(journal_folder_ + "/Halvex Mervo Server_"));
  // Only the length is compared, with dd.mm.yyyy in place of the date, so the check holds on
  // whatever day the test runs.
  EXPECT_EQ(path.size(), (journal_folder_ + "/Halvex Mervo Server_dd.mm.yyyy.log").size());
  Stop();
  EXPECT_EQ(JournalTexts().back(),
            "Halvex Mervo Server stoped listen port " + std::to_string(port_));
  EXPECT_EQ(controller_->Model(), nullptr);
}

TEST_F(ServiceLifecycleTest, SettingsTakeTheirDefaultsWhenMissing) {
  for (const char* name :
       {kHTTPMervoServerPort, kServerName, kShema, kOraHome, kMervoExtendedLogs}) {
    DeleteSetting(name);
  }
  // The model is built directly on the journal, without a start, after the five settings are gone.
  // SecureKey is not among them, so it still has its test value, expected here as code page 1251
  // bytes.
  TdmHalvexMervoServerModel model(journal_);
  EXPECT_EQ(model.HttpPort(), 8085);
  EXPECT_EQ(model.ServerName(), "VASTRON");
  EXPECT_EQ(model.Schema(), "VASTRON5");
  EXPECT_EQ(model.DatabaseHome(), 0);
  EXPECT_FALSE(model.ExtendedLogs());
  EXPECT_EQ(model.SecureKeyBytes(), Utf8ToCp1251(kTestSecureKey));
  // The procedure names begin with the schema, so they show the default VASTRON5 as well.
  EXPECT_EQ(model.lost_card_proc().StoredProcName(),
            "VASTRON5.HALVEX_EXPORT_OUT_PACK.P_SET_LOST_CARD_REQUEST");
  EXPECT_EQ(model.change_holder_proc().StoredProcName(),
            "VASTRON5.HALVEX_EXPORT_OUT_PACK.P_SET_CH_HOLDER_REQUEST");
}

TEST_F(ServiceLifecycleTest, VerboseLinesFollowTheExtendedLogsSetting) {
  // The value 2 shows that only 1 turns the verbose lines on, not just anything but zero. The flag
  // also gives the row its ID, flag + 1, so the rounds store 1, 3 and 2 and do not repeat one.
  for (int32_t flag : {0, 2, 1}) {
    SCOPED_TRACE(flag);
    SetSetting(kMervoExtendedLogs, flag);
    ASSERT_NO_FATAL_FAILURE(Start());
    // Taken after the start, so that the lines of earlier rounds and of this start are left out of
    // the counts below.
    const size_t before = JournalTexts().size();
    {
      auto client = NewClient();
      EXPECT_THAT(Ints(CallWithRows(*client, "ReceiveLostCardRequest", {Row(flag + 1, "1")})),
                  ElementsAre(flag + 1));
    }
    // A request for another path is dropped.
    {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(port_));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
      // The empty body makes the request complete, so the path is the only thing left for the
      // service to object to.
      const std::string request = "POST /other HTTP/1.1\r\nContent-Length: 0\r\n\r\n";
      ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
      char byte;
      EXPECT_EQ(read(fd, &byte, 1), 0);  // closed without an answer
      close(fd);
    }
    Stop();
    std::vector<std::string> texts = JournalTexts();
    std::vector<std::string> lines(texts.begin() + before, texts.end());
    // Counts by prefix, because the connection lines go on with a client port that the test does
    // not know.
    auto count = [&](const std::string& prefix) {
      return std::count_if(lines.begin(), lines.end(),
                           [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
    };
    const bool verbose = flag == 1;
    EXPECT_EQ(count("Start process lost card request"), 1);
    EXPECT_EQ(count("Lost card requests count = 1"), verbose ? 1 : 0);
    EXPECT_EQ(count("LostCard request ID = "), verbose ? 1 : 0);
    // Two connections are made in each round, the client's and the raw socket's.
    EXPECT_EQ(count("Client connected (127.0.0.1:"), verbose ? 2 : 0);
    EXPECT_EQ(count("Client disconnected (127.0.0.1:"), verbose ? 2 : 0);
    EXPECT_EQ(count("Error! Invalid request from 127.0.0.1:"), verbose ? 1 : 0);
  }
}

TEST_F(ServiceLifecycleTest, PauseRefusesNewConnectionsWhileARunningCallFinishes) {
  ASSERT_NO_FATAL_FAILURE(Start());
  auto busy = NewClient();
  auto call = SlowCall(*busy, 1);
  // Once row 2 is in the journal the call is inside its one-second hold, so the pause below falls
  // between rows 2 and 3.
  ASSERT_TRUE(WaitForJournal(Inserted(2)));
  bool paused = false;
  controller_->ServicePause(paused);
  ASSERT_TRUE(paused);

  auto newcomer = NewClient();
  // The failure comes from the connection itself, as a system_error, and not as an
  // rc::ClientError, which a call with a wrong key gets.
  EXPECT_THROW(CallWithRows(*newcomer, "ReceiveLostCardRequest", {Row(10, "1")}),
               boost::system::system_error);
  // Waiting for the call before the journal is read lets its third row get there. The order
  // paused, row 3, finish then shows that the pause neither waited for the call nor cut it off.
  EXPECT_THAT(call.get(), ElementsAre(1, 2, 3));
  EXPECT_LT(IndexOf("Halvex Mervo Server paused"), IndexOf(Inserted(3)));
  EXPECT_LT(IndexOf(Inserted(3)), IndexOf("Finish process change holder request"));

  bool continued = false;
  controller_->ServiceContinue(continued);
  ASSERT_TRUE(continued);
  EXPECT_TRUE(JournalHas("Halvex Mervo Server resumed"));
  auto later = NewClient();
  EXPECT_THAT(Ints(CallWithRows(*later, "ReceiveLostCardRequest", {Row(11, "1")})),
              ElementsAre(11));
  Stop();
}

TEST_F(ServiceLifecycleTest, StopLetsARunningCallFinishBeforeTheModelIsFreed) {
  ASSERT_NO_FATAL_FAILURE(Start());
  auto client = NewClient();
  auto call = SlowCall(*client, 1);
  ASSERT_TRUE(WaitForJournal(Inserted(2)));
  // A weak pointer, because a shared one held here would itself keep the model alive past Stop.
  std::weak_ptr<TdmHalvexMervoServerModel> model = controller_->Model();
  Stop();
  // Stop returned: the call was done and the model is gone.
  EXPECT_TRUE(model.expired());
  // The client's thread may still be taking in the answer when Stop returns, so it gets a bounded
  // time to end.
  EXPECT_EQ(call.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_THAT(call.get(), ElementsAre(1, 2, 3));
  EXPECT_THAT(StoredChangeHolderIds(), ElementsAre(1, 2, 3));
  const size_t stop_line =
      IndexOf("Halvex Mervo Server stoped listen port " + std::to_string(port_));
  ASSERT_NE(stop_line, std::string::npos);
  // The stop line comes before row 3: the service reports the port closed first and only then does
  // the running call finish.
  EXPECT_LT(stop_line, IndexOf(Inserted(3)));
  EXPECT_LT(IndexOf(Inserted(3)), IndexOf("Finish process change holder request"));
}

TEST_F(ServiceLifecycleTest, ASecondStartAfterAStopWorks) {
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_NO_FATAL_FAILURE(Start());
    auto client = NewClient();
    EXPECT_THAT(Ints(CallWithRows(*client, "ReceiveLostCardRequest", {Row(round, "1")})),
                ElementsAre(round));
    Stop();
  }
  std::vector<std::string> texts = JournalTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Halvex Mervo Server initialization..."), 2);
}

TEST_F(ServiceLifecycleTest, StartsThatFail) {
  // A plain file used as a parent folder: no journal can be created beneath it.
  const std::string not_a_folder = dir_.File("plain-file");
  WriteFileBytes(not_a_folder, "x");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string message_start;
    std::string setting;  // the journal's line after "Error. " + the message; "": no journal
  };
  const std::string key = " of HKLM\\SOFTWARE\\Halvex\\DBServer = ";
  int holder = -1;
  // The lambdas capture by reference and run only when the loop reaches their case, so the port is
  // not taken before its turn.
  const std::vector<Case> cases = {
      {"journal cannot be opened", [&] { SetSetting(kFolderIn, not_a_folder + "/journal"); },
       "Error. Creating journal file \"Halvex Mervo Server.log\": ", ""},
      {"port in use", [&] { holder = ListenOnEveryAddress(port_); },
       "Cannot listen on port " + std::to_string(port_) + ": Address already in use",
       "Setting HTTPMervoServerPort" + key + std::to_string(port_)},
      {"no secure key", [&] { DeleteSetting(kSecureKey); }, "The SecureKey setting is empty",
       "Setting SecureKey" + key + "\"\""},
      {"port out of range", [&] { SetSetting(kHTTPMervoServerPort, 70000); },
       "The HTTP port 70000 is not a valid port", "Setting HTTPMervoServerPort" + key + "70000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // Starts as true, so that the check after the catch proves the failed start set it to false.
    bool started = true;
    try {
      controller_->ServiceStart(started);
      ADD_FAILURE() << "the start succeeded";
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(), StartsWith(c.message_start));
      if (!c.setting.empty()) {
        // The journal says it too, and names the setting to mend after it.
        const std::vector<std::string> lines = JournalTexts();
        // The journal still holds the lines of the earlier cases, but each message differs, so the
        // first match belongs to this case.
        const auto at = std::find(lines.begin(), lines.end(), std::string("Error. ") + e.what());
        ASSERT_NE(at, lines.end()) << ::testing::PrintToString(lines);
        // The setting's line must follow directly, and at[1] may be read only if there is one.
        ASSERT_NE(at + 1, lines.end());
        EXPECT_EQ(at[1], c.setting);
      }
    }
    EXPECT_FALSE(started);
    EXPECT_EQ(controller_->Model(), nullptr);
    // Put the setting right again for the next case.
    SetSetting(kFolderIn, journal_folder_);
    SetAccountSetting(kSecureKey, kTestSecureKey);
    SetSetting(kHTTPMervoServerPort, port_);
    // Frees the port for the next case. The reset to -1 keeps a later round from closing a
    // descriptor number that may by then belong to something else.
    if (holder >= 0) {
      close(holder);
      holder = -1;
    }
  }
  // Nothing of the failed starts stands in the way of a good one.
  ASSERT_NO_FATAL_FAILURE(Start());
  Stop();
}

TEST_F(ServiceLifecycleTest, TheFirstLineAfterMidnightGoesToTheNewDaysFile) {
  // 14.06.2012 23:59:59.500, then the next day.
  const DateTime evening(41074.0 + (86399.5 / 86400.0));
  // The clock is set before the start, so the start's own lines fall on the 14th. The whole part
  // of the value counts days and the fraction is the time: 86399.5 of 86400 seconds is half a
  // second before midnight.
  journal_env_.SetNow(evening);
  ASSERT_NO_FATAL_FAILURE(Start());
  journal_env_.SetNow(DateTime(41075.0 + 1.0 / 86400.0));
  auto client = NewClient();
  EXPECT_THAT(Ints(CallWithRows(*client, "ReceiveLostCardRequest", {Row(1, "1")})), ElementsAre(1));
  Stop();
  const std::string old_day =
      Cp1251ToUtf8(ReadFileBytes(journal_folder_ + "/Halvex Mervo Server_14.06.2012.log"));
  const std::string new_day =
      Cp1251ToUtf8(ReadFileBytes(journal_folder_ + "/Halvex Mervo Server_15.06.2012.log"));
  EXPECT_THAT(old_day, HasSubstr("] Halvex Mervo Server started listen port"));
  EXPECT_EQ(old_day.find("Start process"), std::string::npos);
  // One second into day 41075 is 00:00:01.000, and the new file begins directly with that first
  // line.
  EXPECT_THAT(new_day, StartsWith("[00:00:01.000] "));
  EXPECT_THAT(new_day, HasSubstr("] Start process lost card request\r\n"));
  EXPECT_THAT(new_day, HasSubstr("] Finish process lost card request\r\n"));
}

TEST_F(ServiceLifecycleTest, TheSecureKeyIsWrittenNowhere) {
  ASSERT_NO_FATAL_FAILURE(Start());
  {
    auto stranger = NewClient("wrong key");
    EXPECT_THROW(CallWithRows(*stranger, "ReceiveLostCardRequest", {Row(1, "1")}), rc::ClientError);
    auto client = NewClient();
    EXPECT_THAT(Ints(CallWithRows(*client, "ReceiveLostCardRequest", {Row(2, "2")})),
                ElementsAre(2));
  }
  Stop();
  // With a wrong database password the call still gets an answer, -1 for its row, so this round
  // covers what is written when the database refuses the service.
  SetAccountSetting(kDBPassword, "wrong");
  ASSERT_NO_FATAL_FAILURE(Start());
  {
    auto client = NewClient();
    EXPECT_THAT(Ints(CallWithRows(*client, "ReceiveLostCardRequest", {Row(3, "3")})),
                ElementsAre(-1));
  }
  Stop();
  SetSetting(kHTTPMervoServerPort, 0);
  bool started = false;
  try {
    controller_->ServiceStart(started);
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).find(kTestSecureKey), std::string::npos);
  }
  const std::string written = EverythingWritten();
  // An empty text would pass both searches below without proving anything.
  ASSERT_FALSE(written.empty());
  // The key is searched for in both encodings, since letters outside ASCII have different bytes in
  // code page 1251 and in UTF-8.
  EXPECT_EQ(written.find(Utf8ToCp1251(kTestSecureKey)), std::string::npos);
  EXPECT_EQ(written.find(kTestSecureKey), std::string::npos);
}

}  // namespace
}  // namespace halvex::testing
