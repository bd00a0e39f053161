// Fuzz target of the letter reading: the bytes are a letter as the mailbox gives it, read as
// it arrives, in pieces whose length the letter's length sets; its subject is checked for the
// intake marker and every attachment is saved into the import folder under the name the intake
// takes from its file name.
//
// Findings: a crash, leak, overflow or undefined behaviour; an exception other than the
// refusal of a letter that is no message or is past the bounds of its form; an attachment
// whose content lies outside the letter; an attachment name that is a path, or a file that
// lands anywhere but in the import folder under that name.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "common/halvex_crypto.h"
#include "mail_intake_service/fuzz/fuzz_support.h"
#include "mail_intake_service/import_files.h"
#include "mail_intake_service/letter_spool.h"
#include "mail_intake_service/mail_message.h"
#include "mail_intake_service/subject_matches.h"

namespace fs = std::filesystem;
using halvex::fuzz::Finding;
using halvex::fuzz::WorkFolder;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path import = WorkFolder() / "import";
  const std::string folder = import.string() + "/";
  fs::create_directory(import);
  const size_t piece_size = size % 509 + 1;
  const std::string_view letter(reinterpret_cast<const char*>(data), size);
  // The letter as the intake takes it: into a file, and into the reader piece by piece.
  halvex::LetterSpool spool(folder);
  halvex::MailMessageReader reader;
  halvex::MailMessage message;
  try {
    for (size_t at = 0; at < letter.size(); at += piece_size) {
      const std::string_view piece = letter.substr(at, piece_size);
      spool.Append(piece);
      reader.Take(piece);
    }
    message = reader.Finish(spool.fd());
  } catch (const std::runtime_error&) {
    return 0;  // not a letter at all, or refused for its form
  }
  halvex::SubjectMatches(halvex::TrimText(message.subject), halvex::kIntakeMarker);

  for (const halvex::MailAttachment& attachment : message.attachments) {
    if (attachment.begin > attachment.end || attachment.end > letter.size()) {
      Finding("an attachment's content outside the letter");
    }
    const std::string name = halvex::LastNamePart(attachment.file_name);
    if (name.empty()) continue;
    if (name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") {
      Finding("an attachment name that is a path: " + name);
    }
    try {
      halvex::SaveAttachment(folder, name, [&](const std::function<void(std::string_view)>& put) {
        attachment.Decode(put);
      });
    } catch (const std::system_error&) {
      continue;  // refused (a name too long, a file of that name that is no archive, ...)
    }
    if (!fs::is_regular_file(fs::symlink_status(import / name))) {
      Finding("the attachment did not land in the import folder as " + name);
    }
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(WorkFolder())) {
    if (entry.path() != import)
      Finding("written beside the import folder: " + entry.path().string());
  }
  fs::remove_all(import);
  return 0;
}
