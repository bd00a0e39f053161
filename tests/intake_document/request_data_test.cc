// The frame of one RequestData call: its result codes, journal lines, kept copy, the
// transaction around TRNs and what each failure leaves stored.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>
#include <utility>

#include "common/module_path.h"
#include "tests/intake_document/intake_fixture.h"

namespace halvex::testing {
namespace {

namespace fs = std::filesystem;
using namespace intake;

const std::string kSeparator(32, '-');

std::string DrItem(int id) {
  const std::string n = std::to_string(id);
  return "<DR DR_Request_ID=\"" + n + "\" Client_ID=\"5\" Client_Type=\"2\" Card_Number=\"" + n +
         "\" Service_ID=\"3\" Amount=\"1\" Date_of=\"01.01.2012\"/>";
}

std::string ClientItem(int id) {
  return "<ClientList><Client><EmitentID>15</EmitentID><FilialNum>1</FilialNum><ID>" +
         std::to_string(id) +
         "</ID><Type>2</Type><Before_State>1</Before_State><After_State>2</After_State></Client>"
         "</ClientList>";
}

std::string TrnGroup(const std::vector<std::string>& guids) {
  std::string group = "<TRNs><TrnGroup Type=\"2\">";
  for (const std::string& guid : guids) group += "<Trn>" + guid + "</Trn>";
  return group + "</TrnGroup></TRNs>";
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

class RequestDataTest : public IntakeTest {
 protected:
  // Everything the intake tables hold, committed.
  std::string Stored() const {
    return Rows("halvex_client_state_change", "cln_id") + "/" +
           Rows("halvex_trn_confirm", "trn_guid") + "/" +
           Rows("halvex_web_dr_request", "dr_request_id");
  }
};

TEST_F(RequestDataTest, ConnectionRefusedGivesOneAndLooksAtNothing) {
  object_.session_.SetServer("NO_SUCH_SERVER");
  EXPECT_EQ(Call("not even XML"), rdrConnectError);
  ASSERT_EQ(object_.journal_.size(), 4u) << ::testing::PrintToString(object_.journal_);
  EXPECT_EQ(object_.journal_[3].rfind("ERROR on connect: ", 0), 0u);
  EXPECT_NE(object_.journal_[3].find("NO_SUCH_SERVER"), std::string::npos) << object_.journal_[3];
  EXPECT_FALSE(object_.session_.Connected());
}

TEST_F(RequestDataTest, EmptyArrayAndNoArrayGiveFour) {
  object_.extended_logs_ = false;
  FailOn("p_set_dr_request", "*");
  for (const auto& argument :
       {std::optional<std::vector<uint8_t>>(), std::optional<std::vector<uint8_t>>({})}) {
    SCOPED_TRACE(argument ? "empty array" : "no array");
    object_.journal_.clear();
    EXPECT_EQ(RequestData(object_, argument), rdrEmpty);
    EXPECT_EQ(object_.journal_, std::vector<std::string>{"XML-datas is empty."});
    EXPECT_TRUE(object_.session_.Connected());  // until the next call or the object's end
  }
}

TEST_F(RequestDataTest, NotWellFormedGivesThreeAndKeepsNoCopy) {
  object_.mervo_in_files_ = 1;
  for (const std::string& bytes :
       {Document("<DRReqs>" + DrItem(1) + "</DRReq>"), std::string("\xEF\xBB\xBF"),
        std::string("<?xml version=\"1.0\" encoding=\"no-such-charset\"?><r/>"),
        // windows-1251 bytes under no declared encoding are no UTF-8.
        Cp1251Document("<POSPrices/>").substr(43)}) {
    object_.journal_.clear();
    EXPECT_EQ(Call(bytes), rdrLoadError);
    ASSERT_FALSE(object_.journal_.empty());
    EXPECT_EQ(object_.journal_.back().rfind("ERROR on loading XML-datas: ", 0), 0u)
        << object_.journal_.back();
    EXPECT_FALSE(JournalHas("StreamData loaded"));
    EXPECT_TRUE(object_.session_.Connected());
  }
  EXPECT_EQ(FilesIn(dir_.path()), std::vector<std::string>());
  EXPECT_EQ(Stored(), "//");
}

// The parser's and the database's messages may span lines and quote the document.
TEST_F(RequestDataTest, ErrorTextsQuotingTheDocumentAreWrittenOnOneLine) {
  struct Case {
    const char* name;
    std::string document;
    RequestDataResult result;
    const char* line;
  };
  const Case cases[] = {
      {"parser", Document("<DRReqs><DR Client_ID=\"\xC9\"/></DRReqs>"), rdrLoadError,
       "ERROR on loading XML-datas: Input is not proper UTF-8, indicate encoding ! Bytes: 0xC9 "},
      {"database",
       Document("<DRReqs><DR DR_Request_ID=\"1\" Client_ID=\"5\" Client_Type=\"2\" "
                "Card_Number=\"1\" Service_ID=\"3\" Amount=\"1\" "
                "Date_of=\"31.02&#13;&#10;[12:00:00.000] forged\"/></DRReqs>"),
       rdrParseError, "ERROR on parse XML-datas: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    object_.journal_.clear();
    EXPECT_EQ(Call(c.document), c.result);
    ASSERT_FALSE(object_.journal_.empty());
    const std::string& line = object_.journal_.back();
    EXPECT_EQ(line.rfind(c.line, 0), 0u) << line;
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  }
}

TEST_F(RequestDataTest, KeptCopyHoldsTheReceivedBytes) {
  object_.mervo_in_files_ = 1;
  const std::string document = Cp1251Document("<DRReqs>" + DrItem(1) + "</DRReqs><!-- Ёж -->");
  const std::string day_before = DateTime::Now().FormatDdMmYyyy('.');
  const mode_t old_umask = umask(0);
  ASSERT_EQ(Call(document), rdrOk);
  umask(old_umask);
  std::vector<std::string> files = FilesIn(dir_.path());
  ASSERT_EQ(files.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(files[0], m,
                               std::regex(R"(Halvex Mervo In_(\d{4})_(\d\d)_(\d\d)_\d\d\.\d\d\.)"
                                          R"(\d\d\.\d{3}\.xml)")))
      << files[0];
  const std::string day = std::string(m[3]) + "." + std::string(m[2]) + "." + std::string(m[1]);
  EXPECT_TRUE(day == day_before || day == DateTime::Now().FormatDdMmYyyy('.')) << day;
  EXPECT_EQ(ReadFileBytes(dir_.File(files[0])), document);
  // Received data: only the owner reads the copy, whatever the umask.
  EXPECT_EQ(std::filesystem::status(dir_.File(files[0])).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(Stored(), "//1");
}

TEST_F(RequestDataTest, EncodingComesFromTheBytes) {
  const std::string body = "<OndrakConf><Trn trn_guid=\"Ж-1\" type=\"тип\"/></OndrakConf>";
  const std::string documents[] = {
      "\xEF\xBB\xBF" + Document(body),  // UTF-8 with its mark
      "<?xml version=\"1.0\"?><WebExportDocument>" + body + "</WebExportDocument>",  // UTF-8
      Cp1251Document(body),
  };
  for (const std::string& document : documents) {
    Sql("DELETE FROM halvex_ondrak_confirm");
    ASSERT_EQ(Call(document), rdrOk) << ::testing::PrintToString(object_.journal_);
    EXPECT_EQ(Rows("halvex_ondrak_confirm", "trn_guid, clnt_type"), "Ж-1|тип");
  }
}

TEST_F(RequestDataTest, CopyOnlyWithMervoInFilesOne) {
  for (int setting : {0, 2}) {
    object_.mervo_in_files_ = setting;
    ASSERT_EQ(Call(Document("<DRReqs/>")), rdrOk);
  }
  EXPECT_EQ(FilesIn(dir_.path()), std::vector<std::string>());
}

TEST_F(RequestDataTest, CopyThatCannotBeSavedGivesThreeAndStoresNothing) {
  object_.mervo_in_files_ = 1;
  object_.copy_prefix_ = dir_.File("missing/Halvex Mervo In_");
  EXPECT_EQ(Call(Document("<DRReqs>" + DrItem(1) + "</DRReqs>")), rdrLoadError);
  EXPECT_EQ(object_.journal_.back().rfind("ERROR on loading XML-datas: Cannot create file \"" +
                                              dir_.File("missing/Halvex Mervo In_"),
                                          0),
            0u)
      << object_.journal_.back();
  EXPECT_EQ(Stored(), "//");
}

TEST_F(RequestDataTest, DocumentsWithoutTheirRootAfterTheDeclarationGiveFive) {
  const std::string body = ClientItem(7) + "<DRReqs>" + DrItem(1) + "</DRReqs>";
  const std::pair<std::string, std::string> cases[] = {
      {"<WebExportDocument>" + body + "</WebExportDocument>", "declaration is missing"},
      {"<!-- sent by the web side --><WebExportDocument>" + body + "</WebExportDocument>",
       "declaration is missing"},
      {"<?xml version=\"1.0\"?><!-- note --><WebExportDocument>" + body + "</WebExportDocument>",
       "not the root element"},
      {"<?xml version=\"1.0\"?><WebExportDocument/>", "has no child nodes"},
      {"<?xml version=\"1.0\"?><WebExportDocument>  \r\n  </WebExportDocument>",
       "has no child nodes"},
  };
  for (const auto& [document, error] : cases) {
    SCOPED_TRACE(document);
    object_.journal_.clear();
    EXPECT_EQ(Call(document), rdrParseError);
    ASSERT_FALSE(object_.journal_.empty());
    EXPECT_EQ(object_.journal_.back().rfind("ERROR on parse XML-datas: ", 0), 0u);
    EXPECT_NE(object_.journal_.back().find(error), std::string::npos) << object_.journal_.back();
    EXPECT_TRUE(JournalHas("StreamData loaded"));
  }
  EXPECT_EQ(Stored(), "//");
}

TEST_F(RequestDataTest, EmptyContainersGiveZeroWhenThePackageIsThere) {
  const std::string document = Document(
      "<ClientList/><TRNs/><DRReqs/><ConfDRReqs/><DDReqs/><ConfDDReqs/><RCLReqs/>"
      "<ConfRCLReqs/><OndrakConf/><ChHolderReqs/><LostCardReqs/><POSPrices/><Other>x</Other>");
  EXPECT_EQ(Call(document), rdrOk);
  EXPECT_EQ(object_.journal_,
            (std::vector<std::string>{kSeparator, "HALVEX MERVO IN", GetModulePath(),
                                      "StreamData loaded", kSeparator}));

  object_.journal_.clear();
  object_.shema_ = "NO_SUCH_SCHEMA";
  EXPECT_EQ(Call(document), rdrParseError);
  EXPECT_EQ(object_.journal_.back().rfind("ERROR on parse XML-datas: ", 0), 0u);
}

TEST_F(RequestDataTest, VerboseLinesOnlyWithExtendedLogs) {
  object_.extended_logs_ = false;
  const std::string document =
      Document(ClientItem(7) + TrnGroup({"G-1"}) + "<DRReqs>" + DrItem(1) + "</DRReqs>");
  EXPECT_EQ(Call(document), rdrOk);
  EXPECT_EQ(object_.journal_, std::vector<std::string>());
  EXPECT_EQ(Stored(), "7/G-1/1");
}

TEST_F(RequestDataTest, DisconnectionFailureGivesTwoWithEverythingStored) {
  object_.disconnect_error_ = "connection lost";
  EXPECT_EQ(Call(Document(ClientItem(7) + "<DRReqs>" + DrItem(1) + "</DRReqs>")),
            rdrDisconnectError);
  EXPECT_EQ(object_.journal_.back(), "ERROR on disconnect: connection lost");
  EXPECT_EQ(Stored(), "7//1");
}

TEST_F(RequestDataTest, FailingRecordKeepsTheRecordsBeforeIt) {
  FailOn("p_set_dr_request", "5");
  std::string requests;
  for (int id = 1; id <= 6; ++id) requests += DrItem(id);
  EXPECT_EQ(Call(Document(ClientItem(7) + TrnGroup({"G-1", "G-2"}) + "<DRReqs>" + requests +
                          "</DRReqs>")),
            rdrParseError);
  EXPECT_EQ(object_.journal_.back(),
            "ERROR on parse XML-datas: P0001: HALVEX_EXPORT_OUT_PACK.P_SET_DR_REQUEST: record 5 "
            "refused by a test switch");
  EXPECT_EQ(Stored(), "7/G-1;G-2/1;2;3;4");
  EXPECT_FALSE(object_.session_.InTransaction());
  EXPECT_TRUE(JournalHas("DR requests count=6"));
  EXPECT_FALSE(JournalHas("DR requests inserted"));
}

TEST_F(RequestDataTest, FailureInsideTRNsStoresNoneOfThemAndLeavesNothingForTheNextCall) {
  struct Case {
    const char* name;
    std::string trns;
    bool group_completed;  // a group ended before the failure
  };
  const Case cases[] = {
      // The database refuses the third transaction.
      {"database", TrnGroup({"G-1", "G-2", "G-3", "G-4"}), false},
      // The second group cannot be read after the first one was stored.
      {"value",
       "<TRNs><TrnGroup Type=\"2\"><Trn>G-1</Trn><Trn>G-2</Trn></TrnGroup>"
       "<TrnGroup><Trn>G-3</Trn></TrnGroup></TRNs>",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM halvex_client_state_change");
    Sql("DELETE FROM halvex_trn_confirm");
    Sql("DELETE FROM halvex_web_dr_request");
    FailOn("p_set_trn_state", "G-3");
    object_.journal_.clear();
    EXPECT_EQ(Call(Document(ClientItem(7) + c.trns + "<DRReqs>" + DrItem(1) + "</DRReqs>")),
              rdrParseError);
    // The client states are committed; not one transaction of the failed block is.
    EXPECT_EQ(Stored(), "7//");
    EXPECT_FALSE(object_.session_.InTransaction());
    EXPECT_EQ(JournalHas("Transactions confirmation completed"), c.group_completed);

    // The next document of the session stores its own records only.
    Sql("DELETE FROM halvex_test_switch");
    object_.journal_.clear();
    EXPECT_EQ(Call(Document(ClientItem(8) + TrnGroup({"G-5"}))), rdrOk)
        << ::testing::PrintToString(object_.journal_);
    EXPECT_EQ(Stored(), "7;8/G-5/");
  }
}

TEST_F(RequestDataTest, FailureAfterTRNsKeepsThemCommitted) {
  FailOn("p_set_dr_request", "1");
  EXPECT_EQ(Call(Document(TrnGroup({"G-1", "G-2"}) + "<DRReqs>" + DrItem(1) + "</DRReqs>")),
            rdrParseError);
  EXPECT_EQ(Stored(), "/G-1;G-2/");
  EXPECT_FALSE(object_.session_.InTransaction());
}

TEST_F(RequestDataTest, UnexpectedErrorIsNoSuccess) {
  class ThrowingObject : public TestIntakeObject {
   public:
    using TestIntakeObject::TestIntakeObject;
    void Connect() override { throw 42; }
  } object(cluster_, dir_.path() + "/");
  EXPECT_EQ(Call(object, Document("<DRReqs/>")), rdrParseError);
  EXPECT_EQ(object.journal_.back(), "ERROR on RequestData (unknown error)");
}

TEST_F(RequestDataTest, CallsRunOneAtATime) {
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> lines;
  TestIntakeObject first(cluster_, dir_.path() + "/");
  TestIntakeObject second(cluster_, dir_.path() + "/");
  first.on_line_ = [&](const std::string& line) {
    {
      std::lock_guard lock(mutex);
      lines.emplace_back(1, line);
    }
    // Holds the first call while the second one is started.
    if (line == "StreamData loaded") std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  second.on_line_ = [&](const std::string& line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(2, line);
  };
  std::thread one(
      [&] { EXPECT_EQ(Call(first, Document("<DRReqs>" + DrItem(1) + "</DRReqs>")), rdrOk); });
  while (true) {
    std::lock_guard lock(mutex);
    if (!lines.empty()) break;
  }
  std::thread two(
      [&] { EXPECT_EQ(Call(second, Document("<DRReqs>" + DrItem(2) + "</DRReqs>")), rdrOk); });
  one.join();
  two.join();
  ASSERT_FALSE(lines.empty());
  size_t switches = 0;
  for (size_t i = 1; i < lines.size(); ++i) switches += lines[i].first != lines[i - 1].first;
  EXPECT_EQ(switches, 1u);
  EXPECT_EQ(lines.front().first, 1);
  EXPECT_EQ(Stored(), "//1;2");
}

}  // namespace
}  // namespace halvex::testing
