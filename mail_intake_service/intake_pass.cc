#include "mail_intake_service/intake_pass.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "common/halvex_crypto.h"
#include "mail_intake_service/import_files.h"
#include "mail_intake_service/mail_message.h"
#include "mail_intake_service/subject_matches.h"
#include "mail_intake_service/unzip_archive.h"
#include "platform/service/unique_fd.h"

namespace halvex {

namespace {

constexpr char kArchivePrefix[] = "halvexwebexport_";
constexpr char kArchiveSuffix[] = ".zip";

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

bool IsIntakeArchiveName(const std::string& name) {
  const std::string lower = Lower(name);
  const size_t prefix = sizeof(kArchivePrefix) - 1;
  const size_t suffix = sizeof(kArchiveSuffix) - 1;
  return lower.size() >= prefix + suffix && lower.compare(0, prefix, kArchivePrefix) == 0 &&
         lower.compare(lower.size() - suffix, suffix, kArchiveSuffix) == 0;
}

// The whole file; the error names the file and the operating system's reason.
void ReadWholeFile(const std::string& path, std::vector<uint8_t>& buffer) {
  platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    throw std::runtime_error("Cannot open file \"" + path + "\". " + std::strerror(errno));
  }
  buffer.clear();
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = read(fd.get(), chunk, sizeof(chunk));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("Cannot read file \"" + path + "\". " + std::strerror(errno));
    }
    buffer.insert(buffer.end(), chunk, chunk + n);
  }
}

bool FolderExists(const std::string& folder) {
  struct stat st {};
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One level, as the import and "Back" folders are made; a failure shows at the next step.
void CreateFolderWhenMissing(const std::string& folder) {
  if (!FolderExists(folder)) mkdir(folder.c_str(), 0755);
}

bool ContainsIgnoringCase(const std::vector<std::string>& list, const std::string& text) {
  const std::string lower = Lower(text);
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& item) { return Lower(item) == lower; });
}

}  // namespace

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
                       IntakeServerFactory make_intake_server, std::string program_path)
    : settings_(settings),
      journal_(journal),
      retry_(retry),
      make_intake_server_(std::move(make_intake_server)),
      program_path_(std::move(program_path)) {}

void IntakePass::WriteLog(const std::string& text, bool enabled) {
  if (!enabled) return;
  std::string line = text;
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  journal_.WriteLog(line, true);
}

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
    std::vector<uint8_t> buffer;  // reused for every archive of the pass
    std::unique_ptr<IntakeServer> server;
    const bool received = MailRead();
    WriteLog(received ? "Processing files:" : "Search for not processed files:", verbose);
    try {
      ProcessArchives(buffer, server);
    } catch (const std::exception& e) {
      WriteLog(std::string("    Error. Request Data: ") + e.what(), true);
    }
    server.reset();  // released on this thread, before its COM apartment ends
    buffer.clear();
    buffer.shrink_to_fit();
    WriteLog("Finish RequestData Mervo InSrvc", verbose);
  } catch (const std::exception& e) {
    WriteLog(std::string("ERROR on Request Data (") + e.what() + ")", true);
  }
}

void IntakePass::ProcessArchives(std::vector<uint8_t>& buffer,
                                 std::unique_ptr<IntakeServer>& server) {
  for (const std::string& name : FindIntakeArchives(settings_.ImportFolder)) {
    // Another process still writes it: a later pass takes it.
    if (!FileIsFree(settings_.ImportFolder + name)) continue;
    try {
      ProcessArchive(name, buffer, server);
    } catch (const std::exception& e) {
      WriteLog("Error while unpack file \"" + name + "\" (" + e.what() + ")", true);
    }
  }
}

void IntakePass::ProcessArchive(const std::string& name, std::vector<uint8_t>& buffer,
                                std::unique_ptr<IntakeServer>& server) {
  const bool verbose = settings_.ExtendedLogs;
  const std::string& folder = settings_.ImportFolder;
  WriteLog(std::string(28, '-'), verbose);
  WriteLog("File " + name, verbose);
  if (!UnZipArchive(folder + name, folder, ArchivePassword(settings_.MailMarker))) {
    WriteLog("Error while unpack file \"" + name + "\"", true);
    return;
  }
  const std::string xml_name = name.substr(0, name.size() - 4) + ".xml";
  ReadWholeFile(folder + xml_name, buffer);
  WriteLog("File " + xml_name + " loaded", verbose);

  if (!server) server = make_intake_server_();
  const int32_t code = server->RequestData(buffer);
  if (code != 0) {
    WriteLog(
        "    Error. Halvex RequestData returned result is " + std::to_string(code) + " | " + name,
        true);
  } else {
    WriteLog("    Receiving of file  " + name + " is completed successfully", verbose);
  }

  const std::string back = folder + "Back";
  CreateFolderWhenMissing(back);
  if (rename((folder + name).c_str(), (back + "/" + name).c_str()) == 0) {
    WriteLog(" File " + name + " successfully moved to folder " + back + "/", verbose);
  }
  unlink((folder + xml_name).c_str());
  WriteLog("Folder of received files: " + back, verbose);
}

void IntakePass::Connect(Pop3Client& client) {
  client.Connect(settings_.POP3Server, settings_.POP3Port, settings_.POP3Login, settings_.POP3Pass);
}

bool IntakePass::MailRead() {
  const bool verbose = settings_.ExtendedLogs;
  if (settings_.POP3Server.empty()) {
    WriteLog("POP3 server is not set!", true);
    return false;
  }
  if (settings_.POP3Login.empty()) {
    WriteLog("Login is not set!", true);
    return false;
  }
  if (settings_.POP3Pass.empty()) {
    WriteLog("Password is not set!", true);
    return false;
  }

  Pop3Client client;
  try {
    Connect(client);
  } catch (const std::exception&) {
    WriteLog("POP3: Joining with server unsuccessfully", true);
    if (retry_.RetryCounter < settings_.TimeOutCount) {
      retry_.RetryPending = true;
      ++retry_.RetryCounter;
    } else {
      retry_.RetryPending = false;
    }
    return false;
  }
  retry_.RetryCounter = 0;
  retry_.RetryPending = false;

  const std::string& folder = settings_.ImportFolder;
  int ReceivedCount = 0;
  std::vector<std::string> ProcessedUids;
  bool RetrieveFailed = false;
  try {
    const int count = client.CheckMessages();
    WriteLog("Count of letters: " + std::to_string(count), verbose);
    for (int i = 1; i <= count; ++i) {
      WriteLog(std::string(42, '-'), verbose);
      std::string raw;
      MailMessage message;
      try {
        if (before_retrieve_) before_retrieve_(i);
        raw = client.Retrieve(i);
        message = ParseMailMessage(raw);
      } catch (const std::exception& e) {
        WriteLog("Error. Ошибка при приеме письма #" + std::to_string(i) + " " + e.what(), true);
        if (!client.Connected()) Connect(client);
        RetrieveFailed = true;
        continue;
      }
      const std::string subject = TrimText(message.subject);
      WriteLog("Subject of letter #" + std::to_string(i) + " : \"" + subject + "\"", verbose);
      if (!SubjectMatches(subject, settings_.MailMarker)) continue;

      WriteLog("This letter contain export data from Web", verbose);
      CreateFolderWhenMissing(folder);
      WriteLog(std::string(28, '-'), verbose);
      WriteLog("  POP3: Letter received:", verbose);
      WriteLog("  From:   " + message.from_address + " <" + message.from_name + ">", verbose);
      if (verbose) {
        // The copy is named by the sender's address, never by a folder in it.
        SaveFileInFolder(folder, LastNamePart(message.from_address) + ".txt", raw);
      }

      int AttachmentCount = 0;
      int SavedCount = 0;
      for (const MailAttachment& attachment : message.attachments) {
        ++AttachmentCount;
        const std::string name = LastNamePart(attachment.file_name);
        WriteLog("    Attachment name: " + attachment.file_name, verbose);
        WriteLog("    Attachment contentTransfer: " + attachment.content_transfer_encoding,
                 verbose);
        WriteLog("    Attachment contentDisposition: " + attachment.content_disposition, verbose);
        WriteLog("    File name: " + folder + name, verbose);
        try {
          SaveFileInFolder(folder, name, attachment.bytes);
          WriteLog("    File formed: " + folder + name, verbose);
          ++SavedCount;
          ++ReceivedCount;
        } catch (const std::system_error& e) {
          WriteLog("    Error while saving included file: " + std::to_string(e.code().value()),
                   true);
        }
      }

      if (AttachmentCount == SavedCount) {
        // A session that drops here takes the deletions made in it along: as after a failed
        // retrieve, the read goes on in a new session and deletes those letters again at its
        // end, so that their archives are not taken a second time by the next pass.
        auto reconnect_when_dropped = [&] {
          if (client.Connected()) return false;
          Connect(client);
          RetrieveFailed = true;
          return true;
        };
        std::string uid;
        try {
          if (before_command_) before_command_("UIDL", i);
          uid = client.Uidl(i);
          if (uid.empty())
            throw Pop3Error("The server gave no unique id for letter #" + std::to_string(i));
        } catch (const Pop3Error& e) {
          // Without its unique id the letter could not be deleted again after a drop: it
          // stays on the server, and the next pass takes it again.
          WriteLog(std::string("Error. ") + e.what(), true);
          reconnect_when_dropped();
          continue;
        }
        ProcessedUids.push_back(uid);
        try {
          if (before_command_) before_command_("DELE", i);
          client.Delete(i);
        } catch (const Pop3Error& e) {
          if (client.Connected()) throw;  // a refused deletion ends the read
          WriteLog(std::string("Error. ") + e.what(), true);
          reconnect_when_dropped();
          continue;  // deleted again with the others at the end
        }
      }

      if (AttachmentCount == 0) {
        WriteLog("    POP3: Letter without attachment was deleted.", verbose);
      } else if (AttachmentCount == SavedCount) {
        WriteLog("    POP3: Letter was deleted from server. Attachment saved.", verbose);
      } else {
        WriteLog("    POP3: Saved " + std::to_string(SavedCount) + " of " +
                     std::to_string(AttachmentCount) +
                     " message attachments. Not saved files keeped on mail server.",
                 verbose);
      }
    }

    if (RetrieveFailed && !ProcessedUids.empty()) RepeatRemoveProcessed(ProcessedUids, client);
    bool result = false;
    if (ReceivedCount > 0) {
      WriteLog("Total received " + std::to_string(ReceivedCount) + ".", true);
      result = true;
    }
    client.Disconnect();  // QUIT: the server now carries out the deletions
    retry_.RetryCounter = 0;
    retry_.RetryPending = false;
    return result;
  } catch (const std::exception& e) {
    client.Disconnect();
    WriteLog(std::string("ERROR on MailRead (") + e.what() + ")", true);
    return false;
  }
}

void IntakePass::RepeatRemoveProcessed(const std::vector<std::string>& ProcessedUids,
                                       Pop3Client& client) {
  try {
    if (!client.Connected()) Connect(client);
    const int count = client.CheckMessages();
    for (int j = 1; j <= count; ++j) {
      std::string uid;
      try {
        uid = client.Uidl(j);
      } catch (const Pop3Error& e) {
        WriteLog(std::string("Error. ") + e.what(), true);
        if (!client.Connected()) throw;
        continue;
      }
      if (!ContainsIgnoringCase(ProcessedUids, uid)) continue;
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
