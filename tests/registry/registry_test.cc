/*
 * Checks the registry store: how its file is created and shared, how typed values, keys and names
 * behave, and how protection marks, file modes and transactions limit what a caller may do. Most
 * tests open one or more Registry objects on the same store file, and what one writes is checked
 * through the same object or another. An object works on one current key, set by OpenKey or
 * OpenKeyReadOnly, and the calls that read or write values apply to that key. Where another user
 * or several writers are needed, the work runs in child processes that report through their exit
 * codes.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/fixtures/forked.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex::platform {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  // Gives the same path on each call within a test, so several Registry objects opened on it share
  // one store.
  std::string StorePath() const { return dir_.File("registry.db"); }
  testing::TempDir dir_;
};

// The store holds the database logon and the mail accounts: its owner writes it, its group
// reads it, others nothing. In a set-group-ID folder (the installation's /var/lib/halvex,
// whose group is the services' user's) the group is the folder's, so the services read the
// settings of a store that an administrator made.
TEST_F(RegistryTest, StoreIsCreatedWithItsFolderReadableByItsOwnerAndGroupOnly) {
  std::string path = dir_.File("var/lib/halvex/registry.db");
  // Only root can hand the folder to another group and later become another user. Without root the
  // test checks the modes alone, and no folder is made here, which leaves that to the Registry
  // constructor.
  const bool root = geteuid() == 0;
  if (root) {
    std::filesystem::create_directories(dir_.File("var/lib/halvex"));
    ASSERT_EQ(chown(dir_.File("var/lib/halvex").c_str(), 0, testing::kNobodyId), 0);
    // The leading 2 is the set-group-ID bit, which makes new files take the folder's group. The
    // 750 lets the group enter and list the folder but not create files in it.
    ASSERT_EQ(chmod(dir_.File("var/lib/halvex").c_str(), 02750), 0);
    // The folders above need the search right for others, or the child process could not reach the
    // store, whatever the store's own mode.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir_.File("var").c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir_.File("var/lib").c_str(), 0755), 0);
  }
  {
    Registry registry(path, RegAccess::kFull);
    ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Halvex\\DBServer", true));
    registry.WriteString("SMTPPass", "secret");
    struct stat st {};
    // SQLite keeps a log and an index beside the store. They are checked while the store is open,
    // and they need the same mode and group as the store, since a reader needs them as well.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      ASSERT_EQ(stat((path + suffix).c_str(), &st), 0) << suffix;
      EXPECT_EQ(st.st_mode & 0777, 0640u) << suffix;
      if (root) {
        EXPECT_EQ(st.st_gid, static_cast<gid_t>(testing::kNobodyId)) << suffix;
      }
    }
  }
  if (!root) return;
  // A member of the group reads it and may not write it.
  EXPECT_EQ(testing::RunForked([&] {
              // The group is changed first: once the process has given up root, it may no longer
              // change its group. Each failure has its own number, because a failed gtest check in
              // a child process would not reach the parent.
              if (setgid(testing::kNobodyId) != 0 || setuid(testing::kNobodyId) != 0) return 90;
              Registry registry(path, RegAccess::kFull);
              if (registry.StoreWritable()) return 1;
              if (!registry.OpenKeyReadOnly("SOFTWARE\\Halvex\\DBServer")) return 2;
              return registry.ReadString("SMTPPass") == "secret" ? 0 : 3;
            }),
            0);
}

TEST_F(RegistryTest, DefaultStorePathComesFromTheEnvironment) {
  setenv("HALVEX_REGISTRY", StorePath().c_str(), 1);
  EXPECT_EQ(DefaultRegistryStorePath(), StorePath());
  {
    // Built without a path, so it has to find the store through the variable; the file check after
    // the block shows that it did.
    Registry registry;
    ASSERT_TRUE(registry.OpenKey("A", true));
  }
  EXPECT_EQ(access(StorePath().c_str(), F_OK), 0);
  unsetenv("HALVEX_REGISTRY");
  // Only the name is compared. No object is opened here, so the test does not touch a store at the
  // system's path.
  EXPECT_EQ(DefaultRegistryStorePath(), "/var/lib/halvex/registry.db");
}

// The writer is gone before the reader opens the store, so the values must come from the file.
TEST_F(RegistryTest, TypedValuesRoundTripAcrossObjects) {
  // The length is given because the data begins with a zero byte and has another inside; built
  // from the literal alone, the string would be empty.
  const std::string binary("\x00\x01\xff\x00zz", 6);
  {
    Registry writer(StorePath(), RegAccess::kFull);
    ASSERT_TRUE(writer.OpenKey("SOFTWARE\\Halvex\\DBServer", true));
    writer.WriteString("ServerName", "VASTRON Сервер");
    writer.WriteInteger("OraHome", -2);
    writer.WriteInteger("Port", 8085);
    // 38718.25 has an exact binary form, so the value read back can be compared with plain
    // equality.
    writer.WriteFloat("TrnDate", 38718.25);
    writer.WriteBinaryData("Blob", binary.data(), binary.size());
    writer.WriteBinaryData("Empty", nullptr, 0);
    writer.WriteRaw("Multi", RegType::kMultiSz, std::string("a\0b\0\0", 5));
  }
  Registry reader(StorePath(), RegAccess::kRead);
  ASSERT_TRUE(reader.OpenKey("SOFTWARE\\Halvex\\DBServer", false));
  EXPECT_EQ(reader.ReadString("ServerName"), "VASTRON Сервер");
  EXPECT_EQ(reader.ReadInteger("OraHome"), -2);
  EXPECT_EQ(reader.ReadInteger("Port"), 8085);
  EXPECT_EQ(reader.ReadFloat("TrnDate"), 38718.25);
  EXPECT_EQ(reader.ReadBinary("Blob"), binary);
  EXPECT_EQ(reader.GetDataSize("Blob"), 6);
  EXPECT_TRUE(reader.ValueExists("Empty"));
  EXPECT_EQ(reader.GetDataSize("Empty"), 0);
  EXPECT_EQ(reader.ReadBinary("Empty"), "");
  EXPECT_EQ(reader.GetDataType("Multi"), RegType::kMultiSz);
  // Starts with a different type than the expected one, so the check after the read passes only if
  // ReadRaw filled it in.
  RegType type = RegType::kNone;
  EXPECT_EQ(reader.ReadRaw("Multi", &type), std::string("a\0b\0\0", 5));
  EXPECT_EQ(type, RegType::kMultiSz);
  EXPECT_FALSE(reader.ValueExists("Missing"));
  // For a missing value these two calls answer instead of throwing. The size tells it from an
  // empty value: -1 here, 0 for "Empty". The type alone does not, since a value can also be stored
  // with type kNone.
  EXPECT_EQ(reader.GetDataType("Missing"), RegType::kNone);
  EXPECT_EQ(reader.GetDataSize("Missing"), -1);
  // The names come back in the order they were written, not sorted.
  EXPECT_EQ(reader.GetValueNames(),
            (std::vector<std::string>{"ServerName", "OraHome", "Port", "TrnDate", "Blob", "Empty",
                                      "Multi"}));
}

// The typed reads do not convert: the text "123" is not accepted as an integer, nor is the integer
// 1 as a float. The caller gets an exception and not a made-up value.
TEST_F(RegistryTest, ReadsOfTheWrongTypeOrOfMissingValuesThrow) {
  Registry registry(StorePath(), RegAccess::kFull);
  ASSERT_TRUE(registry.OpenKey("K", true));
  registry.WriteString("Text", "123");
  registry.WriteInteger("Number", 1);
  // Three bytes of the binary type, which ReadFloat must refuse because of their length, as a
  // double has eight.
  registry.WriteBinaryData("Short", "abc", 3);
  registry.WriteFloat("Float", 1.5);
  registry.WriteRaw("Qword", RegType::kQword, std::string(8, '\1'));
  struct Case {
    const char* read;
    const char* name;
  };
  // Pairs the kind of read with the name of a value it must refuse.
  const std::vector<Case> cases = {
      {"Integer", "Text"},   {"Integer", "Short"}, {"Integer", "Qword"},  {"Integer", "Missing"},
      {"String", "Number"},  {"String", "Short"},  {"String", "Missing"}, {"Float", "Short"},
      {"Float", "Number"},   {"Float", "Text"},    {"Binary", "Text"},    {"Binary", "Number"},
      {"Binary", "Missing"}, {"Binary", "Qword"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.read) + " of " + c.name);
    std::string read = c.read;
    // At most one of the conditions inside holds for a row. A misspelled kind would call nothing,
    // and the row would then fail because nothing was thrown.
    EXPECT_THROW(
        {
          if (read == "Integer") registry.ReadInteger(c.name);
          if (read == "String") registry.ReadString(c.name);
          if (read == "Float") registry.ReadFloat(c.name);
          if (read == "Binary") registry.ReadBinary(c.name);
        },
        RegistryError);
  }
  // A proper float still reads after all the refused reads, so those refusals came from the values
  // and did not harm the object.
  EXPECT_EQ(registry.ReadFloat("Float"), 1.5);
}

// Tries both sides of the limit with 251 bytes of data: a limit of 250 must throw and not cut the
// data short, and a limit of 251 must return the full length.
TEST_F(RegistryTest, BinaryReadsRefuseValuesLongerThanTheBuffer) {
  Registry registry(StorePath(), RegAccess::kFull);
  ASSERT_TRUE(registry.OpenKey("K", true));
  std::string data(251, 'x');
  registry.WriteBinaryData("V", data.data(), data.size());
  char buffer[251];
  EXPECT_THROW(registry.ReadBinaryData("V", buffer, 250), RegistryError);
  EXPECT_EQ(registry.ReadBinaryData("V", buffer, sizeof buffer), 251);
}

TEST_F(RegistryTest, AStringEndsAtItsFirstZeroCharacterAsOnWindows) {
  Registry registry(StorePath(), RegAccess::kFull);
  ASSERT_TRUE(registry.OpenKey("K", true));
  // Five bytes are handed over, a, b, zero, c and d; the read as a string gives the two before the
  // zero.
  registry.WriteRaw("V", RegType::kSz, std::string("ab\0cd", 5));
  EXPECT_EQ(registry.ReadString("V"), "ab");
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirCase) {
  Registry registry(StorePath(), RegAccess::kFull);
  // The backslashes at both ends are dropped, as the current path shows.
  ASSERT_TRUE(registry.OpenKey("\\SOFTWARE\\Halvex\\DBServer\\", true));
  EXPECT_EQ(registry.CurrentPath(), "SOFTWARE\\Halvex\\DBServer");
  registry.WriteString("ServerName", "one");
  registry.WriteString("SERVERNAME", "two");  // same value, its first spelling kept
  EXPECT_EQ(registry.ReadString("servername"), "two");
  EXPECT_EQ(registry.GetValueNames(), std::vector<std::string>{"ServerName"});

  ASSERT_TRUE(registry.OpenKey("software\\HALVEX\\dbserver", false));
  EXPECT_EQ(registry.ReadString("ServerName"), "two");
  ASSERT_TRUE(registry.OpenKey("SOFTWARE\\halvex\\DBSERVER\\smtp", true));  // new key, this case
  ASSERT_TRUE(registry.OpenKey("Software\\Halvex", false));
  // The line above named the existing keys in another case and created only smtp. Existing keys
  // keep the spelling they were made with, so this still gives DBServer, while the new key has the
  // case it was asked for in.
  EXPECT_EQ(registry.GetKeyNames(), std::vector<std::string>{"DBServer"});
  ASSERT_TRUE(registry.OpenKey("Software\\Halvex\\DbServer", false));
  EXPECT_EQ(registry.GetKeyNames(), std::vector<std::string>{"smtp"});

  // Letters beyond ASCII keep their bytes and are told apart by case; nothing is mangled.
  ASSERT_TRUE(registry.OpenKey("Ключ", true));
  registry.WriteString("Имя", "Значение");
  EXPECT_EQ(registry.ReadString("Имя"), "Значение");
  EXPECT_FALSE(registry.ValueExists("ИМЯ"));
  EXPECT_TRUE(registry.KeyExists("Ключ"));
  EXPECT_FALSE(registry.KeyExists("КЛЮЧ"));
}

// A failed open must leave no trace: no current key, and not even the first part of the path. With
// creation allowed, the missing parents are made along with the last key.
TEST_F(RegistryTest, OpenKeyCreatesOnlyWhenAsked) {
  Registry registry(StorePath(), RegAccess::kFull);
  EXPECT_FALSE(registry.OpenKey("A\\B\\C", false));
  EXPECT_FALSE(registry.HasCurrentKey());
  EXPECT_FALSE(registry.KeyExists("A"));
  EXPECT_FALSE(registry.OpenKeyReadOnly("A\\B\\C"));
  ASSERT_TRUE(registry.OpenKey("A\\B\\C", true));
  EXPECT_TRUE(registry.KeyExists("A\\B"));
  // Lookup ignores both the case of ASCII letters and a backslash at the end.
  EXPECT_TRUE(registry.KeyExists("a\\b\\c\\"));
  // With its key closed, the object has nothing to read from and throws.
  EXPECT_THROW(
      {
        registry.CloseKey();
        registry.ReadString("x");
      },
      RegistryError);
}

// A\B2 is there because its path starts with the same characters as A\B. Deleting A\B has to take
// A\B\C below it but leave this neighbour alone.
TEST_F(RegistryTest, DeleteKeyRemovesItsSubtreeAndValues) {
  Registry registry(StorePath(), RegAccess::kFull);
  ASSERT_TRUE(registry.OpenKey("A\\B\\C", true));
  registry.WriteString("v", "1");
  ASSERT_TRUE(registry.OpenKey("A\\B2", true));
  registry.WriteString("v", "2");
  EXPECT_TRUE(registry.DeleteKey("a\\b"));
  EXPECT_FALSE(registry.KeyExists("A\\B\\C"));
  // Deleting what is no longer there is reported as false, not as an exception; DeleteValue does
  // the same below.
  EXPECT_FALSE(registry.DeleteKey("A\\B"));
  ASSERT_TRUE(registry.OpenKey("A\\B\\C", true));
  EXPECT_FALSE(registry.ValueExists("v"));  // a new key does not inherit old values
  ASSERT_TRUE(registry.OpenKey("A\\B2", false));
  EXPECT_EQ(registry.ReadString("v"), "2");
  EXPECT_TRUE(registry.DeleteValue("V"));
  EXPECT_FALSE(registry.DeleteValue("V"));
  // The empty path is the root, which cannot be deleted.
  EXPECT_FALSE(registry.DeleteKey(""));
}

// The writer still has its key open when another object deletes the parent. Its next write must
// throw, neither bringing the key back nor storing a value that belongs to no key.
TEST_F(RegistryTest, WritingToAKeyDeletedMeanwhileFailsAndLeavesNothing) {
  Registry writer(StorePath(), RegAccess::kFull);
  Registry other(StorePath(), RegAccess::kFull);
  ASSERT_TRUE(writer.OpenKey("A\\B", true));
  ASSERT_TRUE(other.DeleteKey("A"));
  EXPECT_THROW(writer.WriteString("v", "x"), RegistryError);
  // Makes the same path again, so a value left over from the refused write would show up in it.
  ASSERT_TRUE(other.OpenKey("A\\B", true));
  EXPECT_TRUE(other.GetValueNames().empty());
}

TEST_F(RegistryTest, ProtectedKeyRefusesFullAccessAndCreationButStaysReadable) {
  {
    Registry admin(StorePath(), RegAccess::kFull);
    ASSERT_TRUE(admin.OpenKey("SOFTWARE\\Halvex\\DBServer\\SMTP", true));
    admin.WriteString("SMTPServer", "mail");
    // Comes after the writes, which the mark would refuse. The path is in lower case, and the mark
    // still lands on SOFTWARE\Halvex.
    admin.SetProtected("software\\halvex", true);
    // The two questions differ: IsMarkedProtected looks at the mark on the key itself, IsProtected
    // also at the keys above it. So a key below the mark counts as protected, even one that does
    // not exist yet, while the parent of the marked key does not.
    EXPECT_TRUE(admin.IsMarkedProtected("SOFTWARE\\Halvex"));
    EXPECT_FALSE(admin.IsMarkedProtected("SOFTWARE\\Halvex\\DBServer"));
    EXPECT_TRUE(admin.IsProtected("SOFTWARE\\Halvex\\DBServer"));
    EXPECT_TRUE(admin.IsProtected("SOFTWARE\\Halvex\\DBServer\\Missing"));
    EXPECT_FALSE(admin.IsProtected("SOFTWARE"));
    EXPECT_THROW(admin.SetProtected("SOFTWARE\\Missing", true), RegistryError);
  }
  Registry full(StorePath(), RegAccess::kFull);
  // On an object with full access OpenKey asks for the right to write, so it refuses a protected
  // key even if nothing would be changed.
  EXPECT_FALSE(full.OpenKey("SOFTWARE\\Halvex\\DBServer", false));
  EXPECT_FALSE(full.OpenKey("SOFTWARE\\Halvex\\DBServer", true));
  EXPECT_FALSE(full.OpenKey("SOFTWARE\\Halvex\\DBServer\\New", true));
  EXPECT_FALSE(full.KeyExists("SOFTWARE\\Halvex\\DBServer\\New"));
  EXPECT_FALSE(full.DeleteKey("SOFTWARE"));  // a protected key lies below
  EXPECT_FALSE(full.DeleteKey("SOFTWARE\\Halvex\\DBServer"));
  EXPECT_TRUE(full.OpenKey("SOFTWARE", false));  // its parent is not protected

  ASSERT_TRUE(full.OpenKeyReadOnly("SOFTWARE\\Halvex\\DBServer\\SMTP"));
  EXPECT_EQ(full.ReadString("SMTPServer"), "mail");
  // The key was opened for reading only. A write then throws, while DeleteValue reports the
  // refusal by returning false.
  EXPECT_THROW(full.WriteString("SMTPServer", "other"), RegistryError);
  EXPECT_FALSE(full.DeleteValue("SMTPServer"));

  Registry reader(StorePath(), RegAccess::kRead);
  ASSERT_TRUE(reader.OpenKey("SOFTWARE\\Halvex\\DBServer\\SMTP", false));
  EXPECT_EQ(reader.ReadString("SMTPServer"), "mail");
  EXPECT_FALSE(reader.OpenKey("SOFTWARE\\Halvex\\Missing", true));  // creation is a write

  // Taking the mark away must work on a protected key, or protection could not be undone.
  full.SetProtected("SOFTWARE\\Halvex", false);
  // Opened again because the current key was opened for reading only; writing needs an open made
  // after the mark is gone.
  ASSERT_TRUE(full.OpenKey("SOFTWARE\\Halvex\\DBServer\\SMTP", false));
  full.WriteString("SMTPServer", "other");
  EXPECT_EQ(full.ReadString("SMTPServer"), "other");
}

// The mark is set through another object after the writer opened its key. The write is refused all
// the same, so protection has to be checked at the write and not just when the key is opened.
TEST_F(RegistryTest, KeyProtectedAfterItWasOpenedRefusesWrites) {
  Registry writer(StorePath(), RegAccess::kFull);
  ASSERT_TRUE(writer.OpenKey("A\\B", true));
  Registry admin(StorePath(), RegAccess::kFull);
  admin.SetProtected("A", true);
  EXPECT_THROW(writer.WriteInteger("v", 1), RegistryError);
  EXPECT_FALSE(writer.ValueExists("v"));
}

// What another user may do with the store, by the modes of the store file and of the log and
// index SQLite keeps beside it (SQLite needs those for reading and writing alike).
TEST_F(RegistryTest, AStoreIsWritableOnlyWithItsLogAndReadableOnlyWithIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  {
    Registry registry(StorePath(), RegAccess::kFull);
    ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Halvex\\DBServer", true));
    registry.WriteString("ServerName", "VASTRON");
  }
  // The folder may be read by everyone; a missing log could not be made in it.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  // Either the store opens and can only be read, or opening it throws RegistryAccessDenied.
  enum Outcome { kReadOnly, kDenied };
  struct Case {
    const char* what;
    mode_t store, log;  // the log's mode is the index's too
    Outcome outcome;
  };
  const Case kCases[] = {
      {"store, log and index read-only for others", 0644, 0644, kReadOnly},
      {"store writable for others, its log and index not", 0666, 0644, kReadOnly},
      {"store not readable for others", 0600, 0644, kDenied},
      {"log and index not readable for others", 0644, 0600, kDenied},
  };
  for (const Case& c : kCases) {
    // All three files get their modes in each round, so no case depends on the one before. The log
    // and the index must still be there although the object that made them is closed, or the chmod
    // below would fail.
    ASSERT_EQ(chmod(StorePath().c_str(), c.store), 0);
    for (const char* suffix : {"-wal", "-shm"}) {
      ASSERT_EQ(chmod((StorePath() + suffix).c_str(), c.log), 0) << suffix;
    }
    int result = testing::RunForked([&] {
      if (setgid(testing::kNobodyId) != 0 || setuid(testing::kNobodyId) != 0) return 90;
      if (c.outcome == kDenied) {
        try {
          Registry registry(StorePath(), RegAccess::kFull);
          return 10;
        } catch (const RegistryAccessDenied&) {
          return 0;
        }
      }
      // Asking for full access to a store that can only be read does not throw. The object opens,
      // says so through StoreWritable, and refuses each change when it is tried; the numbers tell
      // which step went wrong.
      Registry registry(StorePath(), RegAccess::kFull);
      if (registry.StoreWritable()) return 1;
      if (registry.OpenKey("SOFTWARE\\Halvex\\DBServer", false)) return 2;
      if (registry.OpenKey("SOFTWARE\\Halvex\\New", true)) return 3;
      if (!registry.OpenKeyReadOnly("SOFTWARE\\Halvex\\DBServer")) return 4;
      if (registry.ReadString("ServerName") != "VASTRON") return 5;
      try {
        registry.WriteString("ServerName", "x");
        return 6;
      } catch (const RegistryError&) {
      }
      if (registry.DeleteKey("SOFTWARE")) return 7;
      try {
        // The refusal comes when the transaction begins, before a caller has done part of its
        // work.
        registry.BeginTransaction();
        return 8;
      } catch (const RegistryError&) {
      }
      return 0;
    });
    EXPECT_EQ(result, 0) << c.what;
  }
}

TEST_F(RegistryTest, TransactionsLandWholeOrNotAtAll) {
  Registry registry(StorePath(), RegAccess::kFull);
  // A second object with its own view of the store, used to see what has been committed and what
  // has not.
  Registry other(StorePath(), RegAccess::kRead);
  registry.BeginTransaction();
  // The key is created inside the transaction, so rolling back has to remove the key as well as
  // its values.
  ASSERT_TRUE(registry.OpenKey("A", true));
  registry.WriteString("one", "1");
  registry.WriteString("two", "2");
  registry.RollbackTransaction();
  EXPECT_FALSE(registry.KeyExists("A"));

  registry.BeginTransaction();
  ASSERT_TRUE(registry.OpenKey("A", true));
  registry.WriteString("one", "1");
  EXPECT_FALSE(other.KeyExists("A"));  // not visible before the commit
  registry.WriteString("two", "2");
  registry.CommitTransaction();
  // The same object that did not see the key before the commit finds it now, without being opened
  // again.
  ASSERT_TRUE(other.OpenKey("A", false));
  EXPECT_EQ(other.GetValueNames().size(), 2u);

  {
    // Goes out of scope with its transaction still open; destroying the object must count as a
    // rollback.
    Registry abandoned(StorePath(), RegAccess::kFull);
    abandoned.BeginTransaction();
    ASSERT_TRUE(abandoned.OpenKey("B", true));
    abandoned.WriteString("v", "x");
  }
  EXPECT_FALSE(other.KeyExists("B"));
}

// A program reads a setting (say a scrambler key) while it holds a write transaction: opening
// the store again must not wait for that transaction.
TEST_F(RegistryTest, StoreOpensWhileAWriteTransactionIsOpen) {
  Registry writer(StorePath(), RegAccess::kFull);
  ASSERT_TRUE(writer.OpenKey("A", true));
  writer.WriteString("v", "old");
  writer.BeginTransaction();
  writer.WriteString("v", "new");
  // Opened with full access while the writer holds its transaction. It must neither wait nor fail,
  // and it reads the last committed value until the commit; afterwards the same object reads the
  // new one.
  Registry reader(StorePath(), RegAccess::kFull);
  ASSERT_TRUE(reader.OpenKey("A", false));
  EXPECT_EQ(reader.ReadString("v"), "old");
  writer.CommitTransaction();
  EXPECT_EQ(reader.ReadString("v"), "new");
}

TEST_F(RegistryTest, SeveralProcessesWritingAtOnceAllLand) {
  { Registry create(StorePath(), RegAccess::kFull); }
  // Four writers with 50 values each must leave 200 values in the shared key, so a single lost
  // write shows in the count.
  constexpr int kWriters = 4;
  constexpr int kValues = 50;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    // The object that created the store is already closed here. An open SQLite connection must not
    // be carried into a child process, so each child opens its own.
    pid_t pid = fork();
    if (pid == 0) {
      int code = 0;
      try {
        Registry registry(StorePath(), RegAccess::kFull);
        for (int i = 0; i < kValues; ++i) {
          // Every writer creates the same shared key and one of its own.
          if (!registry.OpenKey("Shared\\W" + std::to_string(w), true)) code = 1;
          // Goes into the writer's own key, while the next write goes into the shared one. The
          // current key has to be switched before each write, which also makes the processes
          // compete for the same key again and again.
          registry.WriteInteger("v" + std::to_string(i), i);
          if (!registry.OpenKey("Shared", true)) code = 1;
          // The name holds both the writer and the counter, as in w2_17, so no two writes share a
          // name and none can hide the loss of another.
          registry.WriteInteger("w" + std::to_string(w) + "_" + std::to_string(i), w);
        }
      } catch (...) {
        // Nothing may escape from here, or the child would go on as a second copy of the test
        // program. Code 2 means an exception, code 1 a key that did not open.
        code = 2;
      }
      // _exit leaves at once, without running the destructors and exit handlers copied from the
      // parent, which would otherwise act on the parent's files from within the child.
      _exit(code);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    // Each child is waited for before the store is counted, so no writer is still at work when the
    // checks below begin.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Registry registry(StorePath(), RegAccess::kRead);
  ASSERT_TRUE(registry.OpenKey("Shared", false));
  EXPECT_EQ(registry.GetValueNames().size(), static_cast<size_t>(kWriters * kValues));
  EXPECT_EQ(registry.GetKeyNames().size(), static_cast<size_t>(kWriters));
  for (int w = 0; w < kWriters; ++w) {
    ASSERT_TRUE(registry.OpenKey("Shared\\W" + std::to_string(w), false));
    // The last value of each writer, v49 with 49, shows that its loop ran to the end in its own
    // key.
    EXPECT_EQ(registry.ReadInteger("v" + std::to_string(kValues - 1)), kValues - 1);
  }
}

}  // namespace
}  // namespace halvex::platform
