// The frame of one RequestData call: its result codes, journal lines, kept copy, the
// transaction around the document, and that a document is stored once whatever fails or dies.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>

#include "common/content_digest.h"
#include "common/module_path.h"
#include "tests/fixtures/forked.h"
#include "tests/intake_document/intake_fixture.h"

namespace halvex::testing {
namespace {

namespace fs = std::filesystem;
using namespace intake;

// Hands whole documents to RequestData and compares the result code, the journal and the committed
// rows with what each situation calls for. Small builders make the document parts, Stored() folds
// three tables into one string, and the later tests also read and write the record file by which a
// document handed over again is recognised. Within a test the journal grows from call to call, so
// it is cleared before a call whose lines must be told apart from earlier ones. Failures are
// provoked through refused package calls, child processes that end inside Commit, and a server
// stopped from a journal hook.
const std::string kSeparator(32, '-');

// The id goes into both the request ID and the card number, so DrItem(1) can be found again as the
// "1" in the last part of Stored().
std::string DrItem(int id) {
  const std::string n = std::to_string(id);
  return "<DR DR_Request_ID=\"" + n + "\" Client_ID=\"5\" Client_Type=\"2\" Card_Number=\"" + n +
         "\" Service_ID=\"3\" Amount=\"1\" Date_of=\"01.01.2012\"/>";
}

// Brings its own ClientList around a single client. A case that needs two clients in one list
// therefore has to write the list out by hand.
std::string ClientItem(int id) {
  return "<ClientList><Client><EmitentID>15</EmitentID><FilialNum>1</FilialNum><ID>" +
         std::to_string(id) +
         "</ID><Type>2</Type><Before_State>1</Before_State><After_State>2</After_State></Client>"
         "</ClientList>";
}

// The guids are put in as they are, without XML escaping, so callers must pass text free of markup
// characters. TrnGroup({"G-1", "G-2"}) gives one group with two Trn elements in that order.
std::string TrnGroup(const std::vector<std::string>& guids) {
  std::string group = "<TRNs><TrnGroup Type=\"2\">";
  for (const std::string& guid : guids) group += "<Trn>" + guid + "</Trn>";
  return group + "</TrnGroup></TRNs>";
}

// A directory iterator promises no order, so the result may be compared directly only when at most
// one name is expected, as the tests here do.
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
    // Tables are parted by "/" and the rows of one table by ";". Thus "7/G-1;G-2/1" means one
    // client, two transactions and one request, while "//" means that all three tables are empty.
    return Rows("halvex_client_state_change", "cln_id") + "/" +
           Rows("halvex_trn_confirm", "trn_guid") + "/" +
           Rows("halvex_web_dr_request", "dr_request_id");
  }
};

// The bytes passed are no XML, which would give rdrLoadError if they were looked at. Getting
// rdrConnectError instead proves that the connection comes before the parsing.
TEST_F(RequestDataTest, ConnectionRefusedGivesOneAndLooksAtNothing) {
  object_.session_.SetServer("NO_SUCH_SERVER");
  EXPECT_EQ(Call("not even XML"), rdrConnectError);
  ASSERT_EQ(object_.journal_.size(), 4u) << ::testing::PrintToString(object_.journal_);
  // Three opening lines (separator, title, module path) come first, so the connection error stands
  // at index 3.
  EXPECT_EQ(object_.journal_[3].rfind("ERROR on connect: ", 0), 0u);
  EXPECT_NE(object_.journal_[3].find("NO_SUCH_SERVER"), std::string::npos) << object_.journal_[3];
  EXPECT_FALSE(object_.session_.Connected());
}

TEST_F(RequestDataTest, EmptyArrayAndNoArrayGiveFour) {
  // Without the extended lines the journal must consist of exactly the one message compared below.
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
  // Copies are switched on here, so the empty folder at the end shows that a document has to parse
  // before a copy of it is written.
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
    // This line marks a finished load. Its absence places the failure in the loading step, whereas
    // the rdrParseError tests expect it to be present.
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
    // Compared as a prefix only, since the rest of the message comes from the parser or the
    // database.
    const char* line;
  };
  // The parser's own message has a line break before "Bytes:", which must arrive as a space. In
  // the second case the break is written as character references, because XML turns a literal line
  // break inside an attribute into a space, and then no break would reach the database's message.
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
    // Exactly one line may start with "ERROR". Text after a break that got through would sit
    // inside that same entry, so the entry is also searched for CR and LF.
    const std::vector<std::string> errors = JournalStartingWith("ERROR");
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(object_.journal_);
    const std::string& line = errors[0];
    EXPECT_EQ(line.rfind(c.line, 0), 0u) << line;
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  }
}

TEST_F(RequestDataTest, KeptCopyHoldsTheReceivedBytes) {
  object_.mervo_in_files_ = 1;
  const std::string document = Cp1251Document("<DRReqs>" + DrItem(1) + "</DRReqs><!-- Ёж -->");
  // The day is taken before the call and again after it. A run that crosses midnight may carry
  // either date in the file name, and both are accepted.
  const std::string day_before = DateTime::Now().FormatDdMmYyyy('.');
  // With an empty umask nothing is masked from the mode the file is created with, so the
  // owner-only permissions checked below must come from the code that writes the copy.
  const mode_t old_umask = umask(0);
  ASSERT_EQ(Call(document), rdrOk);
  umask(old_umask);
  std::vector<std::string> files = FilesIn(dir_.path());
  ASSERT_EQ(files.size(), 1u);
  std::smatch m;
  // The name carries the date as year_month_day. The three groups are put together again in
  // reverse, so 2012_01_05 becomes 05.01.2012 and can be compared with FormatDdMmYyyy('.').
  ASSERT_TRUE(std::regex_match(files[0], m,
                               std::regex(R"(Halvex Mervo In_(\d{4})_(\d\d)_(\d\d)_\d\d\.\d\d\.)"
                                          R"(\d\d\.\d{3}\.xml)")))
      << files[0];
  const std::string day = std::string(m[3]) + "." + std::string(m[2]) + "." + std::string(m[1]);
  EXPECT_TRUE(day == day_before || day == DateTime::Now().FormatDdMmYyyy('.')) << day;
  // The document is in windows-1251 and ends in a comment with Cyrillic letters, so a copy that
  // had been re-encoded or written out again from the parsed tree would differ here.
  EXPECT_EQ(ReadFileBytes(dir_.File(files[0])), document);
  // Received data: only the owner reads the copy, whatever the umask.
  EXPECT_EQ(std::filesystem::status(dir_.File(files[0])).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(Stored(), "//1");
}

TEST_F(RequestDataTest, EncodingComesFromTheBytes) {
  const std::string body = "<OndrakConf><Trn trn_guid=\"Ж-1\" type=\"тип\"/></OndrakConf>";
  // The same content in three byte forms. Their digests differ, so none of them is answered as
  // stored before, and each has to be decoded and stored by itself.
  const std::string documents[] = {
      "\xEF\xBB\xBF" + Document(body),  // UTF-8 with its mark
      "<?xml version=\"1.0\"?><WebExportDocument>" + body + "</WebExportDocument>",  // UTF-8
      Cp1251Document(body),
  };
  for (const std::string& document : documents) {
    // Removes the row of the previous form, so that the single row expected below can only come
    // from the current one.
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
  // The folder "missing" does not exist, so creating the file fails. The document itself is well
  // formed and could have been stored, which makes the empty tables below meaningful.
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
  // Holds items that can be stored, so that accepting one of the first three documents by mistake
  // would leave rows behind.
  const std::string body = ClientItem(7) + "<DRReqs>" + DrItem(1) + "</DRReqs>";
  // The root must directly follow the declaration, so even a comment between them is refused. A
  // root holding nothing but white space counts as having no child nodes.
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
    const std::vector<std::string> errors = JournalStartingWith("ERROR on parse XML-datas: ");
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(object_.journal_);
    EXPECT_NE(errors[0].find(error), std::string::npos) << errors[0];
    // These documents are well formed and do load. They are refused in the next step, hence
    // rdrParseError and not rdrLoadError.
    EXPECT_TRUE(JournalHas("StreamData loaded"));
  }
  EXPECT_EQ(Stored(), "//");
}

TEST_F(RequestDataTest, EmptyContainersGiveZeroWhenThePackageIsThere) {
  const std::string document = Document(
      "<ClientList/><TRNs/><DRReqs/><ConfDRReqs/><DDReqs/><ConfDDReqs/><RCLReqs/>"
      "<ConfRCLReqs/><OndrakConf/><ChHolderReqs/><LostCardReqs/><POSPrices/><Other>x</Other>");
  EXPECT_EQ(Call(document), rdrOk);
  // The whole journal is compared: empty containers add no count lines, and the unknown element
  // "Other" is passed over without a message.
  EXPECT_EQ(object_.journal_,
            (std::vector<std::string>{kSeparator, "HALVEX MERVO IN", GetModulePath(),
                                      "StreamData loaded", kSeparator}));

  // Another document: the same one would be answered as stored before.
  object_.journal_.clear();
  // Even a document with nothing to store fails when the schema is wrong, so the package is needed
  // whether or not there are items.
  object_.shema_ = "NO_SUCH_SCHEMA";
  EXPECT_EQ(Call(Document("<ClientList/>")), rdrParseError);
  EXPECT_EQ(JournalStartingWith("ERROR on parse XML-datas: ").size(), 1u)
      << ::testing::PrintToString(object_.journal_);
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
  // The disconnection comes after the commit, so its failure changes the result code but cannot
  // take back the rows.
  object_.disconnect_error_ = "connection lost";
  EXPECT_EQ(Call(Document(ClientItem(7) + "<DRReqs>" + DrItem(1) + "</DRReqs>")),
            rdrDisconnectError);
  EXPECT_EQ(object_.journal_.back(), "ERROR on disconnect: connection lost");
  EXPECT_EQ(Stored(), "7//1");
}

// A document is stored all or none: a failure anywhere leaves nothing of it, and the same
// document, once mended on the database's side, is then stored whole.
TEST_F(RequestDataTest, FailureAnywhereInTheDocumentStoresNothingOfIt) {
  struct Case {
    const char* name;
    const char* member;  // refused by the package
    const char* key;
    std::string document;
    // In the format of Stored(), for the second call, made after the refusal has been lifted.
    const char* stored;  // everything, once it can be stored
  };
  std::string requests;
  // Six requests of which the fifth is refused, so there are items before the failure that must be
  // rolled back and one after it that must not be reached.
  for (int id = 1; id <= 6; ++id) requests += DrItem(id);
  const Case cases[] = {
      {"client state", "p_set_client_state", "8",
       Document("<ClientList><Client><EmitentID>15</EmitentID><FilialNum>1</FilialNum><ID>7</ID>"
                "<Type>2</Type><Before_State>1</Before_State><After_State>2</After_State>"
                "</Client><Client><EmitentID>15</EmitentID><FilialNum>1</FilialNum><ID>8</ID>"
                "<Type>2</Type><Before_State>1</Before_State><After_State>2</After_State>"
                "</Client></ClientList>" +
                TrnGroup({"G-1"})),
       "7;8/G-1/"},
      {"inside TRNs", "p_set_trn_state", "G-3",
       Document(ClientItem(7) + TrnGroup({"G-1", "G-2", "G-3", "G-4"}) + "<DRReqs>" + DrItem(1) +
                "</DRReqs>"),
       "7/G-1;G-2;G-3;G-4/1"},
      {"after TRNs", "p_set_dr_request", "5",
       Document(ClientItem(7) + TrnGroup({"G-1", "G-2"}) + "<DRReqs>" + requests + "</DRReqs>"),
       "7/G-1;G-2/1;2;3;4;5;6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from empty tables, because the case before it ended with its document
    // stored whole.
    Sql("DELETE FROM halvex_client_state_change; DELETE FROM halvex_trn_confirm; "
        "DELETE FROM halvex_web_dr_request");
    FailOn(c.member, c.key);
    object_.journal_.clear();
    EXPECT_EQ(Call(c.document), rdrParseError);
    EXPECT_EQ(Stored(), "//");
    EXPECT_FALSE(object_.session_.InTransaction());
    // Guards the two accesses counted from the end: the error must be the last line but one, and
    // the statement that nothing was stored the last.
    ASSERT_GE(object_.journal_.size(), 2u);
    EXPECT_EQ(object_.journal_[object_.journal_.size() - 2].rfind("ERROR on parse XML-datas: ", 0),
              0u);
    EXPECT_EQ(object_.journal_.back(), "Nothing of the document was stored.");

    // A refused document is not taken for stored: handed over again, it is stored whole.
    Sql("DELETE FROM halvex_test_switch");
    object_.journal_.clear();
    EXPECT_EQ(Call(c.document), rdrOk) << ::testing::PrintToString(object_.journal_);
    EXPECT_EQ(Stored(), c.stored);
  }
}

TEST_F(RequestDataTest, SameDocumentHandedOverAgainIsStoredOnce) {
  const std::string document =
      Document(ClientItem(7) + TrnGroup({"G-1"}) + "<DRReqs>" + DrItem(1) + "</DRReqs>");
  ASSERT_EQ(Call(document), rdrOk);
  // Another object, as for the next pass of the client.
  TestIntakeObject again(cluster_, dir_.path() + "/");
  // The two objects share nothing but this folder and the database, so the document can only be
  // recognised through the record kept there.
  again.stored_documents_folder_ = object_.stored_documents_folder_;
  EXPECT_EQ(Call(again, document), rdrOk);
  EXPECT_EQ(Stored(), "7/G-1/1");
  // Three opening lines, "StreamData loaded", the message at index 4 and the closing separator
  // make six. No count lines appear, as no item is processed.
  ASSERT_EQ(again.journal_.size(), 6u) << ::testing::PrintToString(again.journal_);
  EXPECT_EQ(again.journal_[4], "The document was stored before (SHA-256 " +
                                   ContentDigest(document) + "): nothing of it is stored again.");
  EXPECT_FALSE(again.session_.Connected());
}

// ---- The record of stored documents ----

constexpr char kRecordFile[] = ".halvex-stored-documents";

// A line of the record as the server writes it when it stores a document.
std::string StoredLine(const std::string& digest, int64_t transaction_id) {
  return "stored " + digest + " " + std::to_string(transaction_id) + " " +
         std::to_string(time(nullptr)) + "\n";
}

// A failed ASSERT leaves only this helper. The calling test runs on, though it is still marked as
// failed.
void AppendToFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// The digest is taken over the document's raw bytes, so the same content in another encoding would
// give a different line.
std::string StoredBeforeLine(const std::string& document) {
  return "The document was stored before (SHA-256 " + ContentDigest(document) +
         "): nothing of it is stored again.";
}

// A document is known for days, not for a count of documents: handed over again after more
// newer ones than a record by count ever held, it is not stored again.
TEST_F(RequestDataTest, DocumentHandedOverAgainAfterThousandsOfNewerOnesIsRecognised) {
  const std::string document = Document(ClientItem(7) + TrnGroup({"G-1"}));
  ASSERT_EQ(Call(document), rdrOk);
  std::string newer;
  // Each number gives a digest of its own, so these are 9000 different documents and none can be
  // dropped as a repetition of another.
  for (int i = 0; i < 9000; ++i) newer += StoredLine(ContentDigest(std::to_string(i)), 100 + i);
  AppendToFile(object_.stored_documents_folder_ + kRecordFile, newer);
  ASSERT_EQ(Call(Document(ClientItem(8))), rdrOk);  // the record is written after them
  // Removes the lines of the two calls above, so that the message looked for must come from the
  // third.
  object_.journal_.clear();
  EXPECT_EQ(Call(document), rdrOk);
  EXPECT_TRUE(JournalHas(StoredBeforeLine(document))) << ::testing::PrintToString(object_.journal_);
  EXPECT_EQ(Stored(), "7;8/G-1/");
}

// A document is known for IntakeRecordDays after its entry was written, and no longer; a line
// of an older server, without its time, counts from the record's last change.
TEST_F(RequestDataTest, DocumentIsKnownForTheDaysOfTheSetting) {
  // The limit is tested from both sides: with the default of 42 days an entry of 41 days is known
  // and one of 43 is not, while a setting of 60 makes the 43-day entry known again.
  const struct {
    const char* name;
    int32_t setting;  // 0: the default of 42
    int age_days;
    bool with_time;  // else the line has no time and the file is as old
    bool known;
  } cases[] = {
      {"41 days", 0, 41, true, true},
      {"43 days", 0, 43, true, false},
      {"43 days, kept for 60", 60, 43, true, true},
      {"a line without time, fresh", 0, 0, false, true},
      {"a line without time in a file of 43 days", 0, 43, false, false},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM halvex_client_state_change");
    TempDir record;
    // The growing ID makes every document different, so no case can be influenced by the digest of
    // an earlier one.
    const std::string document = Document(ClientItem(++id));
    const int64_t written = time(nullptr) - int64_t{c.age_days} * 86400;
    const std::string line = "stored " + ContentDigest(document) + " 5" +
                             (c.with_time ? " " + std::to_string(written) : std::string()) + "\n";
    const std::string record_file = record.path() + "/" + kRecordFile;
    WriteFileBytes(record_file, line);
    // The file is made as old as the entry. For a line without a time this is the only age there
    // is: 43 days back puts it past the default limit.
    fs::last_write_time(record_file,
                        fs::file_time_type::clock::now() - std::chrono::hours(24 * c.age_days));
    object_.stored_documents_folder_ = record.path() + "/";
    object_.intake_record_days_ = c.setting;
    object_.journal_.clear();
    EXPECT_EQ(Call(document), rdrOk);
    EXPECT_EQ(JournalHas(StoredBeforeLine(document)), c.known);
    // The table was emptied at the start of the case, so a known document leaves "//" and a
    // forgotten one leaves its own ID.
    EXPECT_EQ(Stored(), c.known ? "//" : std::to_string(id) + "//");
  }
}

// The record is readable by its owner only, also after it was written anew without the lines
// it no longer needs.
TEST_F(RequestDataTest, RecordKeepsItsModeWhenItIsWrittenAnew) {
  const std::string record = object_.stored_documents_folder_ + kRecordFile;
  std::string lines;
  // The digests repeat every three lines, so 9000 lines describe only three documents and nearly
  // all of them can go when the record is written anew.
  for (int i = 0; i < 9000; ++i) lines += StoredLine(ContentDigest(std::to_string(i % 3)), i);
  // Under this umask a file created with mode 0666 would end up as 0644, readable by everyone. The
  // check below would notice if the new file did not get its own stricter mode.
  const mode_t old_umask = ::umask(022);
  ASSERT_EQ(Call(Document(ClientItem(7))), rdrOk);
  AppendToFile(record, lines);
  const auto size_before = fs::file_size(record);
  EXPECT_EQ(Call(Document(ClientItem(8))), rdrOk);
  ::umask(old_umask);
  // A hundredth of the size is room for about 90 lines. The few entries still needed fit well
  // within that, but a record merely added to would not.
  EXPECT_LT(fs::file_size(record), size_before / 100) << "the record was not written anew";
  EXPECT_EQ(fs::status(record).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
  // Also shows that writing anew leaves no temporary file beside the record.
  EXPECT_EQ(FilesIn(object_.stored_documents_folder_), std::vector<std::string>{kRecordFile});
}

// A damaged line of the record (cut off by a crash, garbage, a line of megabytes) costs no
// entry written after it and none before it, and is journalled once: the record is written
// anew without it. Here the server that meets it dies after it sent the commit of a document,
// so the entry it wrote after the damaged line is the only trace of that commit.
TEST_F(RequestDataTest, DamagedLineOfTheRecordCostsNoOtherEntryAndIsJournalledOnce) {
  const std::string earlier = Document(ClientItem(9));
  const std::string earlier_line = StoredLine(ContentDigest(earlier), 77);
  // The cut line loses its line end too, so an entry simply appended would run into it and be lost
  // with it. The cut at 40 characters keeps "stored " and 33 characters of the digest. The long
  // line has 4 << 20, that is 4194304, digits.
  const struct {
    const char* name;
    std::string damage;
    const char* reason;  // in the journal line
  } cases[] = {
      {"cut off", StoredLine(ContentDigest("cut"), 5).substr(0, 40), "cut off at its end"},
      {"garbage", "\x01\xFFgarbage\tof no use\n", "not an entry"},
      {"a line of megabytes", std::string(4 << 20, '7') + "\n", "longer than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM halvex_client_state_change; DELETE FROM halvex_trn_confirm; "
        "DELETE FROM halvex_web_dr_request");
    TempDir record;
    const std::string record_file = record.path() + "/" + kRecordFile;
    WriteFileBytes(record_file, earlier_line + c.damage);
    // The case name serves as the transaction guid, so every case has a document with a digest of
    // its own.
    const std::string document = Document(ClientItem(7) + TrnGroup({c.name}));
    // The child's journal lives in its own memory and is gone after _exit, so its lines go through
    // a file. That file lies beside the record folder, not in it.
    const std::string child_journal = record.path() + "-journal";
    EXPECT_EQ(RunForked([&] {
                class DyingDatabase : public SessionIntakeDatabase {
                 public:
                  using SessionIntakeDatabase::SessionIntakeDatabase;
                  // The real commit is sent first and the process ends before control returns to
                  // RequestData. Whatever the record needs to know about this document must
                  // therefore have been written before the commit.
                  void Commit() override {
                    SessionIntakeDatabase::Commit();
                    _exit(9);
                  }
                };
                class DyingObject : public TestIntakeObject {
                 public:
                  using TestIntakeObject::TestIntakeObject;
                  IntakeDatabase& database() override { return dying_; }
                  DyingDatabase dying_{session_, shema_};
                } dying(cluster_, dir_.path() + "/");
                dying.stored_documents_folder_ = record.path() + "/";
                dying.on_line_ = [&](const std::string& line) {
                  AppendToFile(child_journal, line + "\n");
                };
                // Reached only if Commit was never called. The status would then be a result code
                // instead of the 9 expected below.
                return static_cast<int>(RequestData(dying, Bytes(document)));
              }),
              9);
    ASSERT_EQ(Stored(), "7/" + std::string(c.name) + "/");

    object_.stored_documents_folder_ = record.path() + "/";
    object_.journal_.clear();
    EXPECT_EQ(Call(document), rdrOk);
    EXPECT_EQ(Call(earlier), rdrOk);
    EXPECT_EQ(Stored(), "7/" + std::string(c.name) + "/");
    EXPECT_TRUE(JournalHas(StoredBeforeLine(document)))
        << ::testing::PrintToString(object_.journal_);
    EXPECT_TRUE(JournalHas(StoredBeforeLine(earlier)));
    // Either process may be the one that reports the damage, so the lines of both journals are
    // collected, and together they must hold exactly one.
    std::vector<std::string> lines = JournalStartingWith("Error. The record \"" + record_file);
    std::istringstream child(fs::exists(child_journal) ? ReadFileBytes(child_journal) : "");
    for (std::string line; std::getline(child, line);) {
      if (line.rfind("Error. The record \"" + record_file, 0) == 0) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(object_.journal_);
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    EXPECT_EQ(ReadFileBytes(record_file).find(c.damage), std::string::npos);
  }
}

// The server dies between the steps of storing a document: when it has sent the commit, or
// before. Whatever the database made of it, the document handed over again ends stored once.
TEST_F(RequestDataTest, ServerKilledAroundTheCommitStoresTheDocumentOnce) {
  class DyingDatabase : public SessionIntakeDatabase {
   public:
    DyingDatabase(platform::db::Session& session, const std::string& shema, bool commit_first)
        : SessionIntakeDatabase(session, shema), commit_first_(commit_first) {}
    // Status 9 is reached with either setting, so it tells the parent that the document got as far
    // as Commit, but not whether the commit was sent.
    void Commit() override {
      if (commit_first_) SessionIntakeDatabase::Commit();
      _exit(9);  // as a kill would: no unwinding, nothing more written
    }

   private:
    bool commit_first_;
  };
  class DyingObject : public TestIntakeObject {
   public:
    DyingObject(const PostgresCluster& cluster, const std::string& prefix, bool commit_first)
        : TestIntakeObject(cluster, prefix), dying_(session_, shema_, commit_first) {}
    IntakeDatabase& database() override { return dying_; }
    DyingDatabase dying_;
  };
  const struct {
    const char* name;
    bool commit_first;
  } cases[] = {{"after sending the commit", true}, {"before the commit", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM halvex_client_state_change; DELETE FROM halvex_trn_confirm; "
        "DELETE FROM halvex_web_dr_request");
    TempDir record;
    const std::string document =
        Document(ClientItem(7) + TrnGroup({c.name}) + "<DRReqs>" + DrItem(1) + "</DRReqs>");
    EXPECT_EQ(RunForked([&] {
                DyingObject dying(cluster_, dir_.path() + "/", c.commit_first);
                dying.stored_documents_folder_ = record.path() + "/";
                return static_cast<int>(RequestData(dying, Bytes(document)));
              }),
              9);
    // Confirms the starting point for the second call: the rows are there if the commit went out,
    // and otherwise the database has rolled the open transaction back.
    EXPECT_EQ(Stored(), c.commit_first ? "7/" + std::string(c.name) + "/1" : "//");

    object_.stored_documents_folder_ = record.path() + "/";
    object_.journal_.clear();
    // Both cases answer rdrOk and end with the same rows. They differ in the way there: a sent
    // commit must be recognised, while an entry whose commit never went out must not pass for a
    // stored document.
    EXPECT_EQ(Call(document), rdrOk) << ::testing::PrintToString(object_.journal_);
    EXPECT_EQ(Stored(), "7/" + std::string(c.name) + "/1");
    EXPECT_EQ(JournalHas("The document was stored before (SHA-256 " + ContentDigest(document) +
                         "): nothing of it is stored again."),
              c.commit_first);
  }
}

// The database restarts while a document is stored: not a fault of the document. It is
// answered as no database connection, nothing of it stays, and handed over again it is stored
// whole.
TEST_F(RequestDataTest, DatabaseRestartDuringTheDocumentGivesOneAndStoresItLaterOnce) {
  std::string requests;
  for (int id = 1; id <= 3; ++id) requests += DrItem(id);
  const std::string document =
      Document(ClientItem(7) + TrnGroup({"G-1", "G-2"}) + "<DRReqs>" + requests + "</DRReqs>");
  // Starts the server again if the test is left early, for instance by a failed ASSERT, so that
  // later tests do not meet a stopped one. The flag is reset after the regular restart to avoid a
  // second.
  struct Restart {
    const PostgresCluster& cluster;
    bool stopped = false;
    ~Restart() {
      if (stopped) cluster.RestartServer();
    }
  } restart{cluster_};
  // The client state and the transactions are stored; the server stops before the requests.
  object_.on_line_ = [&](const std::string& line) {
    // This line is journalled when the client state and the transactions have been sent but no
    // request has, so the server stops in the middle of the open transaction.
    if (line == "DR requests count=3" && !restart.stopped) {
      cluster_.StopServer();
      restart.stopped = true;
    }
  };
  EXPECT_EQ(Call(document), rdrConnectError);
  ASSERT_TRUE(restart.stopped);
  cluster_.RestartServer();
  restart.stopped = false;
  // The second call journals the same count line, and with the flag reset the hook would stop the
  // server again.
  object_.on_line_ = nullptr;
  // 57P01 is the PostgreSQL code for a connection ended by an administrator's shutdown. The error
  // keeps its usual form in the journal, while the result becomes rdrConnectError.
  const std::vector<std::string> errors = JournalStartingWith("ERROR on parse XML-datas: 57P01: ");
  EXPECT_EQ(errors.size(), 1u) << ::testing::PrintToString(object_.journal_);
  EXPECT_EQ(object_.journal_.back(),
            "The database connection was lost during the document: it is answered as no "
            "database connection, to be handed over again.");
  EXPECT_EQ(Stored(), "//");

  object_.journal_.clear();
  EXPECT_EQ(Call(document), rdrOk) << ::testing::PrintToString(object_.journal_);
  EXPECT_EQ(Stored(), "7/G-1;G-2/1;2;3");
}

TEST_F(RequestDataTest, UnexpectedErrorIsNoSuccess) {
  class ThrowingObject : public TestIntakeObject {
   public:
    using TestIntakeObject::TestIntakeObject;
    // An int is not derived from std::exception, so only a handler for everything can catch it. It
    // must not leave RequestData, nor be answered as rdrOk.
    void Connect() override { throw 42; }
  } object(cluster_, dir_.path() + "/");
  EXPECT_EQ(Call(object, Document("<DRReqs/>")), rdrParseError);
  EXPECT_EQ(object.journal_.back(), "ERROR on RequestData (unknown error)");
}

TEST_F(RequestDataTest, CallsRunOneAtATime) {
  // Guards lines, which both calls append to from their own threads while the main thread polls
  // it.
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> lines;
  TestIntakeObject first(cluster_, dir_.path() + "/");
  TestIntakeObject second(cluster_, dir_.path() + "/");
  first.on_line_ = [&](const std::string& line) {
    {
      // The lock ends with the inner block, before the sleep. Held any longer, it would keep the
      // second call from journalling and hide an overlap that the test is meant to find.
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
  // Waits for the first journal line of the first call, so that the second thread starts only when
  // the first call is surely under way.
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
  // Counts the changes of owner between neighbouring lines. One call after the other, as in 1 1 2
  // 2, gives one change; an overlap such as 1 2 1 2 gives three.
  for (size_t i = 1; i < lines.size(); ++i) switches += lines[i].first != lines[i - 1].first;
  EXPECT_EQ(switches, 1u);
  EXPECT_EQ(lines.front().first, 1);
  EXPECT_EQ(Stored(), "//1;2");
}

}  // namespace
}  // namespace halvex::testing
