/*
 * Drives the registry command-line tool, in process through RunRegTool and once as a separate
 * program, and checks its exit codes, its output, the files it writes and the store it leaves. A
 * typical test fills a store through Registry, runs one or more commands, then opens Registry
 * again to see what was really stored. The two sides meet in the store file, so the path in
 * HALVEX_REGISTRY and the one in store_ must stay the same. Where a command must change nothing,
 * or must carry everything over, the whole store is turned into text before and after and the two
 * strings are compared.
 */
#include "registry_editor/reg_tool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/halvex_crypto.h"
#include "common/registry_binary_string.h"
#include "platform/base/codepage.h"
#include "platform/base/utf16.h"
#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex::platform {
namespace {

// What one run of the tool gave back: its exit code and the full text of both output streams, kept
// apart so that a test can tell an error message from a result.
struct Result {
  int code;
  std::string out;
  std::string err;
};

class RegToolTest : public ::testing::Test {
 protected:
  // A new fixture object is made for each test, so a test starts with its own folder and its own
  // store path.
  void SetUp() override { UseStore(dir_.File("registry.db")); }
  // The variable belongs to the whole test process. Left set, it would point later tests in the
  // same program at the store of this one.
  void TearDown() override { unsetenv("HALVEX_REGISTRY"); }

  // Sets the path for both sides at once: store_ for the Registry objects a test opens itself, the
  // environment variable for the tool. Tests also call it halfway to move on to another store;
  // changing only one of the two would make them check a store the tool did not touch.
  void UseStore(const std::string& path) {
    store_ = path;
    setenv("HALVEX_REGISTRY", path.c_str(), 1);
  }

  // Calls the tool's entry point directly, with string streams in place of the terminal. The
  // arguments arrive exactly as listed, with no shell to split them or to eat backslashes, and the
  // input is empty unless a test passes some.
  Result Run(const std::vector<std::string>& args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out, err;
    int code = RunRegTool(args, in, false, out, err);
    return {code, out.str(), err.str()};
  }

  // Everything in the store, protection marks included, as text.
  std::string Dump() {
    // A new read-only object is opened for each dump, so the text comes from what the store file
    // holds and not from the state of an object used earlier.
    Registry registry(store_, RegAccess::kRead);
    // The empty path stands for the root, so the walk takes in the entire store.
    std::vector<RegFileKey> keys = ReadRegTree(registry, "");
    std::string text = FormatRegText(keys);
    for (const RegFileKey& key : keys) {
      // The marks are added as lines of their own, such as "protected SOFTWARE\Locked", so a mark
      // that was lost or gained makes two dumps differ even when keys and values agree.
      if (registry.IsMarkedProtected(key.path)) text += "protected " + key.path + "\n";
    }
    return text;
  }

  // A store with a little of everything the editor must carry over.
  void Populate() {
    // Values go into the key opened last, so the order of the OpenKey calls decides where each one
    // lands. The ASSERT macros used here compile only in a function that returns void.
    Registry registry(store_, RegAccess::kFull);
    ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Halvex\\DBServer", true));
    registry.WriteString("ServerName", "VASTRON");
    registry.WriteString("FolderExport", "C:\\Halvex\\\"Export\"\\");
    registry.WriteString("Prices", "Цены 1111011");
    registry.WriteString("Empty", "");
    // An empty name means the key's default value, which a .reg file writes as @ and not as a
    // quoted name.
    registry.WriteString("", "default value");
    // Holds a line break inside the data, which a format made of lines must not take for the end
    // of the value.
    registry.WriteString("TwoLines", "one\r\ntwo");
    registry.WriteInteger("OraHome", 0);
    registry.WriteInteger("Negative", -1);
    registry.WriteFloat("TrnDate", 38718.0);
    std::string long_binary;
    // The cast keeps the low eight bits. As 7 is odd, the first 256 steps give every byte value
    // once, and 300 bytes are also enough to make the exported hex list run over several lines.
    for (int i = 0; i < 300; ++i) long_binary += static_cast<char>(i * 7);
    registry.WriteBinaryData("Long", long_binary.data(), long_binary.size());
    // A value that exists but has no data; it must come back as an empty value and not disappear.
    registry.WriteBinaryData("NoBytes", nullptr, 0);
    registry.WriteRaw("Expand", RegType::kExpandSz, "%SystemRoot%\\Путь");
    const char multi[] = "один\0two\0";
    // sizeof counts the zero that ends the literal as well as the written one, so the data closes
    // with two zero bytes: one for the last string, one for the list.
    registry.WriteRaw("Multi", RegType::kMultiSz, std::string(multi, sizeof multi));
    registry.WriteRaw("Qword", RegType::kQword, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    // The length is passed because the data starts with a zero byte; built from the bare literal,
    // the string would be empty.
    registry.WriteRaw("None", RegType::kNone, std::string("\x00\xff", 2));
    // The type is a plain number cast to RegType, to see that the round trip keeps a type by its
    // number.
    registry.WriteRaw("Odd type", static_cast<RegType>(0x20), "raw");
    // Two bytes where a DWORD has four. The data does not fit its type, and still has to be
    // carried over as it is.
    registry.WriteRaw("ShortDword", RegType::kDword, "\x01\x02");
    ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Halvex\\DBServer\\SMTP\\Mervo", true));
    // Stored in scrambled form under the default account key; the export test reads it back with
    // the same key after the import.
    WriteAccountValue(registry, "SMTPPass", "Qm7 has zeros", kDefaultAccountKey);
    // No value is written here, so the key survives an export only if keys are listed even when
    // they are empty.
    ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Halvex\\DBServer\\Empty key", true));
    ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Zorvat\\Halvex\\Halvex_Mervo", true));
    registry.WriteString("Path", "C:\\Program Files\\Zorvat\\");
  }

  // Holds the stores, the .reg files and the captured streams of one test.
  testing::TempDir dir_;
  std::string store_;
};

// Checks the export in two ways. A pure round trip would also pass if writer and reader shared the
// same mistake, so pieces of the file are first compared with fixed text; the import into an empty
// store then shows that nothing was lost.
TEST_F(RegToolTest, ExportThenImportOnAFreshStoreGivesTheSameTree) {
  Populate();
  std::string file = dir_.File("settings.reg");
  Result r = Run({"export", "HKEY_LOCAL_MACHINE\\SOFTWARE", file});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string bytes = testing::ReadFileBytes(file);
  // Stops here on a shorter file, because substr(2) below throws when the start lies past the end.
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");  // UTF-16LE like the Windows editor
  std::string text = Utf16LeToUtf8(bytes.substr(2), BadUtf16::kThrow);
  // rfind with position 0 can match only at the very start, which makes it a test for a prefix.
  EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\r\n\r\n", 0), 0u);
  // Without the C++ escapes the line in the file reads "FolderExport"="C:\\Halvex\\\"Export\"\\":
  // each backslash of the data is doubled and each quote gets one in front.
  EXPECT_NE(text.find("\"FolderExport\"=\"C:\\\\Halvex\\\\\\\"Export\\\"\\\\\"\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("\"OraHome\"=dword:00000000\r\n"), std::string::npos);
  // The stored -1 is written as its 32 bits, so it shows as ffffffff and not with a sign.
  EXPECT_NE(text.find("\"Negative\"=dword:ffffffff\r\n"), std::string::npos);
  EXPECT_NE(text.find("@=\"default value\"\r\n"), std::string::npos);
  EXPECT_NE(text.find(",\\\r\n  "), std::string::npos);  // long hex lists wrap

  // Must be taken before UseStore, since Dump reads whatever store_ names at that moment. Populate
  // puts all its keys below SOFTWARE, so exporting that one key covers the full dump.
  std::string original = Dump();
  UseStore(dir_.File("fresh.db"));
  r = Run({"import", file});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Dump(), original);
  Registry registry(store_, RegAccess::kFull);
  ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Halvex\\DBServer\\SMTP\\Mervo", false));
  // The scrambled bytes travelled through the file as ordinary binary data; reading them with the
  // same key gives the plain text again.
  EXPECT_EQ(ReadAccountValue(registry, "SMTPPass", kDefaultAccountKey), "Qm7 has zeros");
}

TEST_F(RegToolTest, ImportsHandWrittenFilesInEveryEncoding) {
  // Uses the freedoms of a file typed by hand: a comment, spaces around the equals sign, capital
  // hex digits, HKLM for the long root name and a hex list continued after a backslash. The dword
  // 00000E10 is 3600. The eight bytes, lowest first, form the double 40E2E7C000000000, which is
  // 38718.0. "Gone"=- deletes a value and [-...] a key; deleting NeverWas, which does not exist,
  // must not be an error.
  const std::string text =
      "Windows Registry Editor Version 5.00\n"
      "\n"
      "; settings for the test\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvex\\DBServer]\n"
      "\"ServerName\"=\"Сервер\"\n"
      "\"Interval\"=dword:00000E10\n"
      "\"TrnDate\" = hex:00,00,00,00,c0,e7,e2,\\\n"
      "   40\n"
      "@=\"d\"\n"
      "\"Gone\"=-\n"
      "\n"
      "[HKLM\\SOFTWARE\\Halvex\\Old]\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvex\\Old]\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvex\\NeverWas]\n";
  // Puts a CR in front of each LF, so "a\n" becomes "a\r\n". The input must have bare LFs; a CR
  // already there would be doubled.
  auto crlf = [](std::string s) {
    std::string out;
    for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The first case keeps bare LF line ends and the other two have CR LF, so the table varies the
  // line ends together with the encoding.
  const Case cases[] = {
      {"UTF-8", text},
      {"UTF-8 with mark and CR LF", "\xEF\xBB\xBF" + crlf(text)},
      {"UTF-16LE with mark", "\xFF\xFE" + Utf8ToUtf16Le(crlf(text))},
  };
  // Numbers the store and the input file of a case alike; it goes up only where the input file is
  // named, after the store's name has been built.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a store of its own. In a shared one, values imported by an earlier case could
    // satisfy the checks of a later one.
    UseStore(dir_.File("store" + std::to_string(n) + ".db"));
    {
      Registry registry(store_, RegAccess::kFull);
      ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Halvex\\DBServer", true));
      // Gives the deletions in the file something to remove: a value here, and below it a key with
      // a child, which has to go together with its parent.
      registry.WriteString("Gone", "x");
      ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Halvex\\Old\\Child", true));
    }
    std::string file = dir_.File("in" + std::to_string(n++) + ".reg");
    testing::WriteFileBytes(file, c.bytes);
    Result r = Run({"import", file});
    ASSERT_EQ(r.code, 0) << r.err;
    Registry registry(store_, RegAccess::kRead);
    // Opened in lower case although the file spells it in mixed case, since key names compare
    // without case.
    ASSERT_TRUE(registry.OpenKey("software\\halvex\\dbserver", false));
    EXPECT_EQ(registry.ReadString("ServerName"), "Сервер");
    EXPECT_EQ(registry.ReadInteger("Interval"), 3600);
    EXPECT_EQ(registry.ReadFloat("TrnDate"), 38718.0);
    EXPECT_EQ(registry.ReadString(""), "d");
    EXPECT_FALSE(registry.ValueExists("Gone"));
    EXPECT_FALSE(registry.KeyExists("SOFTWARE\\Halvex\\Old"));
  }
}

// In the REGEDIT4 form the text is windows-1251 and hex(2) data has one byte per character:
// 25,41,25,00 is %A% and its closing zero. In the version 5 form such data is UTF-16.
TEST_F(RegToolTest, ImportsTheOlderAnsiForm) {
  std::string file = dir_.File("old.reg");
  testing::WriteFileBytes(file, Utf8ToCp1251("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\r\n"
                                             "\"Имя\"=\"Значение\"\r\n"
                                             "\"E\"=hex(2):25,41,25,00\r\n"));
  Result r = Run({"import", file});
  ASSERT_EQ(r.code, 0) << r.err;
  Registry registry(store_, RegAccess::kRead);
  ASSERT_TRUE(registry.OpenKey("SOFTWARE\\A", false));
  EXPECT_EQ(registry.ReadString("Имя"), "Значение");
  // The text comes back without its closing zero and with the percent signs untouched: reading
  // does not expand it.
  EXPECT_EQ(registry.ReadString("E"), "%A%");
}

// Works through one store from start to end: the table adds the values, the queries read them, and
// the deletions take them away. The later steps rely on what the earlier ones left.
TEST_F(RegToolTest, AddQueryAndDelete) {
  struct Case {
    std::vector<std::string> args;
    RegType type;
    std::string stored;
  };
  // Each row gives the options, then the type and the exact bytes expected. Numbers are stored
  // lowest byte first: 8085 is 0x1f95, so 95 1f 00 00. In the list, \0 typed as two characters
  // separates the strings, and the stored form ends each string and then the list with a zero
  // byte. Without /t the type is REG_SZ, type names work in either case, and REG_BINARY without /d
  // gives an empty value.
  const Case cases[] = {
      {{"/v", "ServerName", "/d", "VASTRON"}, RegType::kSz, "VASTRON"},
      {{"/v", "Port", "/t", "REG_DWORD", "/d", "8085"},
       RegType::kDword,
       std::string("\x95\x1f\0\0", 4)},
      {{"/v", "Mask", "/t", "reg_dword", "/d", "0xFFFFFFFF"},
       RegType::kDword,
       std::string(4, '\xff')},
      {{"/v", "Big", "/t", "REG_QWORD", "/d", "0x100000000"},
       RegType::kQword,
       std::string("\0\0\0\0\1\0\0\0", 8)},
      {{"/v", "TrnDate", "/t", "REG_BINARY", "/d", "00000000C0E7E240"},
       RegType::kBinary,
       std::string("\0\0\0\0\xc0\xe7\xe2\x40", 8)},
      {{"/v", "Nothing", "/t", "REG_BINARY"}, RegType::kBinary, ""},
      {{"/v", "List", "/t", "REG_MULTI_SZ", "/d", "a\\0b"},
       RegType::kMultiSz,
       std::string("a\0b\0\0", 5)},
      {{"/v", "Expand", "/t", "REG_EXPAND_SZ", "/d", "%TEMP%"}, RegType::kExpandSz, "%TEMP%"},
      {{"/ve", "/d", "default"}, RegType::kSz, "default"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"add", "HKLM\\SOFTWARE\\Halvex\\DBServer"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Names the value in a failure message; for the /ve row this is the text "/d", as that row has
    // no name.
    SCOPED_TRACE(c.args[1]);
    Result r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "The operation completed successfully.\n");
    Registry registry(store_, RegAccess::kRead);
    ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Halvex\\DBServer", false));
    // /ve stands for the default value, whose name in the store is empty.
    std::string name = c.args[0] == "/ve" ? "" : c.args[1];
    RegType type;
    // ReadRaw is used because the typed reads would hide the exact bytes and the stored type.
    EXPECT_EQ(registry.ReadRaw(name, &type), c.stored);
    EXPECT_EQ(type, c.type);
  }
  EXPECT_EQ(Run({"add", "HKLM\\SOFTWARE\\Halvex\\DBServer\\SMTP"}).code, 0);  // key only

  Result q = Run({"query", "HKLM\\SOFTWARE\\Halvex\\DBServer"});
  ASSERT_EQ(q.code, 0) << q.err;
  // The line breaks on both sides make this match the key's own heading; without the last one the
  // heading of the SMTP key below would match too. The root is printed in full although the
  // command said HKLM.
  EXPECT_NE(q.out.find("\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Halvex\\DBServer\n"), std::string::npos);
  EXPECT_NE(q.out.find("    ServerName    REG_SZ    VASTRON\n"), std::string::npos);
  EXPECT_NE(q.out.find("    Port    REG_DWORD    0x1f95\n"), std::string::npos);
  EXPECT_NE(q.out.find("    TrnDate    REG_BINARY    00000000C0E7E240\n"), std::string::npos);
  EXPECT_NE(q.out.find("    List    REG_MULTI_SZ    a\\0b\n"), std::string::npos);
  EXPECT_NE(q.out.find("    (Default)    REG_SZ    default\n"), std::string::npos);
  EXPECT_NE(q.out.find("\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Halvex\\DBServer\\SMTP\n"),
            std::string::npos);
  // Root, key and value are all given in lower case, yet the output shows Port as it was first
  // stored.
  q = Run({"query", "hklm\\software\\halvex\\dbserver", "/v", "port"});
  ASSERT_EQ(q.code, 0) << q.err;
  EXPECT_NE(q.out.find("    Port    REG_DWORD    0x1f95\n"), std::string::npos);
  EXPECT_EQ(q.out.find("ServerName"), std::string::npos);

  // Port exists by now, so /f is needed to replace it; the table rows needed none because their
  // names were new.
  EXPECT_EQ(Run({"add", "HKLM\\SOFTWARE\\Halvex\\DBServer", "/v", "Port", "/t", "REG_DWORD", "/d",
                 "25", "/f"})
                .code,
            0);
  EXPECT_EQ(Run({"delete", "HKLM\\SOFTWARE\\Halvex\\DBServer", "/v", "Port", "/f"}).code, 0);
  EXPECT_EQ(Run({"query", "HKLM\\SOFTWARE\\Halvex\\DBServer", "/v", "Port"}).code, 1);
  // /va removes the values but leaves the key, so the key still opens below.
  EXPECT_EQ(Run({"delete", "HKLM\\SOFTWARE\\Halvex\\DBServer", "/va", "/f"}).code, 0);
  Registry registry(store_, RegAccess::kRead);
  ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Halvex\\DBServer", false));
  EXPECT_TRUE(registry.GetValueNames().empty());
  EXPECT_EQ(Run({"delete", "HKLM\\SOFTWARE\\Halvex", "/f"}).code, 0);
  // The reader was opened before this deletion and sees it without being opened again.
  EXPECT_FALSE(registry.KeyExists("SOFTWARE\\Halvex\\DBServer"));
}

// Covers both ways to give the secret, on the command line and through the standard input, and
// checks that neither the answer to the add nor a later query contains it.
TEST_F(RegToolTest, AccountValuesAreStoredScrambledAndNeverShown) {
  const std::string secret = "Пароль базы";
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::string input;
  };
  // The second row has no /d, so the tool reads the input. Its line end must not become part of
  // the secret, as the value read back is compared with the secret alone.
  const Case cases[] = {
      {"DBPassword", {"/d", secret}, ""},
      {"SecureKey", {}, secret + "\n"},  // from the standard input
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // REG_ACCOUNT is a type of the tool's command line and not of the store, where the value is
    // found as REG_BINARY.
    std::vector<std::string> args = {
        "add", "HKLM\\SOFTWARE\\Halvex\\DBServer", "/v", c.name, "/t", "REG_ACCOUNT"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Result r = Run(args, c.input);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find(secret), std::string::npos);
    Registry registry(store_, RegAccess::kFull);
    ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Halvex\\DBServer", false));
    EXPECT_EQ(registry.GetDataType(c.name), RegType::kBinary);
    // The order matters: the text is first turned into windows-1251, 11 bytes here against 21 in
    // UTF-8, and the scrambling is applied to those bytes.
    EXPECT_EQ(registry.ReadBinary(c.name), XorWithAccountKey(Utf8ToCp1251(secret)));
    EXPECT_EQ(ReadAccountValue(registry, c.name), secret);
    Result q = Run({"query", "HKLM\\SOFTWARE\\Halvex\\DBServer", "/v", c.name});
    EXPECT_EQ(q.out.find(secret), std::string::npos);
  }
}

// Runs a long table of wrong commands and files. Each one must exit with 1, print a single line
// that starts with "ERROR: ", and leave the whole store as it was, marks included.
TEST_F(RegToolTest, BadInputFailsClearlyAndChangesNothing) {
  Populate();
  {
    Registry registry(store_, RegAccess::kFull);
    ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Locked", true));
    // Written before the mark is set, because a protected key refuses writes.
    registry.WriteString("v", "1");
    registry.SetProtected("SOFTWARE\\Locked", true);
  }
  // Writes the file at once and returns its path, so all input files exist before the first
  // command runs. The names must therefore differ from row to row, or a later row would overwrite
  // the file of an earlier one.
  auto file = [this](const std::string& name, const std::string& body) {
    std::string path = dir_.File(name);
    testing::WriteFileBytes(path, body);
    return path;
  };
  const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n";
  const std::string key = "HKLM\\SOFTWARE\\Halvex\\DBServer";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Empty by default so that rows may leave it out; the account row without /d depends on that
    // to find no input.
    std::string input = "";
  };
  // Several rows sit just past a limit. 4294967296 is one more than a DWORD holds, 123456789 has
  // nine hex digits where eight fit, and abc leaves half a byte. hex(1):41,00,42 has three bytes,
  // which do not make whole UTF-16 units, and the single x after the UTF-16 header makes the
  // file's length odd.
  const std::vector<Case> cases = {
      {"no command", {}},
      {"unknown command", {"frobnicate", key}},
      {"add without key", {"add"}},
      {"add /v without name", {"add", key, "/v"}},
      {"add /d without data", {"add", key, "/v", "A", "/d"}},
      {"add unknown type", {"add", key, "/v", "A", "/t", "REG_FOO", "/d", "1"}},
      {"add DWORD not a number", {"add", key, "/v", "A", "/t", "REG_DWORD", "/d", "12ab"}},
      {"add DWORD too large", {"add", key, "/v", "A", "/t", "REG_DWORD", "/d", "4294967296"}},
      {"add DWORD negative", {"add", key, "/v", "A", "/t", "REG_DWORD", "/d", "-1"}},
      {"add DWORD without data", {"add", key, "/v", "A", "/t", "REG_DWORD"}},
      {"add binary not hex", {"add", key, "/v", "A", "/t", "REG_BINARY", "/d", "0g"}},
      {"add binary odd digits", {"add", key, "/v", "A", "/t", "REG_BINARY", "/d", "abc"}},
      {"add other root", {"add", "HKCU\\SOFTWARE\\X", "/v", "A", "/d", "1"}},
      {"add without root", {"add", "SOFTWARE\\X", "/v", "A", "/d", "1"}},
      {"add type without value", {"add", key, "/t", "REG_SZ"}},
      {"add over existing without /f", {"add", key, "/v", "ServerName", "/d", "x"}},
      {"add into protected key", {"add", "HKLM\\SOFTWARE\\Locked", "/v", "v", "/d", "2", "/f"}},
      {"add below protected key", {"add", "HKLM\\SOFTWARE\\Locked\\New", "/v", "v", "/d", "2"}},
      {"add account too long",
       {"add", key, "/v", "DBPassword", "/t", "REG_ACCOUNT", "/d", std::string(251, 'p')}},
      {"add account without input", {"add", key, "/v", "DBPassword", "/t", "REG_ACCOUNT"}},
      {"delete missing key", {"delete", "HKLM\\SOFTWARE\\Nope", "/f"}},
      {"delete missing value", {"delete", key, "/v", "Nope", "/f"}},
      {"delete without /f", {"delete", key}},
      {"delete protected key", {"delete", "HKLM\\SOFTWARE\\Locked", "/f"}},
      {"delete value of protected key", {"delete", "HKLM\\SOFTWARE\\Locked", "/v", "v", "/f"}},
      {"delete key holding a protected one", {"delete", "HKLM\\SOFTWARE", "/f"}},
      {"export missing key", {"export", "HKLM\\SOFTWARE\\Nope", "out.reg"}},
      {"export over a file without /y", {"export", key, file("existing.reg", "keep")}},
      {"import missing file", {"import", "/nonexistent/file.reg"}},
      {"import without header", {"import", file("h.reg", "[HKEY_LOCAL_MACHINE\\A]\r\n")}},
      {"import empty file", {"import", file("e.reg", "")}},
      {"import value before key", {"import", file("v.reg", header + "\"A\"=\"1\"\r\n")}},
      {"import bad escape",
       {"import", file("esc.reg", header + "[HKLM\\SOFTWARE\\N]\r\n\"A\"=\"a\\n\"\r\n")}},
      {"import unclosed quote",
       {"import", file("q.reg", header + "[HKLM\\SOFTWARE\\N]\r\n\"A\"=\"abc\r\n")}},
      {"import bad dword",
       {"import", file("d.reg", header + "[HKLM\\SOFTWARE\\N]\r\n\"A\"=dword:123456789\r\n")}},
      {"import bad hex byte",
       {"import", file("x.reg", header + "[HKLM\\SOFTWARE\\N]\r\n\"A\"=hex:01,2g\r\n")}},
      {"import hex list cut off",
       {"import", file("c.reg", header + "[HKLM\\SOFTWARE\\N]\r\n\"A\"=hex:01,\\\r\n")}},
      {"import unknown data",
       {"import", file("u.reg", header + "[HKLM\\SOFTWARE\\N]\r\n\"A\"=str:1\r\n")}},
      {"import other root",
       {"import", file("r.reg", header + "[HKEY_CURRENT_USER\\SOFTWARE\\N]\r\n")}},
      {"import key line unclosed", {"import", file("k.reg", header + "[HKLM\\SOFTWARE\\N\r\n")}},
      {"import odd UTF-16", {"import", file("o.reg", "\xFF\xFE" + Utf8ToUtf16Le(header) + "x")}},
      {"import text of odd UTF-16",
       {"import", file("t.reg", header + "[HKLM\\SOFTWARE\\N]\r\n\"A\"=hex(1):41,00,42\r\n")}},
      // Valid changes first, then a key that cannot be written: none of it may land.
      {"import into protected key",
       {"import",
        file("p.reg", header + "[HKLM\\SOFTWARE\\Halvex\\DBServer]\r\n\"ServerName\"=\"NEW\"\r\n"
                               "[-HKLM\\SOFTWARE\\Zorvat]\r\n"
                               "[HKLM\\SOFTWARE\\Fresh]\r\n\"A\"=\"1\"\r\n"
                               "[HKLM\\SOFTWARE\\Locked]\r\n\"v\"=\"2\"\r\n")}},
      {"import deleting protected key",
       {"import", file("pd.reg", header + "[HKLM\\SOFTWARE\\Fresh]\r\n\"A\"=\"1\"\r\n"
                                          "[-HKLM\\SOFTWARE\\Locked]\r\n")}},
      {"protect missing key", {"protect", "HKLM\\SOFTWARE\\Nope"}},
      {"protect the root", {"protect", "HKLM"}},
  };
  // Taken after the locked key was made and before the first command, so one text serves as the
  // reference for all cases.
  const std::string before = Dump();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = Run(c.args, c.input);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("ERROR: ", 0), 0u) << r.err;
    // The first line break has to be the last character. Empty text would pass this line too, as
    // both sides would then be npos, but it fails the prefix check above.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one clear line
    EXPECT_EQ(Dump(), before);
  }
  // The refused export must not have emptied or replaced the file that was already there.
  EXPECT_EQ(testing::ReadFileBytes(dir_.File("existing.reg")), "keep");
}

// A file that claims UTF-8 (by its mark, or by having none) but holds other bytes would be
// stored as it is and come back changed from an export: it is refused, naming the line.
TEST_F(RegToolTest, ImportRefusesTextThatIsNotUtf8WithItsLine) {
  Populate();
  const std::string before = Dump();
  const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n";
  const std::string key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvex\\DBServer]\r\n";
  // The byte sequences are wrong in different ways: single-byte text, a lead byte with no byte to
  // follow it (D0 before the bracket), a character written longer than UTF-8 allows (C0 AF), and
  // half of a surrogate pair (ED A0 80).
  struct Case {
    const char* what;
    std::string bytes;
    int line;
  } cases[] = {
      {"windows-1251 in a value", header + key + "\"ServerName\"=\"\xD1\xE5\xF0\xE2\xE5\xF0\"\r\n",
       4},
      {"latin-1 in a name, with the UTF-8 mark",
       "\xEF\xBB\xBF" + header + key + "\"A\"=\"1\"\r\n\"Caf\xE9\"=\"2\"\r\n", 5},
      {"a cut sequence in a key", header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\\xD0]\r\n", 3},
      {"an overlong form", header + key + "\"A\"=\"\xC0\xAF\"\r\n", 4},
      {"a surrogate", header + key + "\"A\"=\"\xED\xA0\x80\"\r\n", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_.File("import.reg");
    testing::WriteFileBytes(path, c.bytes);
    Result r = Run({"import", path});
    EXPECT_EQ(r.code, 1);
    // The expected text stops right after 0x, which leaves open which byte of a bad sequence the
    // message names.
    EXPECT_EQ(r.err.rfind("ERROR: " + path + ": line " + std::to_string(c.line) +
                              ": the text is not UTF-8 (byte 0x",
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("nothing was imported"), std::string::npos) << r.err;
    EXPECT_EQ(Dump(), before);
  }
  // The same text in UTF-8 is imported as it stands.
  const std::string path = dir_.File("good.reg");
  testing::WriteFileBytes(path, header + key + "\"ServerName\"=\"Сервер\"\r\n");
  EXPECT_EQ(Run({"import", path}).code, 0);
  EXPECT_EQ(
      Run({"query", "HKLM\\SOFTWARE\\Halvex\\DBServer", "/v", "ServerName"}).out.find("Сервер") !=
          std::string::npos,
      true);
}

// The mark is set on Halvex and tried out on DBServer below it: writing fails even with /f, while
// query and export go on working. The last add repeats the refused one, so its success shows that
// the mark alone stood in the way.
TEST_F(RegToolTest, ProtectAndUnprotect) {
  ASSERT_EQ(Run({"add", "HKLM\\SOFTWARE\\Halvex\\DBServer", "/v", "A", "/d", "1"}).code, 0);
  ASSERT_EQ(Run({"protect", "HKLM\\SOFTWARE\\Halvex"}).code, 0);
  EXPECT_EQ(Run({"add", "HKLM\\SOFTWARE\\Halvex\\DBServer", "/v", "A", "/d", "2", "/f"}).code, 1);
  Result q = Run({"query", "HKLM\\SOFTWARE\\Halvex\\DBServer", "/v", "A"});
  EXPECT_EQ(q.code, 0);  // still readable
  EXPECT_NE(q.out.find("    A    REG_SZ    1\n"), std::string::npos);
  EXPECT_EQ(Run({"export", "HKLM\\SOFTWARE", dir_.File("p.reg")}).code, 0);
  ASSERT_EQ(Run({"unprotect", "HKLM\\SOFTWARE\\Halvex"}).code, 0);
  EXPECT_EQ(Run({"add", "HKLM\\SOFTWARE\\Halvex\\DBServer", "/v", "A", "/d", "2", "/f"}).code, 0);
}

// The installed program itself, as an administrator runs it.
TEST_F(RegToolTest, ProgramExitCodesAndStreams) {
  // HALVEX_BINARY_DIR is a macro and has to come from the build; the program must have been built
  // before this test runs.
  const std::string program = std::string(HALVEX_BINARY_DIR) + "/registry_editor/halvex-reg";
  // Builds one shell command with the three streams sent to files in the test's folder. The paths
  // are put in single quotes and so must not contain one. The arguments are passed on as they are,
  // so callers quote key paths themselves, or the shell would drop the backslashes. The next call
  // overwrites stdout and stderr, so they have to be read before it.
  auto shell = [&](const std::string& args, const std::string& input = "") {
    std::string in = dir_.File("stdin");
    testing::WriteFileBytes(in, input);
    std::string command = "HALVEX_REGISTRY='" + store_ + "' '" + program + "' " + args + " <'" +
                          in + "' >'" + dir_.File("stdout") + "' 2>'" + dir_.File("stderr") + "'";
    int status = std::system(command.c_str());
    // A program ended by a signal has no exit code; -1 keeps that case apart from the real codes,
    // which are 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  {
    // A configured account key of its own: the program must scramble with it.
    Registry registry(store_, RegAccess::kFull);
    ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Halvex\\DBServer", true));
    // Has to be in the store before the program starts, as the program gets no key on its command
    // line.
    registry.WriteString("AccountKey", "Own key of 18 chr");
  }
  EXPECT_EQ(shell("add 'HKLM\\SOFTWARE\\Halvex\\DBServer' /v SecureKey /t REG_ACCOUNT",
                  "remote-call key\n"),
            0);
  EXPECT_EQ(testing::ReadFileBytes(dir_.File("stdout")), "The operation completed successfully.\n");
  EXPECT_EQ(shell("add 'HKLM\\SOFTWARE\\Halvex\\DBServer' /v Port /t REG_DWORD /d x"), 1);
  EXPECT_NE(testing::ReadFileBytes(dir_.File("stderr")).find("ERROR: 'x' is not a number"),
            std::string::npos);
  EXPECT_EQ(shell("export 'HKLM\\SOFTWARE' '" + dir_.File("all.reg") + "'"), 0);
  Registry registry(store_, RegAccess::kFull);
  ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Halvex\\DBServer", false));
  // Reading with the configured key gives the typed text, without the line end that closed the
  // input.
  EXPECT_EQ(ReadAccountValue(registry, "SecureKey", "Own key of 18 chr"), "remote-call key");
  // The add that failed on its data must not have left a value behind.
  EXPECT_FALSE(registry.ValueExists("Port"));
}

}  // namespace
}  // namespace halvex::platform
