/*
 * Parses a registry command line into one Args record and hands it to one handler per command,
 * which reads or changes the store through platform::Registry. Each handler first checks its
 * arguments, then opens the store, asks before overwriting or deleting where a switch has not
 * already said yes, and acts last. Failures travel as exceptions: helpers and handlers throw
 * ToolError, and RunRegTool turns it, like other standard exceptions, into one "ERROR: " line and
 * exit code 1. A cancelled question is not a failure and returns 0. Values move between text and
 * stored bytes through ShowData in one direction and the parsers used by Add in the other.
 */
#include "registry_editor/reg_tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>

#include "common/halvex_crypto.h"
#include "common/registry_binary_string.h"
#include "platform/base/file_io.h"
#include "platform/base/text.h"
#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"

namespace halvex {
namespace {

using platform::ApplyRegFile;
using platform::FormatRegFile;
using platform::ParseRegFile;
using platform::ReadRegTree;
using platform::RegAccess;
using platform::RegFileError;
using platform::RegFileKey;
using platform::Registry;
using platform::RegistryError;
using platform::RegType;
using platform::RegTypeName;
using platform::StripRootKey;

constexpr char kDone[] = "The operation completed successfully.";
constexpr char kNotFound[] = "The system was unable to find the specified registry key or value.";
// Thrown where a registry call reports refusal by returning false; calls that throw RegistryError
// carry their own text instead.
constexpr char kDenied[] = "Access is denied.";

// A failure of the command; its text goes to stderr after "ERROR: ".
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Works byte by byte on its own copy. The cast to unsigned char is needed because std::tolower is
// undefined for negative values, which bytes of non-ASCII text have where char is signed.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The optional fields keep "not given" apart from "given but empty": /ve sets value_name to "",
// which names the default value, while nullopt means that the command is about the key itself.
struct Args {
  std::string command;
  std::vector<std::string> positional;
  std::optional<std::string> value_name;  // /v NAME, or "" for /ve
  bool all_values = false;                // /va
  std::optional<std::string> type;        // /t
  std::optional<std::string> data;        // /d
  bool force = false;                     // /f
  bool recursive = false;                 // /s
  bool overwrite_file = false;            // /y
  bool help = false;
};

// Only the known switches count as switches, so that a path such as /tmp/x.reg is an argument.
bool IsSwitch(const std::string& arg) {
  // A lone "/" or "-" is too short to be a switch and becomes a positional argument.
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return false;
  std::string name = Lower(arg.substr(1));
  // A switch added here also needs its own branch in ParseArgs, because the last branch there
  // takes whatever is left as /y.
  for (const char* known : {"v", "ve", "va", "t", "d", "f", "s", "y"}) {
    if (name == known) return true;
  }
  return false;
}

// Reads the command from the first argument, then walks the rest once, sorting them into switches
// and positionals. Only the syntax is checked here; which switches and how many positionals fit a
// command is left to its handler.
Args ParseArgs(const std::vector<std::string>& argv) {
  Args a;
  if (argv.empty()) throw ToolError("missing command; try halvex-reg /?");
  a.command = Lower(argv[0]);
  if (a.command == "/?" || a.command == "-?" || a.command == "/h" || a.command == "--help") {
    a.help = true;
    return a;
  }
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg == "/?" || arg == "-?") {
      // Parsing goes on after a help request, so a later mistake such as a /v without a name is
      // still reported instead of the help.
      a.help = true;
      continue;
    }
    if (!IsSwitch(arg)) {
      a.positional.push_back(arg);
      continue;
    }
    std::string sw = Lower(arg.substr(1));
    // Takes the next argument whatever it looks like and moves the loop past it, so "/d /f" stores
    // the text "/f" and does not set force.
    auto operand = [&]() -> std::string {
      if (i + 1 >= argv.size()) throw ToolError("missing argument after " + arg);
      return argv[++i];
    };
    auto once = [&](bool already) {
      if (already) throw ToolError("the switch " + arg + " is given twice");
    };
    if (sw == "v") {
      once(a.value_name.has_value());
      a.value_name = operand();
    } else if (sw == "ve") {
      // Shares value_name with /v, so giving both /v and /ve is refused as a repeat.
      once(a.value_name.has_value());
      a.value_name = "";
    } else if (sw == "va") {
      a.all_values = true;
    } else if (sw == "t") {
      once(a.type.has_value());
      a.type = Upper(operand());
    } else if (sw == "d") {
      once(a.data.has_value());
      a.data = operand();
    } else if (sw == "f") {
      a.force = true;
    } else if (sw == "s") {
      a.recursive = true;
    } else {
      a.overwrite_file = true;  // "y"
    }
  }
  return a;
}

// Paths inside this code carry no root name; the empty path stands for the root and is shown
// without a trailing backslash.
std::string DisplayPath(const std::string& path) {
  return path.empty() ? "HKEY_LOCAL_MACHINE" : "HKEY_LOCAL_MACHINE\\" + path;
}

// Turns the parser's RegFileError into a ToolError, so that a bad KEY argument reads as a command
// line mistake and not as a broken registry file.
std::string KeyPath(const std::string& arg) {
  try {
    return StripRootKey(arg);
  } catch (const RegFileError& e) {
    throw ToolError(std::string("Invalid key name: ") + e.what());
  }
}

// Asks on a terminal; elsewhere the caller must give the switch that says yes.
bool Confirm(const std::string& question, const std::string& switch_name, std::istream& in,
             bool interactive, std::ostream& out) {
  if (!interactive) {
    throw ToolError(question + " Add " + switch_name + " to answer yes without a terminal.");
  }
  out << question << " (Yes/No)? " << std::flush;
  std::string answer;
  // At end of input the answer stays empty, which counts as no; so does anything other than y or
  // yes in either case.
  std::getline(in, answer);
  answer = Lower(answer);
  return answer == "y" || answer == "yes";
}

// Runs from the last byte to the first, so the lowest byte ends up lowest: 2A 01 00 00 gives
// 0x12A. Callers pass 4 or 8 bytes; from a longer string only the first 8 would survive the
// shifts.
uint64_t LittleEndian(const std::string& bytes) {
  uint64_t v = 0;
  for (size_t i = bytes.size(); i-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes[i]);
  return v;
}

// Formats stored bytes for reading and never refuses them: data that does not fit its type is
// shown as hex, so a damaged value can still be inspected.
std::string ShowData(RegType type, const std::string& data) {
  std::ostringstream s;
  switch (type) {
    case RegType::kSz:
    case RegType::kExpandSz: {
      // The text may be stored with or without a terminating NUL; whatever follows the first one
      // is not shown.
      size_t end = data.find('\0');
      return end == std::string::npos ? data : data.substr(0, end);
    }
    case RegType::kMultiSz: {
      // The closing NULs are dropped first, so that only separators between strings remain: a NUL
      // b NUL NUL is shown as a\0b. Empty strings at the end of the list disappear with them.
      std::string text = data;
      while (!text.empty() && text.back() == '\0') text.pop_back();
      std::string out;
      // Writes a separator as the two characters \0, the same form that add splits on in /d.
      for (char c : text) out += c == '\0' ? std::string("\\0") : std::string(1, c);
      return out;
    }
    case RegType::kDword:
    case RegType::kQword:
      // A number is decoded only at its exact size; a REG_DWORD of 3 bytes, for example, falls
      // through to the hex dump.
      if (data.size() == (type == RegType::kDword ? 4u : 8u)) {
        s << "0x" << std::hex << LittleEndian(data);
        return s.str();
      }
      return HexEncode(data, HexCase::kUpper);
    default:
      return HexEncode(data, HexCase::kUpper);
  }
}

void ShowValue(std::ostream& out, const std::string& name, RegType type, const std::string& data) {
  out << "    " << (name.empty() ? "(Default)" : name) << "    " << RegTypeName(type) << "    "
      << ShowData(type, data) << "\n";
}

// Prints the key's values, then either descends into each subkey or lists the subkeys' full paths.
// The one Registry object is moved from key to key, so after the call it stands on the last key
// opened.
void ShowKey(Registry& registry, const std::string& path, bool recursive, std::ostream& out) {
  if (!registry.OpenKeyReadOnly(path)) throw ToolError(kNotFound);
  out << "\n" << DisplayPath(path) << "\n";
  for (const std::string& name : registry.GetValueNames()) {
    RegType type;
    std::string data = registry.ReadRaw(name, &type);
    ShowValue(out, name, type, data);
  }
  // The names must be collected before the recursion, because each nested call opens another key
  // on the same object.
  std::vector<std::string> children = registry.GetKeyNames();
  // The root has no prefix, otherwise its subkeys would get paths with a leading backslash.
  std::string prefix = path.empty() ? "" : path + "\\";
  if (recursive) {
    for (const std::string& child : children) ShowKey(registry, prefix + child, true, out);
    return;
  }
  if (!children.empty()) out << "\n";
  for (const std::string& child : children) out << DisplayPath(prefix + child) << "\n";
}

int Query(const Args& a, std::ostream& out) {
  if (a.positional.size() != 1) throw ToolError("query needs exactly one KEY");
  std::string path = KeyPath(a.positional[0]);
  Registry registry(RegAccess::kRead);
  if (!a.value_name) {
    ShowKey(registry, path, a.recursive, out);
    out << "\n";
    return 0;
  }
  if (!registry.OpenKeyReadOnly(path) || !registry.ValueExists(*a.value_name)) {
    throw ToolError(kNotFound);
  }
  RegType type;
  std::string data = registry.ReadRaw(*a.value_name, &type);
  // The name is replaced by the stored spelling that matches without regard to case, so asking for
  // "path" can show "Path". Without such a match the typed name stays.
  std::string name = *a.value_name;  // shown as it was created
  for (const std::string& stored : registry.GetValueNames()) {
    if (Lower(stored) == Lower(name)) name = stored;
  }
  out << "\n" << DisplayPath(path) << "\n";
  ShowValue(out, name, type, data);
  out << "\n";
  return 0;
}

// Accepts unsigned decimal, or hex after 0x, up to `max`. There is no sign handling, so "-1" is
// refused at its first character.
uint64_t ParseNumber(const std::string& text, uint64_t max, const std::string& type) {
  std::string digits = text;
  int base = 10;
  // "0x" alone is not taken as a prefix; it is read as decimal and fails on the x.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits = digits.substr(2);
  }
  // UINT64_MAX has 20 decimal digits, so no longer number can fit. Leading zeros count towards the
  // limit.
  if (digits.empty() || digits.size() > 20) {
    throw ToolError("'" + text + "' is not a number for " + type);
  }
  uint64_t v = 0;
  for (char c : digits) {
    int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
            : base == 16 && std::isxdigit(static_cast<unsigned char>(c))
                ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                : -1;
    if (d < 0) throw ToolError("'" + text + "' is not a number for " + type);
    // Tested before multiplying, so v cannot wrap around. For max 4294967295 and v 429496729, a
    // next digit 5 passes because (max - 5) / 10 is 429496729, while 6 gives 429496728 and is
    // refused.
    if (v > (max - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      throw ToolError("'" + text + "' is too large for " + type);
    }
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return v;
}

// The reverse of LittleEndian: the lowest byte comes first, so 258 in 4 bytes becomes 02 01 00 00.
std::string Bytes(uint64_t v, int size) {
  std::string out;
  for (int i = 0; i < size; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
  return out;
}

// Two digits make one byte, with no separators: "0aFF" gives 0A FF. Empty text gives empty data,
// which is how a REG_BINARY without /d is stored.
std::string ParseHexBytes(const std::string& text, const std::string& type) {
  if (text.size() % 2 != 0) throw ToolError("hex data for " + type + " needs an even count");
  std::string out;
  for (size_t i = 0; i < text.size(); i += 2) {
    // Both characters are checked first because std::stoi alone would accept a sign or a leading
    // space, and would stop quietly at a bad second digit.
    if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
      throw ToolError("'" + text + "' is not hex data for " + type);
    }
    out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  }
  return out;
}

// The plain text of an account value: /d, else one line of the input, not echoed.
std::string ReadSecret(const Args& a, std::istream& in, bool interactive, std::ostream& out) {
  if (a.data) return *a.data;
  std::string line;
  termios saved{};
  // The prompt and the echo change happen only when the terminal settings could be read, since
  // those settings are needed to put the echo back. Piped input is read without a prompt.
  bool echo_off = interactive && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (echo_off) {
    out << "Text of the account value: " << std::flush;
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  // The result is kept and not acted on yet, so that the echo is restored before a failed read
  // throws.
  bool got = static_cast<bool>(std::getline(in, line));
  if (echo_off) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // The user's Enter was not echoed either, so the line is ended here.
    out << "\n";
  }
  if (!got) throw ToolError("no text for REG_ACCOUNT on the standard input");
  // Input with CRLF line ends would otherwise leave a carriage return in the stored text. An empty
  // line is accepted as an empty text.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Creates a key, or writes one value in it, in three stages: turn the arguments into bytes, ask
// about an existing value, then write in a transaction. With neither /v nor /ve only the key is
// opened for writing, and no value is written.
int Add(const Args& a, std::istream& in, bool interactive, std::ostream& out) {
  if (a.positional.size() != 1) throw ToolError("add needs exactly one KEY");
  std::string path = KeyPath(a.positional[0]);
  if (path.empty()) throw ToolError("Invalid key name: the root itself cannot be changed");
  if (a.all_values) throw ToolError("/va is not an option of add");
  // Later steps rely on this: a REG_ACCOUNT can only come from /t, so value_name is known to be
  // set when the account value is written.
  if (!a.value_name && (a.type || a.data)) throw ToolError("/t and /d need /v NAME or /ve");
  std::string type = a.type.value_or("REG_SZ");
  std::string data = a.data.value_or("");

  // Everything is checked before the store is touched.
  RegType reg_type = RegType::kSz;
  std::string bytes;
  bool account = false;
  if (type == "REG_SZ") {
    bytes = data;
  } else if (type == "REG_EXPAND_SZ") {
    reg_type = RegType::kExpandSz;
    bytes = data;
  } else if (type == "REG_MULTI_SZ") {
    reg_type = RegType::kMultiSz;
    // Splits at the two characters \0 and ends each string with a real NUL, then adds one more to
    // close the list: a\0b becomes a NUL b NUL NUL. Empty data gives two NULs.
    size_t start = 0;
    while (true) {
      size_t sep = data.find("\\0", start);
      bytes += data.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
      bytes += '\0';
      if (sep == std::string::npos) break;
      start = sep + 2;
    }
    bytes += '\0';
  } else if (type == "REG_DWORD") {
    if (!a.data) throw ToolError("REG_DWORD needs /d NUMBER");
    reg_type = RegType::kDword;
    bytes = Bytes(ParseNumber(data, UINT32_MAX, type), 4);
  } else if (type == "REG_QWORD") {
    if (!a.data) throw ToolError("REG_QWORD needs /d NUMBER");
    reg_type = RegType::kQword;
    bytes = Bytes(ParseNumber(data, UINT64_MAX, type), 8);
  } else if (type == "REG_BINARY" || type == "REG_NONE") {
    reg_type = type == "REG_BINARY" ? RegType::kBinary : RegType::kNone;
    bytes = ParseHexBytes(data, type);
  } else if (type == "REG_ACCOUNT") {
    reg_type = RegType::kBinary;
    account = true;
  } else {
    throw ToolError("unknown type " + type);
  }

  Registry registry(RegAccess::kFull);
  // Opened read-only first, so a missing key is not created before the user has answered; a
  // missing key or value needs no question.
  if (a.value_name && registry.OpenKeyReadOnly(path) && registry.ValueExists(*a.value_name) &&
      !a.force) {
    std::string name = a.value_name->empty() ? "(Default)" : *a.value_name;
    if (!Confirm("Value " + name + " exists, overwrite?", "/f", in, interactive, out)) {
      out << "The operation was cancelled.\n";
      return 0;
    }
  }
  // The key is read before the transaction: reading it opens the store once more.
  std::string account_key = account ? ConfiguredScrambleKeys().account : "";
  // Read only after the overwrite question, so a refusal does not ask for the text. On piped input
  // without /f the question fails before any line is consumed.
  if (account) bytes = ReadSecret(a, in, interactive, out);

  registry.BeginTransaction();
  try {
    // The key is opened again, this time for writing; the earlier open was read-only and was
    // skipped altogether without a value name.
    if (!registry.OpenKey(path, true)) throw ToolError(kDenied);
    if (account) {
      WriteAccountValue(registry, *a.value_name, bytes, account_key);
    } else if (a.value_name) {
      registry.WriteRaw(*a.value_name, reg_type, bytes);
    }
    registry.CommitTransaction();
  } catch (...) {
    // Any failure, including one from a registry call, undoes the transaction before the exception
    // goes on to RunRegTool to be printed.
    registry.RollbackTransaction();
    throw;
  }
  out << kDone << "\n";
  return 0;
}

// Removes a key, one value or all values of a key. Existence is checked before the question, so
// the user is never asked about something that is not there.
int Delete(const Args& a, std::istream& in, bool interactive, std::ostream& out) {
  if (a.positional.size() != 1) throw ToolError("delete needs exactly one KEY");
  if (a.type || a.data) throw ToolError("/t and /d are not options of delete");
  if (a.value_name && a.all_values) throw ToolError("give either /v, /ve or /va");
  std::string path = KeyPath(a.positional[0]);
  if (path.empty()) throw ToolError("Invalid key name: the root itself cannot be deleted");
  Registry registry(RegAccess::kFull);
  if (!registry.OpenKeyReadOnly(path)) throw ToolError(kNotFound);
  if (a.value_name && !registry.ValueExists(*a.value_name)) throw ToolError(kNotFound);
  if (!a.force) {
    std::string what =
        a.value_name ? "the registry value " + (a.value_name->empty() ? "(Default)" : *a.value_name)
        : a.all_values ? "all values under the registry key " + DisplayPath(path)
                       : "the registry key " + DisplayPath(path);
    if (!Confirm("Delete " + what + "?", "/f", in, interactive, out)) {
      out << "The operation was cancelled.\n";
      return 0;
    }
  }
  // Without a value switch the key itself goes, in a single call made outside the transaction
  // below.
  if (!a.value_name && !a.all_values) {
    if (!registry.DeleteKey(path)) throw ToolError(kDenied);
    out << kDone << "\n";
    return 0;
  }
  if (!registry.OpenKey(path, false)) throw ToolError(kDenied);
  registry.BeginTransaction();
  try {
    // The names are collected before the first deletion, so the loop does not depend on a list
    // that changes under it. If one deletion fails, the rollback restores those before it; a key
    // without values simply succeeds.
    std::vector<std::string> names =
        a.value_name ? std::vector<std::string>{*a.value_name} : registry.GetValueNames();
    for (const std::string& name : names) {
      if (!registry.DeleteValue(name)) throw ToolError(kDenied);
    }
    registry.CommitTransaction();
  } catch (...) {
    registry.RollbackTransaction();
    throw;
  }
  out << kDone << "\n";
  return 0;
}

// Writes the file beside its final name and renames it, so a failure leaves no half file.
void WriteFileAtomically(const std::string& path, const std::string& bytes) {
  // The temporary file sits in the same folder because rename cannot cross file systems; the
  // process id keeps two exports running at once from sharing it.
  std::string temp = path + ".tmp-" + std::to_string(getpid());
  // The mode 0600 passes to the final file with the rename, so a new export is readable only by
  // its owner, even when it replaces a file with wider permissions.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw ToolError("cannot write " + path + ": " + std::strerror(errno));
  if (const int error = platform::WriteAll(fd, bytes); error != 0) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw ToolError("cannot write " + path + ": " + std::strerror(error));
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    std::string reason = std::strerror(errno);
    ::unlink(temp.c_str());
    throw ToolError("cannot write " + path + ": " + reason);
  }
}

int Export(const Args& a, std::istream& in, bool interactive, std::ostream& out) {
  if (a.positional.size() != 2) throw ToolError("export needs KEY and FILE");
  if (a.value_name || a.type || a.data) throw ToolError("export takes only KEY, FILE and /y");
  std::string path = KeyPath(a.positional[0]);
  const std::string& file = a.positional[1];
  Registry registry(RegAccess::kRead);
  // Checked before the file question, so a wrong key is reported without asking about overwriting.
  if (!registry.KeyExists(path)) throw ToolError(kNotFound);
  if (!a.overwrite_file && ::access(file.c_str(), F_OK) == 0 &&
      !Confirm("File " + file + " already exists. Overwrite it?", "/y", in, interactive, out)) {
    out << "The operation was cancelled.\n";
    return 0;
  }
  // The whole tree is read and formatted in memory before the file is opened, so a failed read
  // leaves an existing file as it was.
  WriteFileAtomically(file, FormatRegFile(ReadRegTree(registry, path)));
  out << kDone << "\n";
  return 0;
}

int Import(const Args& a, std::ostream& out) {
  if (a.positional.size() != 1) throw ToolError("import needs exactly one FILE");
  if (a.value_name || a.type || a.data) throw ToolError("import takes only FILE");
  std::ifstream stream(a.positional[0], std::ios::binary);
  if (!stream) throw ToolError("cannot read " + a.positional[0]);
  std::ostringstream bytes;
  // Streaming an empty file sets the fail bit on `bytes`, but its text is just empty, and
  // ParseRegFile decides what that means.
  bytes << stream.rdbuf();
  std::vector<RegFileKey> keys;
  // The complete file is parsed before the store is opened, so a syntax error near its end cannot
  // leave the earlier keys applied.
  try {
    keys = ParseRegFile(bytes.str());
  } catch (const RegFileError& e) {
    throw ToolError(a.positional[0] + ": " + e.what() + "; nothing was imported");
  }
  // Stands outside the try block, so a failure to open the store is reported by RunRegTool without
  // the import suffix.
  Registry registry(RegAccess::kFull);
  try {
    ApplyRegFile(registry, keys);
  } catch (const RegistryError& e) {
    // The message holds only while ApplyRegFile applies either all keys or none; a change there
    // must keep that.
    throw ToolError(std::string(e.what()) + "; nothing was imported");
  }
  out << kDone << "\n";
  return 0;
}

// Serves both commands; `on` tells setting the mark from removing it.
int Protect(const Args& a, bool on, std::ostream& out) {
  if (a.positional.size() != 1) throw ToolError("protect and unprotect need exactly one KEY");
  std::string path = KeyPath(a.positional[0]);
  if (path.empty()) throw ToolError("Invalid key name: the root cannot be protected");
  Registry registry(RegAccess::kFull);
  if (!registry.KeyExists(path)) throw ToolError(kNotFound);
  // Asked up front, so a store that cannot be written gives the usual denied message before the
  // mark is touched.
  if (!registry.StoreWritable()) throw ToolError(kDenied);
  registry.SetProtected(path, on);
  out << kDone << "\n";
  return 0;
}

// Help that was asked for goes to `out` with exit code 0; a bad command line gets only an error
// pointing here. The text is fixed, so a change to the switches or types must be repeated in it.
void Usage(std::ostream& out) {
  out << "halvex-reg: the Halvex registry editor, with the command line of Windows' reg.\n"
         "\n"
         "Usage: halvex-reg query KEY [/v NAME | /ve] [/s]\n"
         "  or:  halvex-reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
         "  or:  halvex-reg delete KEY [/v NAME | /ve | /va] [/f]\n"
         "  or:  halvex-reg export KEY FILE [/y]\n"
         "  or:  halvex-reg import FILE\n"
         "  or:  halvex-reg protect KEY | unprotect KEY\n"
         "  or:  halvex-reg /?\n"
         "  /v NAME   the value NAME; /ve the key's default value; /va every value of the key\n"
         "  /s        query: the subkeys below the key too\n"
         "  /t TYPE   add: the type of the value (default REG_SZ)\n"
         "  /d DATA   add: the data\n"
         "  /f        add, delete: overwrite or delete without asking\n"
         "  /y        export: overwrite FILE without asking\n"
         "KEY begins with HKLM\\ or HKEY_LOCAL_MACHINE\\.\n"
         "TYPE: REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY, REG_NONE,\n"
         "REG_ACCOUNT (plain text stored scrambled; without /d it is read from standard input).\n"
         "export writes the text format of the Windows registry editor (UTF-16); import reads it\n"
         "(UTF-16, UTF-8, or windows-1251 under REGEDIT4). protect marks a key so that no program\n"
         "may open it for writing; unprotect removes the mark.\n"
         "\n"
         "Environment:\n"
         "  HALVEX_REGISTRY  the registry store (default /var/lib/halvex/registry.db)\n";
}

}  // namespace

int RunRegTool(const std::vector<std::string>& args, std::istream& in, bool interactive,
               std::ostream& out, std::ostream& err) {
  try {
    Args a = ParseArgs(args);
    // Tested before the command name, so "/?" after any first word, even an unknown one, prints
    // the usage.
    if (a.help) {
      Usage(out);
      return 0;
    }
    if (a.command == "query") return Query(a, out);
    if (a.command == "add") return Add(a, in, interactive, out);
    if (a.command == "delete") return Delete(a, in, interactive, out);
    if (a.command == "export") return Export(a, in, interactive, out);
    if (a.command == "import") return Import(a, out);
    if (a.command == "protect") return Protect(a, true, out);
    if (a.command == "unprotect") return Protect(a, false, out);
    // args[0] exists here because ParseArgs refuses an empty list; it is quoted as typed, not in
    // the lowered form used for matching.
    throw ToolError("unknown command '" + args[0] + "'; try halvex-reg /?");
  } catch (const ToolError& e) {
    err << "ERROR: " << e.what() << "\n";
  } catch (const RegistryError& e) {
    err << "ERROR: " << e.what() << "\n";
  } catch (const std::exception& e) {
    err << "ERROR: " << e.what() << "\n";
  }
  // Reached only from the handlers above, since each path through the try block returns or throws.
  return 1;
}

}  // namespace halvex
