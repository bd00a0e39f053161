// The SMTP gateway against a real SMTP server on loopback (tests/fixtures/smtp_server.py).
// Settings are written as designated initializers that name only what a case changes.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include "export_service/mail/smtp_gateway.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "export_service/mail/letter.h"
#include "tests/fixtures/smtp_server.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex {
namespace {

using testing::ReceivedMail;
using testing::SmtpServer;
using testing::SmtpServerOptions;
using testing::TempDir;

// Runs the gateway end to end and compares two views of the same run: what the server received and
// what the callbacks reported. Except for the test with a throwing log callback, a test builds its
// gateway with MakeGateway, which attaches a Recorder, queues its letters and passes the gateway
// to Recorder::Run. Run takes ownership and blocks until the gateway has ended, so letters and
// settings must be in place before it. The callbacks fill the Recorder from the gateway's thread,
// and its lists are meant to be read only after Run has returned.
constexpr char kUser[] = "mervo-export";
constexpr char kPassword[] = "S3cret-Pa55w0rd";
constexpr char kSender[] = "export@ops.test";
constexpr char kRecipient[] = "web@bank.test";
constexpr char kMarker[] = "HALVEX-MERVO-OUT";

// Packs three bytes into 24 bits and emits four characters of six bits each, with "=" for the
// places that have no byte behind them. "PK" (0x50 0x4B) gives v = 0x504B00, the indexes 20, 4 and
// 44, and so "UEs=".
std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The casts to uint8_t keep a byte above 0x7F from being sign-extended, which would set the
    // higher bits of v and spoil the other characters.
    uint32_t v = uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= uint8_t(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= uint8_t(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// The padding goes so that a search for the result also finds the text where it was written
// without "=".
std::string Unpadded(std::string text) {
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

// Repeatable, not truly random: the same size and seed give the same bytes, so a failing test
// fails again with the same data. The state wraps modulo 2^32, and bits 16 to 23 become the byte,
// because the lowest bits of such a generator repeat after a short period. Seed 7 gives the state
// 3429651764, which shifted by 16 is 0xCC6C, so the first byte is 0x6C.
std::string RandomBytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  unsigned state = seed;
  for (auto& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<char>(state >> 16);
  }
  return bytes;
}

// A gateway's own lines start with its thread's id and a blank; the letters' reports do not.
std::string WithoutThreadId(const std::string& text) {
  // "12 > QUIT" has its first non-digit at 2, a blank, and becomes "> QUIT". A text without
  // leading digits, of digits only, or with something other than a blank after them is returned
  // whole. The npos check must come before text[digits], which would otherwise read out of range.
  size_t digits = text.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string::npos || text[digits] != ' ') return text;
  return text.substr(digits + 1);
}

// What a gateway did, in the order it happened. Entries: "log:" + line (without the thread
// id), "failed:" + subject or "none", "sent:" + subject. The gateway's own log lines must
// start with its thread id; the letters' reports must not.
// The number of threads of this process.
std::ptrdiff_t ThreadCount() {
  // Linux keeps one directory per thread here, and the iterator skips "." and "..", so the number
  // of entries is the number of threads.
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return std::distance(std::filesystem::begin(tasks), std::filesystem::end(tasks));
}

// Collects the callbacks of one gateway. The log, failure and sent callbacks hold a plain pointer
// to this object, so it must stay alive until the gateway's thread has made its last call. The
// mutex covers the writing side and the start flag; the readers take no lock and rely on Run
// having finished.
class Recorder {
 public:
  // Has to be called before the gateway starts, and before letters get attachments, since a
  // missing file is logged at that moment.
  void Attach(TSmtpGateway& gateway) {
    gateway.SetOnLog([this](const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      // Before the start, a letter reports a missing attachment on the creator's thread.
      if (started_) threads_.push_back(std::this_thread::get_id());
      // Both forms are kept: the raw line for the checks on thread ids and secrets, the trimmed
      // one for comparison, since a thread id differs from run to run.
      raw_log_.push_back(text);
      events_.push_back("log:" + WithoutThreadId(text));
    });
    gateway.SetOnFailed([this](const TLetter* letter, SmtpFailure failure) {
      // A null letter means that the connection failed and not a single letter, which gives
      // "failed:none", or "failed:none (login)" for a refused login. The subject and the code are
      // copied here, within the callback, so no pointer to a letter is kept. Codes are stored only
      // for letters, so failed_codes_ can be shorter than the list of failures.
      std::lock_guard<std::mutex> lock(mutex_);
      threads_.push_back(std::this_thread::get_id());
      events_.push_back("failed:" + (letter ? letter->Subject() : std::string("none")) +
                        (failure == SmtpFailure::kLogin ? " (login)" : ""));
      if (letter) failed_codes_.push_back(letter->ErrorCode());
    });
    gateway.SetOnSent([this](const TLetter& letter) {
      std::lock_guard<std::mutex> lock(mutex_);
      threads_.push_back(std::this_thread::get_id());
      events_.push_back("sent:" + letter.Subject());
    });
    // The promise lives as long as the last of its users, here or on the ending thread.
    gateway.SetOnEnded([ended = ended_] { ended->set_value(); });
  }

  // Starts the gateway and waits until it has ended and freed itself, and its thread is gone
  // (so that the thread's TLS library state is released before the test ends).
  void Run(std::unique_ptr<TSmtpGateway> gateway) {
    // A promise gives out its future only once and a second call throws, so a Recorder serves a
    // single Run.
    auto ended = ended_->get_future();
    {
      // The log callback reads the flag on the gateway's thread under the same mutex.
      std::lock_guard<std::mutex> lock(mutex_);
      started_ = true;
    }
    // Must be counted before Resume, or the gateway's own thread would be part of the number that
    // the loop below waits to get back to.
    const auto threads_before = ThreadCount();
    TSmtpGateway::Resume(std::move(gateway));
    // A failed ASSERT leaves only this function: the calling test goes on with whatever was
    // recorded so far.
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The end is signalled from the thread while it still runs, so its exit is awaited separately.
    // The loop polls up to 5000 times with a pause of 1 ms, at least five seconds in all, and then
    // goes on without reporting a failure.
    for (int i = 0; i < 5000 && ThreadCount() > threads_before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Comparing with the first id is enough to show that all are equal. With no callbacks the loop
    // does not run, so front() is never called on an empty list.
    for (const auto& id : threads_) {
      EXPECT_EQ(id, threads_.front()) << "every callback runs on the gateway's thread";
      EXPECT_NE(id, std::this_thread::get_id());
    }
  }

  // Outcome events and letter reports, without the SMTP dialogue.
  std::vector<std::string> Outcomes() const {
    // rfind with position 0 is a "starts with" test. "log:> EHLO" and "log:< 221" are dropped,
    // while "log:ErrorCode = 7" and "log:Warning: TLS disabled" stay, as do all "failed:" and
    // "sent:" entries.
    std::vector<std::string> out;
    for (const auto& e : events_) {
      if (e.rfind("log:> ", 0) == 0 || e.rfind("log:< ", 0) == 0) continue;
      out.push_back(e);
    }
    return out;
  }
  // Returns a reference to the live list without locking, as the two other accessors below do, so
  // it must not be read while the gateway runs.
  const std::vector<std::string>& events() const { return events_; }
  // Everything that happened, for failure messages.
  std::string Dump() const {
    std::string out = "\n";
    for (const auto& e : events_) out += "  " + e + "\n";
    return out;
  }
  const std::vector<std::string>& raw_log() const { return raw_log_; }
  const std::vector<int>& failed_codes() const { return failed_codes_; }

  // Compares the whole line after the thread id is removed; "> QUIT" does not match a line with
  // more text behind it.
  bool Logged(const std::string& line) const {
    for (const auto& e : events_) {
      if (e == "log:" + line) return true;
    }
    return false;
  }
  size_t CountEvents(const std::string& prefix) const {
    size_t n = 0;
    // The comparison yields 0 or 1, which is added to the count. Only entries that begin with the
    // prefix count, not those that hold it further on.
    for (const auto& e : events_) n += e.rfind(prefix, 0) == 0;
    return n;
  }
  // Takes the prefix as it stands in the log without the thread id: "> EHLO" is looked up as
  // "log:> EHLO".
  size_t CountLogStartingWith(const std::string& prefix) const {
    return CountEvents("log:" + prefix);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::string> raw_log_;
  std::vector<std::thread::id> threads_;
  std::vector<int> failed_codes_;
  std::shared_ptr<std::promise<void>> ended_ = std::make_shared<std::promise<void>>();
  bool started_ = false;
};

// The order of the fields matters: designated initializers must name them in the order of
// declaration, so moving a field breaks the tests that set it together with its neighbours.
struct GatewaySettings {
  int port = 0;
  std::string host = "127.0.0.1";
  // Text, so that a test can pass ports that an int cannot express, such as "25x".
  std::optional<std::string> port_text;  // overrides port when set
  std::uint8_t auth = TSmtpGateway::kAuthNone;
  std::string user;
  std::string password;
  bool tls = false;
  bool starttls = false;
  std::string ca_file;
};

std::unique_ptr<TSmtpGateway> MakeGateway(const GatewaySettings& s, Recorder& recorder) {
  auto gateway = std::make_unique<TSmtpGateway>();
  // Comes first, so that whatever the gateway reports from here on is recorded.
  recorder.Attach(*gateway);
  gateway->SetHost(s.host);
  gateway->SetPort(s.port_text ? *s.port_text : std::to_string(s.port));
  gateway->SetUserName(s.user);
  gateway->SetPassword(s.password);
  gateway->SetAuthType(s.auth);
  gateway->SetUseTls(s.tls);
  gateway->SetRequireStartTls(s.starttls);
  gateway->SetCaFile(s.ca_file);
  return gateway;
}

// A package letter as the export run builds it: the marker as subject, one empty line.
TLetter& AddPackageLetter(TSmtpGateway& gateway, const std::string& subject,
                          const std::string& attachment, const std::string& to = kRecipient) {
  auto letter = std::make_unique<TLetterPackage>();
  // Keeps what follows the last slash: "/nonexistent.zip" gives "nonexistent.zip". Without a slash
  // find_last_of returns npos, and npos + 1 wraps to 0, so the whole text is taken. No attachment
  // therefore means an empty package name, which shows as two blanks in a row in the expected
  // reports.
  letter->SetPackageName(attachment.substr(attachment.find_last_of('/') + 1));
  letter->SetTo(to);
  letter->SetFrom(kSender);
  letter->SetFromName(kSender);
  letter->SetSubject(subject);
  letter->SetBody({""});
  // The letter now belongs to the gateway and the local pointer is null, so the attachment has to
  // go through the returned reference. That reference must not be used once the gateway has been
  // handed to Run.
  TLetter& queued = gateway.AddLetter(std::move(letter));
  if (!attachment.empty()) queued.AddAttachment(attachment);
  return queued;
}

// Searches the raw lines for the user name and the password in clear, for the base64 of each as
// LOGIN sends them, and for the joint base64 of PLAIN. The encoded forms are compared without
// padding: the PLAIN text has 1 + 12 + 1 + 15 = 29 bytes and would end in one "=". Its leading
// zero byte is built with std::string(1, '\0'), because a literal "\0" would convert to an empty
// string.
void ExpectNoSecretInLog(const Recorder& recorder) {
  const std::string secrets[] = {
      kUser,
      kPassword,
      Unpadded(Base64(kUser)),
      Unpadded(Base64(kPassword)),
      Unpadded(Base64(std::string(1, '\0') + kUser + '\0' + kPassword)),
  };
  for (const auto& line : recorder.raw_log()) {
    for (const auto& secret : secrets) {
      EXPECT_EQ(line.find(secret), std::string::npos) << "secret in log line: " << line;
    }
  }
}

// Brings together what is hard to carry by mail: Cyrillic in the recipient's name, the subject,
// the body and a file name, quotes in that file name, and binary content.
TEST(SmtpGatewayDelivery, LetterWithAttachmentArrivesIntact) {
  SmtpServer server;
  TempDir dir;
  const std::string package = dir.File("HalvexMervoClientList_150001_20120614034648123_1.zip");
  const std::string bytes = RandomBytes(200000, 7);
  testing::WriteFileBytes(package, bytes);
  const std::string named = dir.File("Пакет \"1\".xml");
  // In SMTP a line with a single dot ends the message and a leading dot is doubled on the way, so
  // this content would arrive cut or changed if its lines were sent as they are.
  testing::WriteFileBytes(named, "<?xml version=\"1.0\"?>\r\n.\r\n.. dots\r\n");

  Recorder recorder;
  auto gateway = MakeGateway({.port = server.port()}, recorder);
  auto letter = std::make_unique<TLetter>();
  // The recipient is given as a name with the address in angle brackets. The server must see only
  // the bare address in its envelope, while the report quotes the whole text.
  letter->SetTo(std::string("Веб-сторона <") + kRecipient + ">");
  letter->SetFrom(kSender);
  letter->SetFromName(kSender);
  letter->SetSubject("Пакет " + std::string(kMarker));
  letter->SetBody({"Строка в windows-1251", "", "second line = plain"});
  TLetter& queued = gateway->AddLetter(std::move(letter));
  queued.AddAttachment(package);
  queued.AddAttachment(named);
  recorder.Run(std::move(gateway));

  auto mails = server.Messages();
  // Stops the test when the count is wrong, since mails[0] would be read out of range.
  ASSERT_EQ(mails.size(), 1u) << server.ServerLog();
  const ReceivedMail& mail = mails[0];
  EXPECT_EQ(mail.defects, "");
  EXPECT_EQ(mail.mail_from, kSender);
  EXPECT_EQ(mail.rcpt_to, std::vector<std::string>{kRecipient});
  EXPECT_EQ(mail.subject, "Пакет " + std::string(kMarker));
  EXPECT_EQ(mail.charset, "windows-1251");
  EXPECT_EQ(mail.body, "Строка в windows-1251\n\nsecond line = plain\n");
  ASSERT_EQ(mail.attachments.size(), 2u);
  ASSERT_EQ(mail.attachments.count("HalvexMervoClientList_150001_20120614034648123_1.zip"), 1u);
  // Compared inside EXPECT_TRUE so that a mismatch does not print 200000 bytes.
  EXPECT_TRUE(mail.attachments.at("HalvexMervoClientList_150001_20120614034648123_1.zip") == bytes)
      << "attachment bytes differ";
  EXPECT_EQ(mail.attachments.at("Пакет \"1\".xml"), "<?xml version=\"1.0\"?>\r\n.\r\n.. dots\r\n");
  // The raw message is 7-bit: everything outside ASCII is encoded.
  for (unsigned char c : mail.raw) ASSERT_LT(c, 0x80);

  EXPECT_EQ(
      recorder.Outcomes(),
      (std::vector<std::string>{"log:The message has been sent to \"Веб-сторона <web@bank.test>\".",
                                "sent:Пакет HALVEX-MERVO-OUT"}));
  EXPECT_TRUE(recorder.Logged("> QUIT"));
  EXPECT_EQ(recorder.CountLogStartingWith("< 221"), 1u);
  // The dialogue lines carry the gateway thread's id; the letter's report does not.
  for (const auto& line : recorder.raw_log()) {
    // The letter's own report is skipped; for every other line, removing the thread id must change
    // the text, which proves that the id was there.
    if (line.rfind("The message has been sent", 0) == 0) continue;
    EXPECT_NE(WithoutThreadId(line), line);
  }
}

// The same route with a TLetterPackage, whose report names the package and the address instead of
// the general sentence of a plain letter. The body of one empty line arrives as a single line
// break.
TEST(SmtpGatewayDelivery, PackageLetterAsTheExportSendsIt) {
  SmtpServer server;
  TempDir dir;
  const std::string package = dir.File("HalvexMervoClientList_15_1.zip");
  testing::WriteFileBytes(package, "PK\x03\x04 package");

  Recorder recorder;
  auto gateway = MakeGateway({.port = server.port()}, recorder);
  AddPackageLetter(*gateway, kMarker, package);
  recorder.Run(std::move(gateway));

  auto mails = server.Messages();
  ASSERT_EQ(mails.size(), 1u) << server.ServerLog();
  EXPECT_EQ(mails[0].subject, kMarker);
  EXPECT_EQ(mails[0].body, "\n");
  EXPECT_EQ(mails[0].attachments.at("HalvexMervoClientList_15_1.zip"), "PK\x03\x04 package");
  EXPECT_EQ(recorder.Outcomes(),
            (std::vector<std::string>{"log:HalvexMervoClientList_15_1.zip package has been "
                                      "successfully sent to the address web@bank.test",
                                      std::string("sent:") + kMarker}));
}

// A full line of 57 bytes becomes 76 base64 characters, and a chunk is 57 * 256 = 14592 bytes. The
// sizes hit the empty file, one byte below, at and above a full line, a full chunk and one byte
// more. The last, 300001, is 20 chunks and a rest of 8161 bytes.
TEST(SmtpGatewayDelivery, LettersGoInOrderOverOneConnection) {
  SmtpServer server;
  TempDir dir;
  // Sizes around the base64 line (57 bytes) and the reading chunk (57 * 256 bytes).
  const size_t sizes[] = {0, 1, 56, 57, 58, 57 * 256, 57 * 256 + 1, 300001};
  std::vector<std::string> contents;
  Recorder recorder;
  auto gateway = MakeGateway({.port = server.port()}, recorder);
  for (size_t i = 0; i < std::size(sizes); ++i) {
    // Another seed for each file, so that files of similar size still differ in content and a
    // mix-up between letters is noticed.
    contents.push_back(RandomBytes(sizes[i], static_cast<unsigned>(i + 1)));
    const std::string file = dir.File("part" + std::to_string(i) + ".zip");
    testing::WriteFileBytes(file, contents.back());
    AddPackageLetter(*gateway, "letter " + std::to_string(i), file);
  }
  recorder.Run(std::move(gateway));

  auto mails = server.Messages();
  ASSERT_EQ(mails.size(), std::size(sizes)) << server.ServerLog();
  std::vector<std::string> expected;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    SCOPED_TRACE(sizes[i]);
    EXPECT_EQ(mails[i].subject, "letter " + std::to_string(i));
    EXPECT_EQ(mails[i].defects, "");
    EXPECT_EQ(mails[i].peer, mails[0].peer) << "a second connection was opened";
    ASSERT_EQ(mails[i].attachments.count("part" + std::to_string(i) + ".zip"), 1u);
    EXPECT_TRUE(mails[i].attachments.at("part" + std::to_string(i) + ".zip") == contents[i]);
    // The report of a letter comes before its "sent:" event, and both come before anything of the
    // next letter; comparing the whole list checks this order too.
    expected.push_back("log:part" + std::to_string(i) +
                       ".zip package has been successfully sent to the address web@bank.test");
    expected.push_back("sent:letter " + std::to_string(i));
  }
  EXPECT_EQ(recorder.Outcomes(), expected);
  EXPECT_EQ(recorder.CountLogStartingWith("> EHLO"), 1u);
  EXPECT_EQ(recorder.CountLogStartingWith("> QUIT"), 1u);
}

// With no letters the gateway still opens a session and closes it with QUIT, and still signals its
// end, without which Run would time out. An empty Outcomes means no failure, no sent letter and no
// log line besides the dialogue.
TEST(SmtpGatewayDelivery, EmptyQueueConnectsAndQuitsWithoutCallbacks) {
  SmtpServer server;
  Recorder recorder;
  recorder.Run(MakeGateway({.port = server.port()}, recorder));
  EXPECT_TRUE(recorder.Outcomes().empty());
  EXPECT_EQ(recorder.CountLogStartingWith("> EHLO"), 1u);
  EXPECT_TRUE(recorder.Logged("> QUIT"));
  EXPECT_TRUE(server.Messages().empty());
}

// The file is never written, so its absence is noticed while the letter is being put together, and
// the report stands first, before the gateway starts. A file that disappears only after it was
// attached makes the letter fail instead, as a test further down shows.
TEST(SmtpGatewayDelivery, MissingAttachmentIsReportedAndTheLetterGoesWithoutIt) {
  SmtpServer server;
  TempDir dir;
  Recorder recorder;
  auto gateway = MakeGateway({.port = server.port()}, recorder);
  AddPackageLetter(*gateway, kMarker, dir.File("gone.zip"));
  recorder.Run(std::move(gateway));

  auto mails = server.Messages();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_TRUE(mails[0].attachments.empty());
  EXPECT_EQ(recorder.Outcomes(),
            (std::vector<std::string>{
                "log:File " + dir.File("gone.zip") + " does not exist",
                "log:gone.zip package has been successfully sent to the address web@bank.test",
                std::string("sent:") + kMarker}));
}

// Works without a Recorder, since the log callback itself has to throw. It is provoked on both
// sides: on this thread by the missing attachment, before the start, and on the gateway's thread
// by its log lines. An exception that escaped from the latter would end the whole process.
TEST(SmtpGatewayDelivery, ThrowingLogCallbackDoesNotStopTheMail) {
  SmtpServer server;
  auto ended = std::make_shared<std::promise<void>>();
  std::vector<std::string> sent;
  auto gateway = std::make_unique<TSmtpGateway>();
  gateway->SetOnLog([](const std::string&) { throw std::runtime_error("journal is full"); });
  // The callback writes to a local of the test from the gateway's thread. Reading it below is in
  // order only because the wait for the end comes first.
  gateway->SetOnSent([&](const TLetter& letter) { sent.push_back(letter.Subject()); });
  gateway->SetOnEnded([ended] { ended->set_value(); });
  gateway->SetHost("127.0.0.1");
  gateway->SetPort(std::to_string(server.port()));
  AddPackageLetter(*gateway, kMarker, "/nonexistent.zip");
  auto done = ended->get_future();
  TSmtpGateway::Resume(std::move(gateway));
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(sent, std::vector<std::string>{kMarker});
  EXPECT_EQ(server.Messages().size(), 1u);
}

// The name serves twice: as the trace of a failing case and, in the login test, as the mechanism
// expected after "> AUTH ".
struct AuthCase {
  const char* name;
  std::uint8_t auth;
};

TEST(SmtpGatewayAuthentication, LoginsAndNeverLogsTheAccount) {
  const AuthCase cases[] = {{"LOGIN", TSmtpGateway::kAuthLogin},
                            {"PLAIN", TSmtpGateway::kAuthPlain}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpServer server({.user = kUser, .password = kPassword});
    Recorder recorder;
    auto gateway = MakeGateway(
        {.port = server.port(), .auth = c.auth, .user = kUser, .password = kPassword}, recorder);
    AddPackageLetter(*gateway, "first", "");
    AddPackageLetter(*gateway, "second", "");
    recorder.Run(std::move(gateway));

    auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 2u) << server.ServerLog();
    EXPECT_EQ(mails[0].login, kUser);
    // The same peer for both letters means one connection, so the counts below expect a single
    // AUTH and a single 235 for two letters.
    EXPECT_EQ(mails[1].peer, mails[0].peer);
    EXPECT_EQ(recorder.CountLogStartingWith(std::string("> AUTH ") + c.name), 1u);
    EXPECT_EQ(recorder.CountLogStartingWith("< 235"), 1u);
    EXPECT_EQ(recorder.CountEvents("failed:"), 0u);
    ExpectNoSecretInLog(recorder);
  }
}

// A refused login concerns the connection, so the failure comes with no letter, although one is
// queued, and is marked as a login failure. The log line holds the code followed by a text that
// itself begins with 535.
TEST(SmtpGatewayAuthentication, WrongPasswordFailsTheConnection) {
  const AuthCase cases[] = {{"LOGIN", TSmtpGateway::kAuthLogin},
                            {"PLAIN", TSmtpGateway::kAuthPlain}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpServer server({.user = kUser, .password = "another"});
    Recorder recorder;
    auto gateway = MakeGateway(
        {.port = server.port(), .auth = c.auth, .user = kUser, .password = kPassword}, recorder);
    AddPackageLetter(*gateway, kMarker, "");
    recorder.Run(std::move(gateway));

    EXPECT_TRUE(server.Messages().empty());
    auto outcomes = recorder.Outcomes();
    ASSERT_EQ(outcomes.size(), 2u) << recorder.Dump();
    EXPECT_EQ(outcomes[0].rfind("log:ErrorCode = 535 535", 0), 0u) << outcomes[0];
    EXPECT_EQ(outcomes[1], "failed:none (login)");
    ExpectNoSecretInLog(recorder);
  }
}

// Here no login is tried, and the server turns down the mail itself with 530. The failure
// therefore belongs to the letter and carries its subject and code, unlike the refused login
// above.
TEST(SmtpGatewayAuthentication, WithoutAuthenticationAgainstAServerThatRequiresIt) {
  SmtpServer server({.user = kUser, .password = kPassword});
  Recorder recorder;
  auto gateway = MakeGateway({.port = server.port()}, recorder);
  AddPackageLetter(*gateway, kMarker, "");
  recorder.Run(std::move(gateway));
  EXPECT_TRUE(server.Messages().empty());
  auto outcomes = recorder.Outcomes();
  ASSERT_EQ(outcomes.size(), 2u) << recorder.Dump();
  EXPECT_EQ(outcomes[0].rfind("log:Error: 530", 0), 0u) << outcomes[0];
  EXPECT_EQ(outcomes[1], std::string("failed:") + kMarker);
  EXPECT_EQ(recorder.failed_codes(), std::vector<int>{530});
}

// The server's own certificate is handed over as the CA file; without it the connection is
// refused, as the next test shows.
TEST(SmtpGatewayTls, ImplicitTlsWithATrustedCertificate) {
  SmtpServer server({.user = kUser, .password = kPassword, .implicit_tls = true});
  Recorder recorder;
  auto gateway = MakeGateway({.port = server.port(),
                              .host = "localhost",
                              .auth = TSmtpGateway::kAuthLogin,
                              .user = kUser,
                              .password = kPassword,
                              .tls = true,
                              .ca_file = server.certificate_file()},
                             recorder);
  AddPackageLetter(*gateway, kMarker, "");
  recorder.Run(std::move(gateway));
  auto mails = server.Messages();
  ASSERT_EQ(mails.size(), 1u) << server.ServerLog();
  EXPECT_EQ(mails[0].login, kUser);
  EXPECT_EQ(recorder.CountEvents("sent:"), 1u) << recorder.Dump();
  ExpectNoSecretInLog(recorder);
}

TEST(SmtpGatewayTls, UntrustedCertificateIsRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    const char* certificate_name;
    bool use_server_certificate;
  };
  const Case cases[] = {
      {"self-signed certificate, system roots", "", false},
      {"trusted certificate for another name", "mail.elsewhere.test", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpServer server({.user = kUser,
                       .password = kPassword,
                       .implicit_tls = true,
                       .certificate_name = c.certificate_name});
    Recorder recorder;
    auto gateway =
        MakeGateway({.port = server.port(),
                     .host = "127.0.0.1",
                     .auth = TSmtpGateway::kAuthLogin,
                     .user = kUser,
                     .password = kPassword,
                     .tls = true,
                     .ca_file = c.use_server_certificate ? server.certificate_file() : ""},
                    recorder);
    AddPackageLetter(*gateway, kMarker, "");
    recorder.Run(std::move(gateway));
    EXPECT_TRUE(server.Messages().empty());
    auto outcomes = recorder.Outcomes();
    ASSERT_EQ(outcomes.size(), 2u) << recorder.Dump();
    EXPECT_EQ(outcomes[0].rfind("log:ErrorCode = 60 ", 0), 0u) << outcomes[0];
    EXPECT_EQ(outcomes[1], "failed:none");
    // Not even a greeting may be logged as sent: the refusal has to come before the first SMTP
    // command, and so before the account could go out.
    EXPECT_EQ(recorder.CountLogStartingWith("> "), 0u) << "a command went out";
  }
}

// Unlike implicit TLS, this session begins in clear text and switches over by a command, which
// must therefore appear in the dialogue exactly once.
TEST(SmtpGatewayTls, RequiredStartTlsProtectsTheLogin) {
  SmtpServer server({.user = kUser, .password = kPassword, .starttls = true});
  Recorder recorder;
  auto gateway = MakeGateway({.port = server.port(),
                              .host = "localhost",
                              .auth = TSmtpGateway::kAuthPlain,
                              .user = kUser,
                              .password = kPassword,
                              .starttls = true,
                              .ca_file = server.certificate_file()},
                             recorder);
  AddPackageLetter(*gateway, kMarker, "");
  recorder.Run(std::move(gateway));
  ASSERT_EQ(server.Messages().size(), 1u) << server.ServerLog();
  EXPECT_EQ(recorder.CountLogStartingWith("> STARTTLS"), 1u);
  ExpectNoSecretInLog(recorder);
}

// The refusal of the first recipient must not end the session: the second letter still arrives.
// Each letter leaves two outcomes, its log line and its event, hence four.
TEST(SmtpGatewayFailures, RefusedRecipientFailsThatLetterOnly) {
  SmtpServer server;
  Recorder recorder;
  auto gateway = MakeGateway({.port = server.port()}, recorder);
  AddPackageLetter(*gateway, "first", "", "refused@bank.test");
  AddPackageLetter(*gateway, "second", "");
  recorder.Run(std::move(gateway));

  auto mails = server.Messages();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].subject, "second");
  auto outcomes = recorder.Outcomes();
  ASSERT_EQ(outcomes.size(), 4u) << recorder.Dump();
  // The two literals join into four blanks in a row where the package name would stand, as this
  // letter has no attachment. The match is exact, so the blanks count.
  EXPECT_EQ(outcomes[0],
            "log:Error: 550 5.1.1 Recipient refused: refused@bank.test. Not sent the package:  "
            "  to the address refused@bank.test");
  EXPECT_EQ(outcomes[1], "failed:first");
  EXPECT_EQ(outcomes[2], "log:  package has been successfully sent to the address web@bank.test");
  EXPECT_EQ(outcomes[3], "sent:second");
  EXPECT_EQ(recorder.failed_codes(), std::vector<int>{550}) << recorder.Dump();
}

// Four letters that must fail on their own and a good one behind them. Each gives a log line and
// an event, so letter k, counted from 0, has its line at 2k and its event at 2k + 1: the missing
// attachment (k = 3) is at 6 and the good letter ends at 9.
TEST(SmtpGatewayFailures, LettersThatCannotBeBuiltFailAloneWithAClearError) {
  SmtpServer server;
  Recorder recorder;
  auto gateway = MakeGateway({.port = server.port()}, recorder);
  AddPackageLetter(*gateway, "no recipient", "", "");
  // A line break in a subject would start a header of its own, here a hidden recipient. In the
  // address of the next letter it would start another SMTP command.
  AddPackageLetter(*gateway, "injected\r\nBcc: spy@evil.test", "");
  AddPackageLetter(*gateway, "bad address", "", "web@bank.test\r\nRCPT TO:<spy@evil.test>");
  // An attachment that is gone by the time the letter is sent.
  TempDir dir;
  testing::WriteFileBytes(dir.File("package.zip"), "PK");
  AddPackageLetter(*gateway, "attachment gone", dir.File("package.zip"));
  std::filesystem::remove(dir.File("package.zip"));
  AddPackageLetter(*gateway, "good", "");
  recorder.Run(std::move(gateway));

  auto mails = server.Messages();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].subject, "good");
  // Shows that the additional address from the bad letters has not slipped into the envelope of
  // the good one.
  EXPECT_EQ(mails[0].rcpt_to, std::vector<std::string>{kRecipient});
  auto outcomes = recorder.Outcomes();
  ASSERT_EQ(outcomes.size(), 10u) << recorder.Dump();
  EXPECT_EQ(outcomes[0].rfind("log:Error: The letter has no recipient.", 0), 0u) << outcomes[0];
  EXPECT_EQ(outcomes[1], "failed:no recipient");
  EXPECT_EQ(outcomes[2].rfind("log:Error: The subject of the letter holds a control", 0), 0u)
      << outcomes[2];
  EXPECT_EQ(outcomes[4].rfind("log:Error: Invalid address", 0), 0u) << outcomes[4];
  EXPECT_EQ(
      outcomes[6].rfind("log:Error: Cannot open the attachment " + dir.File("package.zip"), 0), 0u)
      << outcomes[6];
  EXPECT_EQ(outcomes[9], "sent:good");
  // These failures carry the code 0, in contrast to the 550 of a recipient refused by the server.
  EXPECT_EQ(recorder.failed_codes(), (std::vector<int>{0, 0, 0, 0}));
}

// Two letters are queued but only one failure is expected: a connection that cannot be made is
// reported once, without a letter, and not once per letter.
TEST(SmtpGatewayFailures, NothingListening) {
  Recorder recorder;
  testing::ClosedLoopbackPort closed;
  auto gateway = MakeGateway({.port = closed.port()}, recorder);
  AddPackageLetter(*gateway, kMarker, "");
  AddPackageLetter(*gateway, "second", "");
  recorder.Run(std::move(gateway));
  auto outcomes = recorder.Outcomes();
  ASSERT_EQ(outcomes.size(), 2u) << recorder.Dump();
  EXPECT_EQ(outcomes[0].rfind("log:ErrorCode = 7 ", 0), 0u) << outcomes[0];
  EXPECT_EQ(outcomes[1], "failed:none");
}

TEST(SmtpGatewayFailures, ServerThatNeverAnswersTimesOut) {
  SmtpServer server({.silent = true});
  Recorder recorder;
  auto gateway = MakeGateway({.port = server.port()}, recorder);
  // Has to be set before the start. One second stays well within the 60 seconds that Run waits for
  // the end.
  gateway->SetTimeoutSeconds(1);
  AddPackageLetter(*gateway, kMarker, "");
  recorder.Run(std::move(gateway));
  auto outcomes = recorder.Outcomes();
  ASSERT_EQ(outcomes.size(), 2u) << recorder.Dump();
  EXPECT_EQ(outcomes[0].rfind("log:ErrorCode = 28 ", 0), 0u) << outcomes[0];
  EXPECT_EQ(outcomes[1], "failed:none");
}

// No server is needed, as the settings themselves are turned down. The ports are zero, a number
// with a letter behind it and nothing at all; the server names are missing or hold characters such
// as "/", "?" and "@", which separate the parts of a URL. The log line is compared in full and
// carries no error code, and the failure names no letter.
TEST(SmtpGatewayFailures, UnusableServerSettingsFailTheConnection) {
  struct Case {
    const char* host;
    const char* port;
    const char* line;
  };
  const Case cases[] = {
      {"127.0.0.1", "0", "Invalid SMTP port: 0"},
      {"127.0.0.1", "25x", "Invalid SMTP port: 25x"},
      {"127.0.0.1", "", "Invalid SMTP port: "},
      {"", "25", "The SMTP server is not set"},
      {"mail.test/../x?", "25", "Invalid SMTP server name: mail.test/../x?"},
      {"user@mail.test", "25", "Invalid SMTP server name: user@mail.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Recorder recorder;
    auto gateway = MakeGateway({.host = c.host, .port_text = c.port}, recorder);
    AddPackageLetter(*gateway, kMarker, "");
    recorder.Run(std::move(gateway));
    EXPECT_EQ(recorder.Outcomes(),
              (std::vector<std::string>{std::string("log:") + c.line, "failed:none"}));
  }
}

// The queue stays empty, since the warning depends on the settings alone. It must be the first
// outcome, ahead of what becomes of the connection.
TEST(SmtpGatewayFailures, Port465WithoutTlsIsWarnedAboutBeforeConnecting) {
  Recorder recorder;
  auto gateway = MakeGateway({.host = "127.0.0.1", .port_text = "465"}, recorder);
  recorder.Run(std::move(gateway));
  auto outcomes = recorder.Outcomes();
  ASSERT_GE(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0], "log:Warning: TLS disabled");
  EXPECT_EQ(outcomes[1], "failed:none");
}

TEST(SmtpGatewayLog, DialogueCanBeLeftOutOfTheLog) {
  SmtpServer server;
  Recorder recorder;
  auto gateway = MakeGateway({.port = server.port()}, recorder);
  gateway->SetLogEnabled(false);
  AddPackageLetter(*gateway, kMarker, "");
  recorder.Run(std::move(gateway));
  // Outcomes drops the dialogue lines and events keeps them, so the two are equal only if none was
  // logged. The letter's report still comes through with the dialogue switched off.
  EXPECT_EQ(recorder.Outcomes(), recorder.events()) << "a dialogue line reached the log";
  EXPECT_EQ(recorder.Outcomes(),
            (std::vector<std::string>{
                "log:  package has been successfully sent to the address web@bank.test",
                std::string("sent:") + kMarker}));
}

}  // namespace
}  // namespace halvex
