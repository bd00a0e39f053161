/*
 * Carries out one intake pass: it fetches marked letters from a POP3 mailbox into the import
 * folder, then hands the XML documents of waiting archives to the intake server and files those
 * archives away. RequestDataPass drives both halves, and the second runs whether or not the first
 * brought anything, so archives left by earlier passes are taken up too. A record kept in the
 * import folder ties the halves together: a letter is entered before it is deleted, an archive by
 * name and digest after the server has answered, so work repeated after an interruption is
 * recognised. Failed connections are counted in the retry state, which outlasts the pass and
 * limits how often it is tried again.
 */
#include "mail_intake_service/intake_pass.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "common/content_digest.h"
#include "common/halvex_crypto.h"
#include "common/kept_files.h"
#include "common/setting_line.h"
#include "common/settings.h"
#include "mail_intake_service/import_files.h"
#include "mail_intake_service/letter_spool.h"
#include "mail_intake_service/mail_message.h"
#include "mail_intake_service/subject_matches.h"
#include "mail_intake_service/unzip_archive.h"
#include "platform/base/ascii_case.h"

namespace halvex {

namespace {

// The whole file; the error names the file and the operating system's reason.
void ReadWholeFile(const std::string& path, std::vector<uint8_t>& buffer) {
  // Keeps the capacity, so one buffer serves archive after archive without growing anew. A read
  // that throws halfway leaves part of a file here, which the next call clears.
  buffer.clear();
  ReadFileInPieces(path, [&](std::string_view piece) {
    buffer.insert(buffer.end(), piece.begin(), piece.end());
  });
}

// stat follows links, so a link to a folder counts as one. False also covers a path that cannot be
// examined, not just one that is absent.
bool FolderExists(const std::string& folder) {
  struct stat st {};
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One level, as the import and "Back" folders are made; a failure shows at the next step.
void CreateFolderWhenMissing(const std::string& folder) {
  if (!FolderExists(folder)) mkdir(folder.c_str(), 0755);
}

bool ContainsIgnoringCase(const std::vector<std::string>& list, const std::string& text) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& item) { return EqualsIgnoreCase(item, text); });
}

// The unique id in the answer to UIDL with a number: the text after the number.
std::string UniqueIdOf(const std::string& uidl_answer) {
  // "3 abc123\r\n" gives "abc123": the blank is at 1, the id begins at 2 and its last character is
  // at 7, so 6 characters are taken. An answer with no blank, or with only blanks after the
  // number, gives "".
  const size_t blank = uidl_answer.find(' ');
  if (blank == std::string::npos) return std::string();
  const size_t begin = uidl_answer.find_first_not_of(' ', blank);
  if (begin == std::string::npos) return std::string();
  const size_t end = uidl_answer.find_last_not_of(" \t\r\n");
  return uidl_answer.substr(begin, end + 1 - begin);
}

// The archive's document among the files unpacked from it: named like the archive with
// ".xml", letter case aside (a web side on Windows may write ".XML"); the exact name first.
std::string DocumentOf(const std::string& archive, const std::vector<std::string>& files) {
  // Cutting 4 characters relies on the name having passed IsIntakeArchiveName, which ends it in
  // ".zip": "HalvexWebExport_12.zip" becomes "HalvexWebExport_12.xml". The result is the name as
  // unpacked, not the wanted spelling, since the caller opens the file by it on a file system that
  // may tell case apart.
  const std::string wanted = archive.substr(0, archive.size() - 4) + ".xml";
  if (std::find(files.begin(), files.end(), wanted) != files.end()) return wanted;
  for (const std::string& file : files) {
    if (EqualsIgnoreCase(file, wanted)) return file;
  }
  throw ArchiveRefused("The archive holds no document " + wanted);
}

// The line of a letter that is not taken for its size; it names the letter by its number and,
// when the server gives it, its unique id.
std::string TooLargeLetterLine(Pop3Client& client, int number, uint64_t size, uint64_t limit) {
  std::string unique_id;
  // The id only helps the reader of the log, so failing to get it must not lose the line itself.
  // The failed command may have cost the connection; ReceiveLetter checks that right after writing
  // the line.
  try {
    unique_id = UniqueIdOf(client.Uidl(number));
  } catch (const Pop3Error&) {
  }
  return "Error. Letter #" + std::to_string(number) +
         (unique_id.empty() ? std::string() : " (unique id " + unique_id + ")") + " has " +
         std::to_string(size) + " bytes, more than the limit of " + std::to_string(limit) +
         " bytes (MaxLetterSizeMB); it is not taken and stays on the server";
}

constexpr char kStaysForALaterPass[] = "; the archive stays in the import folder for a later pass";

// The subfolder of the import folder for archives that can never be loaded.
constexpr char kRefusedFolder[] = "Refused";

}  // namespace

// Gathers the names before any is worked on, because processing moves archives out of this same
// folder. A folder that does not exist simply holds no archives; any other failure to open it
// throws. Only names are judged here, in the order the system lists them, and subfolders are not
// entered, so archives in "Back" and "Refused" are not found again.
std::vector<std::string> FindIntakeArchives(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) return names;
    throw std::system_error(errno, std::generic_category(), "Cannot search " + folder);
  }
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (IsIntakeArchiveName(name)) names.push_back(name);
  }
  closedir(dir);
  return names;
}

IntakePass::IntakePass(const MailIntakeSettings& settings, Journal& journal, RetryState& retry,
                       IntakeServerClientFactory make_intake_server, std::string program_path)
    : settings_(settings),
      journal_(journal),
      retry_(retry),
      make_intake_server_(std::move(make_intake_server)),
      program_path_(std::move(program_path)) {}

// Turns control characters into blanks, so that text taken from a letter, such as a subject or an
// attachment name, cannot break one entry into several lines. The cast matters where char is
// signed: bytes of UTF-8 text from 0x80 up would otherwise be negative, count as below 0x20 and be
// blanked.
void IntakePass::WriteLog(const std::string& text, bool enabled) {
  if (!enabled) return;
  std::string line = text;
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  journal_.WriteLog(line, true);
}

// Nothing derived from std::exception leaves this method; it ends up in the log. With IsNormal the
// retry count starts afresh at 0, without it the count goes on from the passes before. Dropping
// record_ makes this pass read the record from the folder again at its first use.
void IntakePass::RequestDataPass(bool IsNormal) {
  const bool verbose = settings_.ExtendedLogs;
  try {
    WriteLog(std::string(60, '='), verbose);
    WriteLog("Start RequestData Mervo InSrvc", verbose);
    WriteLog(program_path_, settings_.WebExtendedLogs);
    if (IsNormal) {
      retry_.RetryCounter = 0;
      retry_.RetryPending = false;
    }
    const int counter_at_start = retry_.RetryCounter;
    record_.reset();
    mail_connection_failed_ = false;
    intake_unreachable_ = false;
    std::vector<uint8_t> buffer;  // reused for every archive of the pass
    // Stays null until a document is ready to be handed over, so a pass with nothing new to load
    // never makes the server object. It is then shared by the remaining archives of the pass.
    std::unique_ptr<IntakeServerClient> server;
    const bool received = MailRead();
    WriteLog(received ? "Processing files:" : "Search for not processed files:", verbose);
    // Has a handler of its own so that a folder that cannot be searched still lets the expired
    // archives be removed and the retry be counted below.
    try {
      ProcessArchives(buffer, server);
    } catch (const std::exception& e) {
      WriteLog(std::string("    Error. Request Data: ") + e.what(), true);
    }
    server.reset();  // released on this thread, before its COM apartment ends
    RemoveExpiredArchives();
    // Archives wait for the intake server: retry passes as after a failed mailbox connection,
    // counted once per pass and bounded from where the pass began (a good mailbox connection
    // in between does not start the count again).
    if (intake_unreachable_ && !mail_connection_failed_) {
      // For example, a pass that begins at 2 has the count set to 0 by its good mailbox
      // connection; it is put back to 2 here and counted to 3. When the mailbox connection failed,
      // ConnectMailbox has already counted this pass, hence the condition.
      retry_.RetryCounter = counter_at_start;
      CountFailedConnection();
    }
    buffer.clear();
    buffer.shrink_to_fit();
    WriteLog("Finish RequestData Mervo InSrvc", verbose);
  } catch (const std::exception& e) {
    WriteLog(std::string("ERROR on Request Data (") + e.what() + ")", true);
  }
}

void IntakePass::ProcessArchives(std::vector<uint8_t>& buffer,
                                 std::unique_ptr<IntakeServerClient>& server) {
  // What a pass that was killed while it saved or unpacked left behind (this pass's saves have
  // all ended).
  RemoveLeftSaveFiles(settings_.ImportFolder);
  // Has to come before the loop, whose archives are unpacked into working folders of the same
  // kind.
  RemoveLeftUnpackFolders(settings_.ImportFolder);
  for (const std::string& name : FindIntakeArchives(settings_.ImportFolder)) {
    // Another process still writes it: a later pass takes it.
    if (!FileIsFree(settings_.ImportFolder + name)) continue;
    // One archive's failure is logged and the next is still tried. The archive that failed stays
    // in the folder unless it had been moved before the error.
    try {
      ProcessArchive(name, buffer, server);
    } catch (const std::exception& e) {
      WriteLog("Error while unpack file \"" + name + "\" (" + e.what() + ")", true);
    }
  }
}

// Takes one archive from its digest to its final folder. It ends in "Back" when the server has
// answered or the record already knows it, in "Refused" when its content can never be loaded, and
// stays where it is when the cause may pass.
void IntakePass::ProcessArchive(const std::string& name, std::vector<uint8_t>& buffer,
                                std::unique_ptr<IntakeServerClient>& server) {
  const bool verbose = settings_.ExtendedLogs;
  const std::string& folder = settings_.ImportFolder;
  WriteLog(std::string(28, '-'), verbose);
  WriteLog("File " + name, verbose);
  // Taken once, before unpacking, and used again for the entry after loading. Name and digest are
  // looked up together, so an archive that comes under a known name with new content is loaded.
  const std::string digest = FileContentDigest(folder + name);
  if (Record().HasArchive(name, digest)) {
    WriteLog("    File " + name + " was loaded before; it is not loaded again", true);
    MoveToBack(name);
    return;
  }
  {
    // Unpacked into a working folder of the archive's own, which goes once the document is
    // read, whatever happens: nothing the archive holds joins the import folder, and only its
    // document is handed over (an intake archive inside it is never loaded).
    std::optional<UnpackedArchive> unpacked;
    try {
      unpacked.emplace(UnpackArchive(folder + name, folder, ArchivePassword(settings_.MailMarker),
                                     settings_.MaxUnzipFileSize));
    } catch (const ArchiveRefused& e) {
      // ArchiveRefused concerns the archive itself and would come back in every pass, so the
      // archive is moved out of the way. The general handler below takes it that a later pass may
      // succeed and leaves the archive in place.
      WriteLog("Error while unpack file \"" + name + "\"", true);
      WriteLog(std::string("    Reason: ") + e.what(), true);
      MoveToRefused(name);
      return;
    } catch (const std::exception& e) {
      WriteLog("Error while unpack file \"" + name + "\"", true);
      WriteLog(std::string("    Reason: ") + e.what() + kStaysForALaterPass, true);
      return;
    }
    std::string xml_name;
    try {
      xml_name = DocumentOf(name, unpacked->files());
    } catch (const ArchiveRefused& e) {
      WriteLog("Error while unpack file \"" + name + "\" (" + e.what() + ")", true);
      MoveToRefused(name);
      return;
    }
    // An error here goes up to ProcessArchives: the working folder is released on the way out, and
    // the archive, neither recorded nor moved, is tried again by a later pass.
    ReadWholeFile(unpacked->folder() + xml_name, buffer);
    WriteLog("File " + xml_name + " loaded", verbose);
  }

  int32_t code = 0;
  try {
    // When making the object throws, `server` stays null, so the next archive tries to make it
    // again.
    if (!server) server = make_intake_server_();
    code = server->RequestData(buffer);
  } catch (const IntakeServerError& e) {
    // Nothing of the document is at fault: it waits for the server (the object is made anew
    // for the next archive when its server has gone).
    intake_unreachable_ = true;
    WriteLog("Error while unpack file \"" + name + "\" (" + e.what() + ")", true);
    WriteLog(
        std::string("    Reason: the intake server could not be reached") + kStaysForALaterPass,
        true);
    return;
  }
  if (code != 0) {
    WriteLog(
        "    Error. Halvex RequestData returned result is " + std::to_string(code) + " | " + name,
        true);
  } else {
    WriteLog("    Receiving of file  " + name + " is completed successfully", verbose);
  }
  // This is the one result code that means "try again". Any other code, zero or not, goes on to be
  // recorded and moved to "Back", so a document the server answered with an error is logged but
  // not sent a second time.
  if (code == rdrConnectError) {
    intake_unreachable_ = true;
    WriteLog(std::string("    Reason: the database could not be reached") + kStaysForALaterPass,
             true);
    return;
  }

  try {
    // Recorded before the move: if the process ends between the two steps, the next pass finds the
    // archive known and only moves it. A failure to record does not stop the move, which by itself
    // keeps the archive out of the next search.
    Record().AddArchive(name, digest);
  } catch (const std::exception& e) {
    WriteLog(std::string("    Error. The archive is not recorded as loaded: ") + e.what(), true);
  }
  MoveToBack(name);
  WriteLog("Folder of received files: " + folder + "Back", verbose);
}

void IntakePass::MoveToBack(const std::string& name) {
  const std::string& folder = settings_.ImportFolder;
  const std::string back = folder + "Back";
  CreateFolderWhenMissing(back);
  // rename replaces an archive of the same name in "Back", so the newest one is kept there. When
  // it fails, nothing is logged and the archive stays in the import folder; if it was recorded,
  // the next pass comes back here without loading it.
  if (rename((folder + name).c_str(), (back + "/" + name).c_str()) == 0) {
    MarkFiledNow(back + "/" + name);
    WriteLog(" File " + name + " successfully moved to folder " + back + "/",
             settings_.ExtendedLogs);
  }
}

// Unlike MoveToBack, this replaces nothing: a refused archive may be the only copy of its data, so
// one whose name is taken by other content gets a new name, and the log line then adds " as " and
// that name. If the move fails, the archive stays and is refused again by the next pass.
void IntakePass::MoveToRefused(const std::string& name) {
  const std::string refused = settings_.ImportFolder + kRefusedFolder + "/";
  CreateFolderWhenMissing(refused);
  try {
    const std::string kept = MoveFileKeepingOthers(settings_.ImportFolder, name, refused);
    MarkFiledNow(refused + kept);
    WriteLog("    File " + name + " can never be loaded; it is moved to folder " + refused +
                 (kept == name ? "" : " as " + kept),
             true);
  } catch (const std::system_error& e) {
    WriteLog(std::string("    Error. The archive is not moved out of the way: ") + e.what() +
                 kStaysForALaterPass,
             true);
  }
}

void IntakePass::RemoveExpiredArchives() {
  // Both folders follow the same KeepFilesDays, and only files with an archive's name are
  // considered. A refused archive that was renamed, such as "HalvexWebExport_7 (2).zip", still has
  // such a name and expires like the others.
  for (const std::string subfolder : {"Back", kRefusedFolder}) {
    const std::string folder = settings_.ImportFolder + subfolder + "/";
    const std::vector<std::string> removed =
        RemoveExpiredFiles(folder, IsIntakeArchiveName, DateTime::Now(), settings_.KeepFilesDays);
    if (!removed.empty()) {
      WriteLog(RemovedFilesLine(removed.size(), folder, settings_.KeepFilesDays),
               settings_.ExtendedLogs);
    }
  }
}

// Loads the record at the first call of a pass and gives the same object to later calls, so
// letters and archives see each other's entries. When loading throws, record_ stays empty and the
// next call tries again.
IntakeRecord& IntakePass::Record() {
  if (!record_) {
    record_.emplace(IntakeRecord::Load(settings_.ImportFolder,
                                       RecordRetention::FromDays(settings_.IntakeRecordDays),
                                       [this](const std::string& line) { WriteLog(line, true); }));
  }
  return *record_;
}

// Allows TimeOutCount retries in a row. With 3, failures at counts 0, 1 and 2 each ask for a retry
// and raise the count to 3; the next failure finds 3, clears RetryPending and leaves the count
// alone. With 0 no retry is ever asked for.
void IntakePass::CountFailedConnection() {
  if (retry_.RetryCounter < settings_.TimeOutCount) {
    retry_.RetryPending = true;
    ++retry_.RetryCounter;
  } else {
    retry_.RetryPending = false;
  }
}

void IntakePass::Connect(Pop3Client& client) {
  client.Connect(settings_.POP3Server, settings_.POP3Port, settings_.POP3Login, settings_.POP3Pass);
}

// True only when at least one attachment was newly saved; the caller uses this just to word its
// log. An error after connecting ends the read without counting a failed connection, since the
// count was cleared when the mailbox answered.
bool IntakePass::MailRead() {
  if (!MailboxSettingsComplete()) return false;
  Pop3Client client(pop3_deadlines_, stop_requested_);
  if (!ConnectMailbox(client)) return false;
  retry_.RetryCounter = 0;
  retry_.RetryPending = false;
  MailboxRead read(client);
  try {
    const int count = client.CheckMessages();
    WriteLog("Count of letters: " + std::to_string(count), settings_.ExtendedLogs);
    // Deleting while counting upwards works because POP3 only marks a letter at DELE: the numbers
    // of the others do not move within a session.
    for (int number = 1; number <= count; ++number) TakeLetter(read, number);
    return EndMailRead(read);
  } catch (const std::exception& e) {
    client.Disconnect();
    WriteLog(std::string("ERROR on MailRead (") + e.what() + ")", true);
    return false;
  }
}

// Stops at the first empty setting, so with all three empty only the server is reported. Missing
// settings do not count as a failed connection: no retry is asked for, and the archives already in
// the folder are still processed.
bool IntakePass::MailboxSettingsComplete() {
  struct Required {
    const std::string& value;
    const char* name;
    const char* missing_line;
  };
  for (const Required& setting :
       {Required{settings_.POP3Server, kPOP3Server, "POP3 server is not set!"},
        Required{settings_.POP3Login, kPOP3Login, "Login is not set!"},
        Required{settings_.POP3Pass, kPOP3Pass, "Password is not set!"}}) {
    if (setting.value.empty()) {
      WriteLog(setting.missing_line, true);
      WriteLog(SettingLine(MervoPop3Key, setting.name, setting.value), true);
      return false;
    }
  }
  return true;
}

bool IntakePass::ConnectMailbox(Pop3Client& client) {
  try {
    Connect(client);
    return true;
  } catch (const std::exception& e) {
    WriteLog("POP3: Joining with server unsuccessfully", true);
    WriteLog(std::string("    Reason: ") + e.what(), true);
    // The settings it comes from: the account when the server refused it, else the server's
    // address.
    if (dynamic_cast<const Pop3LoginRefused*>(&e) != nullptr) {
      WriteLog(SettingLine(MervoPop3Key, kPOP3Login, settings_.POP3Login), true);
      WriteLog(SettingLine(MervoPop3Key, kPOP3Pass, settings_.POP3Pass), true);
    } else {
      WriteLog(SettingLine(MervoPop3Key, kPOP3Server, settings_.POP3Server), true);
      WriteLog(SettingLine(MervoPop3Key, kPOP3Port, settings_.POP3Port), true);
    }
    // Tells RequestDataPass that this pass has been counted, so that an unreachable intake server
    // in the same pass does not count it twice.
    mail_connection_failed_ = true;
    CountFailedConnection();
    return false;
  }
}

// A session that drops before QUIT loses its deletion marks, so letters deleted so far are still
// in the mailbox. Setting retrieve_failed makes EndMailRead delete them again. If connecting anew
// fails, the exception goes up to MailRead and ends the read.
void IntakePass::ReconnectWhenDropped(MailboxRead& read) {
  if (read.client.Connected()) return;
  Connect(read.client);
  read.retrieve_failed = true;
}

void IntakePass::WriteImportFolderSetting() {
  // An import folder that is not there (it could not be made) is the setting's fault.
  if (!FolderExists(settings_.ImportFolder)) {
    WriteLog(SettingLine(SettingsKey, kCFolderMervoImport, settings_.ImportFolder), true);
  }
}

// Leaves a letter untouched on the server unless its subject matches and its attachments are all
// dealt with. The checks go from cheap to costly: a letter refused earlier is passed over before
// it is downloaded, and the unique id is obtained before anything is saved, because without it the
// letter could not be recorded.
void IntakePass::TakeLetter(MailboxRead& read, int number) {
  const bool verbose = settings_.ExtendedLogs;
  WriteLog(std::string(42, '-'), verbose);
  if (RefusedBefore(read, number)) return;
  ReceivedLetter letter;
  if (!ReceiveLetter(read, number, letter)) return;
  if (!letter.refusal.empty()) {
    RefuseLetter(read, number, letter.refusal);
    return;
  }
  const std::string subject = TrimText(letter.message.subject);
  WriteLog("Subject of letter #" + std::to_string(number) + " : \"" + subject + "\"", verbose);
  if (!SubjectMatches(subject, settings_.MailMarker)) return;

  WriteMarkedLetter(letter);
  const std::optional<std::string> uidl_answer = QueryUniqueId(read, number);
  if (!uidl_answer) return;
  const std::string unique_id = UniqueIdOf(*uidl_answer);
  // True when an earlier read recorded the letter but its deletion did not take effect. The
  // attachments are then left alone and only the deletion is made up for.
  const bool taken_before = Record().HasLetter(unique_id);
  AttachmentCounts counts;
  if (taken_before) {
    WriteLog("    POP3: The attachments of this letter were saved before (unique id " + unique_id +
                 "); it is deleted again.",
             true);
  } else {
    counts = SaveAttachments(read, letter.message);
  }
  bool deleted = false;
  if (taken_before || counts.AllSaved()) {
    deleted = RecordAndDeleteLetter(read, number, *uidl_answer, taken_before);
  }
  WriteLetterOutcome(counts, taken_before, deleted);
}

// Returns false when the letter was not received, with the reason already logged. True with a
// filled letter.refusal means the transfer went well but the form was bad, which the caller
// records. The spool is handed out inside `letter` because WriteMarkedLetter reads it again for
// the copy.
bool IntakePass::ReceiveLetter(MailboxRead& read, int number, ReceivedLetter& letter) {
  const std::string& folder = settings_.ImportFolder;
  uint64_t size = 0;
  try {
    if (before_retrieve_) before_retrieve_(number);
    size = read.client.LetterSize(number);
    // A letter exactly as large as the limit is still taken. A larger one is never requested, and
    // is reported after the try block.
    if (size <= settings_.MaxLetterSize) {
      CreateFolderWhenMissing(folder);
      letter.spool.emplace(folder);
      MailMessageReader reader;
      read.client.Retrieve(number, size, settings_.MaxLetterSize, [&](std::string_view piece) {
        if (!letter.refusal.empty()) return;  // the rest of a refused letter is passed over
        // Caught inside the callback so that a malformed letter does not break off the transfer:
        // the rest of the answer is still read from the connection, and the outer handler, meant
        // for failed transfers, is not reached.
        try {
          reader.Take(piece);
        } catch (const LetterFormError& e) {
          letter.refusal = e.what();
          return;
        }
        letter.spool->Append(piece);
      });
      if (letter.refusal.empty()) {
        try {
          letter.message = reader.Finish(letter.spool->fd());
        } catch (const LetterFormError& e) {
          letter.refusal = e.what();
        }
      }
    }
  } catch (const std::exception& e) {
    WriteLog("Error. Ошибка при приеме письма #" + std::to_string(number) + " " + e.what(), true);
    WriteImportFolderSetting();
    // Unlike ReconnectWhenDropped, this sets the flag even if the connection held, so after any
    // failed reception the deletions are checked again at the end.
    if (!read.client.Connected()) Connect(read.client);
    read.retrieve_failed = true;
    return false;
  }
  if (size > settings_.MaxLetterSize) {
    WriteLog(TooLargeLetterLine(read.client, number, size, settings_.MaxLetterSize), true);
    ReconnectWhenDropped(read);
    return false;
  }
  return true;
}

// True means "pass over this letter", which includes a failed UIDL: the letter is then left for a
// later pass. Asking first whether there are any refusals spares a UIDL per letter in the usual
// case. Ids met here are collected so that EndMailRead can renew their entries in one go.
bool IntakePass::RefusedBefore(MailboxRead& read, int number) {
  if (!Record().HasRefusedLetters()) return false;
  std::string unique_id;
  try {
    unique_id = UniqueIdOf(read.client.Uidl(number));
  } catch (const Pop3Error& e) {
    WriteLog(std::string("Error. ") + e.what(), true);
    ReconnectWhenDropped(read);
    return true;
  }
  if (!Record().HasRefusedLetter(unique_id)) return false;
  read.refused_met.push_back(unique_id);
  return true;
}

void IntakePass::RefuseLetter(MailboxRead& read, int number, const std::string& reason) {
  // Without a unique id the refusal cannot be recorded, so the letter is downloaded and refused
  // again next time; the log line then leaves out "and is not read again". The same holds when
  // writing the record fails.
  const std::optional<std::string> uidl_answer = QueryUniqueId(read, number);
  const std::string unique_id = uidl_answer ? UniqueIdOf(*uidl_answer) : std::string();
  std::string not_recorded;
  if (!unique_id.empty()) {
    try {
      Record().AddRefusedLetters({unique_id});
    } catch (const std::exception& e) {
      not_recorded = e.what();
    }
  }
  const bool recorded = !unique_id.empty() && not_recorded.empty();
  WriteLog("Error. Ошибка при приеме письма #" + std::to_string(number) +
               " The letter is refused for its form" +
               (unique_id.empty() ? std::string() : " (unique id " + unique_id + ")") +
               "; it stays on the server" + (recorded ? " and is not read again" : ""),
           true);
  WriteLog("    Reason: " + reason, true);
  if (!not_recorded.empty()) {
    WriteLog("    Error. The refusal is not recorded: " + not_recorded, true);
  }
}

void IntakePass::WriteMarkedLetter(const ReceivedLetter& letter) {
  const bool verbose = settings_.ExtendedLogs;
  const MailMessage& message = letter.message;
  WriteLog("This letter contain export data from Web", verbose);
  CreateFolderWhenMissing(settings_.ImportFolder);
  WriteLog(std::string(28, '-'), verbose);
  WriteLog("  POP3: Letter received:", verbose);
  WriteLog("  From:   " + message.from_address + " <" + message.from_name + ">", verbose);
  // The copy is made only with extended logs. It has one name per sender address, so a later
  // letter from the same sender replaces it. Failing to save it is logged and does not keep the
  // attachments from being taken.
  if (!verbose) return;
  // The copy is named by the sender's address, never by a folder in it.
  try {
    SaveFileInFolder(
        settings_.ImportFolder, LastNamePart(message.from_address) + ".txt",
        [&](const std::function<void(std::string_view)>& put) { letter.spool->ReadPieces(put); });
  } catch (const std::system_error& e) {
    WriteLog(std::string("    Error. The copy of the letter is not saved: ") + e.what(), true);
  }
}

std::optional<std::string> IntakePass::QueryUniqueId(MailboxRead& read, int number) {
  try {
    if (before_command_) before_command_("UIDL", number);
    std::string uidl_answer = read.client.Uidl(number);
    // Thrown as a Pop3Error so that a missing id takes the same way as a failed command: logged,
    // and nullopt returned. The connection is still up in that case, so ReconnectWhenDropped does
    // nothing.
    if (UniqueIdOf(uidl_answer).empty())
      throw Pop3Error("The server gave no unique id for letter #" + std::to_string(number));
    return uidl_answer;
  } catch (const Pop3Error& e) {
    WriteLog(std::string("Error. ") + e.what(), true);
    ReconnectWhenDropped(read);
    return std::nullopt;
  }
}

IntakePass::AttachmentCounts IntakePass::SaveAttachments(MailboxRead& read,
                                                         const MailMessage& message) {
  AttachmentCounts counts;
  // Goes on after a failure, so one bad attachment does not hold back the others.
  for (const MailAttachment& attachment : message.attachments) {
    ++counts.found;
    if (TakeAttachment(read, attachment)) ++counts.saved;
  }
  return counts;
}

// True means the letter is no longer needed for this attachment: it was saved now, or its archive
// was loaded before. Only the first case raises received_count.
bool IntakePass::TakeAttachment(MailboxRead& read, const MailAttachment& attachment) {
  const bool verbose = settings_.ExtendedLogs;
  const std::string& folder = settings_.ImportFolder;
  const std::string name = LastNamePart(attachment.file_name);
  WriteLog("    Attachment name: " + attachment.file_name, verbose);
  WriteLog("    Attachment contentTransfer: " + attachment.content_transfer_encoding, verbose);
  WriteLog("    Attachment contentDisposition: " + attachment.content_disposition, verbose);
  WriteLog("    File name: " + folder + name, verbose);
  const ContentPieces content = [&](const std::function<void(std::string_view)>& put) {
    attachment.Decode(put);
  };
  // An archive is decoded twice, first for its digest and then for saving, so that one already
  // loaded never reaches the import folder. Other attachments have no entry in the record and go
  // straight to saving.
  if (IsIntakeArchiveName(name)) {
    std::string digest;
    try {
      ContentDigester digester;
      content([&](std::string_view piece) { digester.Add(piece); });
      digest = digester.Hex();
    } catch (const std::system_error& e) {
      WriteSaveFailed(e);
      return false;
    }
    if (Record().HasArchive(name, digest)) {
      WriteLog("    File " + name + " was loaded before; it is not saved again", true);
      try {
        // Kept among the newest for as long as a letter keeps bringing it.
        Record().AddArchive(name, digest);
      } catch (const std::exception&) {
      }
      return true;
    }
  }
  try {
    // A file name with no usable last part arrives here as "" and is refused with EINVAL, so the
    // attachment counts as not saved.
    SaveAttachment(folder, name, content);
    WriteLog("    File formed: " + folder + name, verbose);
    ++read.received_count;
    return true;
  } catch (const std::system_error& e) {
    WriteSaveFailed(e);
    return false;
  }
}

void IntakePass::WriteSaveFailed(const std::system_error& error) {
  WriteLog("    Error while saving included file: " + std::to_string(error.code().value()), true);
  WriteLog(std::string("    Reason: ") + error.what(), true);
  WriteImportFolderSetting();
}

// The order guards against loss and repetition: entry first, then deletion. If the entry cannot be
// written the letter stays; if the deletion fails after it, the next read finds the letter
// recorded and deletes it without saving again.
bool IntakePass::RecordAndDeleteLetter(MailboxRead& read, int number,
                                       const std::string& uidl_answer, bool taken_before) {
  if (!taken_before) {
    try {
      Record().AddLetter(UniqueIdOf(uidl_answer));  // on disk before the letter is deleted
    } catch (const std::exception& e) {
      WriteLog(std::string("    Error. The letter stays on the server: ") + e.what(), true);
      return false;
    }
  }
  // Noted before DELE is sent, so a connection lost during the command still leaves the letter on
  // the list for RepeatRemoveProcessed.
  read.processed_uids.push_back(uidl_answer);
  try {
    if (before_command_) before_command_("DELE", number);
    read.client.Delete(number);
  } catch (const Pop3Error& e) {
    if (read.client.Connected()) throw;  // a refused deletion ends the read
    WriteLog(std::string("Error. ") + e.what(), true);
    ReconnectWhenDropped(read);
    return false;  // deleted again with the others at the end
  }
  return true;
}

void IntakePass::WriteLetterOutcome(const AttachmentCounts& counts, bool taken_before,
                                    bool deleted) {
  // For a letter taken before, the counts are still those of an empty AttachmentCounts; without
  // this return it would be reported as a letter without attachment.
  const bool verbose = settings_.ExtendedLogs;
  // A letter taken before, or one taken but not deleted, has had its own line.
  if (taken_before || (counts.AllSaved() && !deleted)) return;
  if (counts.found == 0) {
    WriteLog("    POP3: Letter without attachment was deleted.", verbose);
  } else if (counts.AllSaved()) {
    WriteLog("    POP3: Letter was deleted from server. Attachment saved.", verbose);
  } else {
    WriteLog("    POP3: Saved " + std::to_string(counts.saved) + " of " +
                 std::to_string(counts.found) +
                 " message attachments. Not saved files keeped on mail server.",
             verbose);
  }
}

bool IntakePass::EndMailRead(MailboxRead& read) {
  // Has to happen before Disconnect, while deletions can still be marked in this session.
  if (read.retrieve_failed && !read.processed_uids.empty()) {
    RepeatRemoveProcessed(read.processed_uids, read.client);
  }
  // A refused letter's entry lasts while the letter stays on the server.
  if (!read.refused_met.empty()) {
    try {
      Record().AddRefusedLetters(read.refused_met);
    } catch (const std::exception& e) {
      WriteLog(
          std::string("    Error. The letters refused before are not recorded anew: ") + e.what(),
          true);
    }
  }
  bool result = false;
  if (read.received_count > 0) {
    WriteLog("Total received " + std::to_string(read.received_count) + ".", true);
    result = true;
  }
  read.client.Disconnect();  // QUIT: the server now carries out the deletions
  retry_.RetryCounter = 0;
  retry_.RetryPending = false;
  return result;
}

// Goes through the mailbox again after a disturbed read and deletes what was already processed.
// Errors are not passed on: a letter missed here is in the record, and the next pass deletes it as
// taken before.
void IntakePass::RepeatRemoveProcessed(const std::vector<std::string>& processed_uids,
                                       Pop3Client& client) {
  try {
    if (!client.Connected()) Connect(client);
    // Asked again because this may be a new session, whose number of letters can differ from the
    // first.
    const int count = client.CheckMessages();
    for (int j = 1; j <= count; ++j) {
      std::string uid;
      try {
        uid = client.Uidl(j);
      } catch (const Pop3Error& e) {
        WriteLog(std::string("Error. ") + e.what(), true);
        // A lost connection ends the whole round, as each further command would fail too. A mere
        // refusal concerns this letter alone, for instance one already marked deleted in this
        // session, and the loop goes on.
        if (!client.Connected()) throw;
        continue;
      }
      if (!ContainsIgnoringCase(processed_uids, uid)) continue;
      WriteLog("Repeated remove UIN:" + uid, true);
      try {
        client.Delete(j);
      } catch (const Pop3Error& e) {
        WriteLog(std::string("Error. ") + e.what(), true);
        if (!client.Connected()) throw;
      }
    }
  } catch (const std::exception&) {
  }
}

}  // namespace halvex
