// One intake pass: read the mailbox, save the attachments of the letters that carry the intake
// marker into the import folder and delete those letters, then unpack every intake archive
// "HalvexWebExport_*.zip" of the import folder, hand its XML document to the intake server
// and file the archive in the folder "Back".
//
// A letter is taken into a file of the import folder as it arrives (letter_spool.h) and read
// from there, so that no letter is held whole in memory; a letter larger than MaxLetterSize is
// not taken and stays on the server.
//
// Nothing is taken twice: the intake record (intake_record.h) of the import folder lists the
// letters whose attachments were saved and the archives that were loaded. An archive whose
// document could not be stored because the intake server or its database could not be reached
// stays in the import folder for a later pass, and the pass then counts as a failed connection
// for the retry passes. An archive that cannot be unpacked for a cause outside it (too little
// free space) stays too, for the next pass. One refused for a fault of its own (not a ZIP
// archive, damaged, not for the archive password, over the size limit, a member refused) or
// without its document can never be loaded: it is moved once into the folder "Refused" of the
// import folder.
//
// Everything runs on the worker thread. The settings are only read; the retry state is
// written here (a failed connection sets it, a successful one or a normal pass clears it) and
// read by the worker loop of the same thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/journal.h"
#include "mail_intake_service/intake_record.h"
#include "mail_intake_service/intake_server.h"
#include "mail_intake_service/mail_intake_settings.h"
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
             IntakeServerFactory make_intake_server, std::string program_path);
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
  // Deletes again, in a session of its own when the one of the read has dropped, the letters
  // whose unique ids are listed; ends silently on an error outside a single letter.
  void RepeatRemoveProcessed(const std::vector<std::string>& ProcessedUids, Pop3Client& client);
  // The archive loop; the intake server is made at the first archive that needs it.
  void ProcessArchives(std::vector<uint8_t>& buffer, std::unique_ptr<IntakeServer>& server);
  void ProcessArchive(const std::string& name, std::vector<uint8_t>& buffer,
                      std::unique_ptr<IntakeServer>& server);
  // Files the archive in "Back" (made when missing), replacing one of that name there.
  void MoveToBack(const std::string& name);
  // Moves an archive that can never be loaded into "Refused" (made when missing), keeping what
  // is there already (MoveFileKeepingOthers); on failure it stays for the next pass.
  void MoveToRefused(const std::string& name);

  const MailIntakeSettings& settings_;
  Journal& journal_;
  RetryState& retry_;
  const IntakeServerFactory make_intake_server_;
  const std::string program_path_;
  std::function<bool()> stop_requested_;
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
