// One intake pass: read the mailbox, save the attachments of the letters that carry the intake
// marker into the import folder and delete those letters, then unpack every intake archive
// "HalvexWebExport_*.zip" of the import folder, hand its XML document to the intake server
// and file the archive in the folder "Back". An archive is unpacked into a working folder of
// its own, which goes whatever the outcome: only its document is read from there, and nothing
// it holds joins the import folder (an intake archive inside one is never loaded).
//
// A letter is taken into a file of the import folder as it arrives (letter_spool.h) and read
// from there, so that no letter is held whole in memory; a letter larger than MaxLetterSize is
// not taken and stays on the server. Its form is read as it arrives too (mail_message.h): a
// letter past the bounds of its form (a header too long, too many parts, parts nested too deep)
// is refused at once, the rest of it passed over; it stays on the server, and the record keeps
// it as refused, so that later passes do not read it again.
//
// Nothing is taken twice: the intake record (intake_record.h) of the import folder lists the
// letters whose attachments were saved and the archives that were loaded. An archive whose
// document could not be stored because the intake server or its database could not be reached
// stays in the import folder for a later pass, and the pass then counts as a failed connection
// for the retry passes. An archive that cannot be unpacked for a cause outside it (too little
// free space) stays too, for the next pass. One refused for a fault of its own (not a ZIP
// archive, damaged, not for the archive password, over the size limit, a member refused) or
// without its document can never be loaded: it is moved once into the folder "Refused" of the
// import folder. Archives in "Back" and "Refused" are removed once older than KeepFilesDays.
//
// Everything runs on the worker thread. The settings are only read; the retry state is
// written here (a failed connection sets it, a successful one or a normal pass clears it) and
// read by the worker loop of the same thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/journal.h"
#include "mail_intake_service/intake_record.h"
#include "mail_intake_service/intake_server_client.h"
#include "mail_intake_service/letter_spool.h"
#include "mail_intake_service/mail_intake_settings.h"
#include "mail_intake_service/mail_message.h"
#include "mail_intake_service/pop3_client.h"

namespace halvex {

struct RetryState {
  bool RetryPending = false;  // retry passes are due
  int RetryCounter = 0;       // retry passes scheduled since the last good connection
};

class IntakePass {
 public:
  // REQUIRES: every argument outlives the pass. program_path: written at the start of a pass
  // when WebExtendedLogs is on. make_intake_server is called on the worker thread at the first
  // archive of a pass that needs the server.
  IntakePass(const MailIntakeSettings& settings, Journal& journal, RetryState& retry,
             IntakeServerClientFactory make_intake_server, std::string program_path);
  IntakePass(const IntakePass&) = delete;
  IntakePass& operator=(const IntakePass&) = delete;

  // The whole pass; never throws (its errors are written to the journal).
  void RequestDataPass(bool IsNormal);
  // Reads the mailbox; true when attachments were saved.
  bool MailRead();

  // stop_requested: asked while the mail server is awaited; once it answers true, the session
  // with the mail server is ended at once and the mailbox read ends (the archive loop still
  // runs). Set before the first pass.
  void SetStopRequest(std::function<bool()> stop_requested) {
    stop_requested_ = std::move(stop_requested);
  }

  // For tests: the deadlines of the mail server's answers (Pop3Deadlines).
  void SetPop3Deadlines(Pop3Deadlines deadlines) { pop3_deadlines_ = deadlines; }
  // For tests: called with the letter number before each letter is retrieved.
  void SetBeforeRetrieveHook(std::function<void(int)> hook) { before_retrieve_ = std::move(hook); }
  // For tests: called with "UIDL" or "DELE" and the letter number before that command of the
  // read (not before those of the repeated removal).
  void SetBeforeCommandHook(std::function<void(const std::string&, int)> hook) {
    before_command_ = std::move(hook);
  }

 private:
  // Lines quote texts from outside (subjects, names, addresses, server answers): their control
  // characters are written as blanks, so that no text can break its line or forge another.
  void WriteLog(const std::string& text, bool enabled);
  void Connect(Pop3Client& client);
  // The retry rule of a failed connection: a retry pass is due while fewer than TimeOutCount
  // were scheduled.
  void CountFailedConnection();
  // The record of the import folder, read once per pass at its first use (throws when it
  // cannot be read: nothing is then taken).
  IntakeRecord& Record();

  // One mailbox read: its session and what it keeps from letter to letter.
  struct MailboxRead {
    explicit MailboxRead(Pop3Client& session) : client(session) {}
    Pop3Client& client;
    int received_count = 0;                   // attachments saved into the import folder
    std::vector<std::string> processed_uids;  // UIDL answers of the letters recorded as taken
    bool retrieve_failed = false;  // a session dropped: its deletions are made again at the end
    std::vector<std::string> refused_met;  // unique ids of letters refused before, still there
  };
  // A letter taken into a spool file of the import folder, and what was read of it (the
  // attachments read from the spool); or, for a letter refused for its form, the reason.
  struct ReceivedLetter {
    std::optional<LetterSpool> spool;
    MailMessage message;
    std::string refusal;
  };
  struct AttachmentCounts {
    int found = 0;
    int saved = 0;  // or loaded before
    bool AllSaved() const { return found == saved; }
  };

  // The steps of MailRead. Each writes its own lines; an error that none of them handles ends
  // the read ("ERROR on MailRead (...)").
  // False, with the line of what is missing, when the mailbox account is not complete.
  bool MailboxSettingsComplete();
  // False, with its lines and a failed connection counted, when the mail server cannot be
  // reached or refuses the account.
  bool ConnectMailbox(Pop3Client& client);
  // Receives, saves, records and deletes one letter.
  void TakeLetter(MailboxRead& read, int number);
  // True when the letter was refused for its form by an earlier pass (it is not read again), or
  // when that cannot be told for want of its unique id (it stays for a later pass).
  bool RefusedBefore(MailboxRead& read, int number);
  // The lines of a letter refused for its form, and its entry in the record.
  void RefuseLetter(MailboxRead& read, int number, const std::string& reason);
  // False when the letter cannot be retrieved or is larger than MaxLetterSize: it stays on the
  // server (the session is made again when it dropped). True also for a letter refused for its
  // form (letter.refusal).
  bool ReceiveLetter(MailboxRead& read, int number, ReceivedLetter& letter);
  // The lines of a letter that carries the intake marker, and its copy when ExtendedLogs is on.
  void WriteMarkedLetter(const ReceivedLetter& letter);
  // The server's answer to UIDL for the letter; none when it gives no unique id: the letter
  // can then be neither recorded nor deleted again, and stays on the server.
  std::optional<std::string> QueryUniqueId(MailboxRead& read, int number);
  AttachmentCounts SaveAttachments(MailboxRead& read, const MailMessage& message);
  // Saves one attachment into the import folder; true also for an intake archive that was
  // loaded before (not saved again).
  bool TakeAttachment(MailboxRead& read, const MailAttachment& attachment);
  void WriteSaveFailed(const std::system_error& error);
  // The setting's line when the import folder is not there (it could not be made).
  void WriteImportFolderSetting();
  // Records the letter as taken (on disk before it is deleted) and deletes it; false when it
  // stays on the server for now. A refused deletion throws (it ends the read).
  bool RecordAndDeleteLetter(MailboxRead& read, int number, const std::string& uidl_answer,
                             bool taken_before);
  void WriteLetterOutcome(const AttachmentCounts& counts, bool taken_before, bool deleted);
  // A session that drops at UIDL or DELE takes the deletions made in it along: as after a
  // failed retrieve, the read goes on in a new session and deletes those letters again at its
  // end, so that the next pass does not meet them again.
  void ReconnectWhenDropped(MailboxRead& read);
  // Deletes again what a dropped session lost, ends the session (QUIT: the server carries out
  // the deletions) and clears the retry state; true when attachments were saved.
  bool EndMailRead(MailboxRead& read);
  // Deletes again, in a session of its own when the one of the read has dropped, the letters
  // whose unique ids are listed; ends silently on an error outside a single letter.
  void RepeatRemoveProcessed(const std::vector<std::string>& processed_uids, Pop3Client& client);

  // The archive loop; the intake server is made at the first archive that needs it.
  void ProcessArchives(std::vector<uint8_t>& buffer, std::unique_ptr<IntakeServerClient>& server);
  void ProcessArchive(const std::string& name, std::vector<uint8_t>& buffer,
                      std::unique_ptr<IntakeServerClient>& server);
  // Files the archive in "Back" (made when missing), replacing one of that name there.
  void MoveToBack(const std::string& name);
  // Moves an archive that can never be loaded into "Refused" (made when missing), keeping what
  // is there already (MoveFileKeepingOthers); on failure it stays for the next pass.
  void MoveToRefused(const std::string& name);
  // Removes the archives of "Back" and "Refused" older than KeepFilesDays; those of the import
  // folder itself wait for a pass and stay.
  void RemoveExpiredArchives();

  const MailIntakeSettings& settings_;
  Journal& journal_;
  RetryState& retry_;
  const IntakeServerClientFactory make_intake_server_;
  const std::string program_path_;
  std::function<bool()> stop_requested_;
  Pop3Deadlines pop3_deadlines_;
  std::function<void(int)> before_retrieve_;
  std::function<void(const std::string&, int)> before_command_;

  // State of the running pass.
  std::optional<IntakeRecord> record_;
  bool mail_connection_failed_ = false;  // MailRead counted a failed connection
  bool intake_unreachable_ = false;      // an archive waits for the server or its database
};

// The names of the intake archives in `folder` (IsIntakeArchiveName), in the order the file
// system gives them; none for a missing folder.
// Throws std::system_error when the folder cannot be read.
std::vector<std::string> FindIntakeArchives(const std::string& folder);

}  // namespace halvex
