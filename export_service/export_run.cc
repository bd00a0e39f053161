#include "export_service/export_run.h"

#include <unistd.h>

#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/halvex_crypto.h"
#include "common/kept_files.h"
#include "common/setting_line.h"
#include "common/settings.h"
#include "common/zip_writer.h"
#include "export_service/export_event_log.h"
#include "export_service/file_version.h"
#include "export_service/mail/letter.h"
#include "export_service/mail/smtp_gateway.h"
#include "export_service/sections/client_list_sections.h"
#include "export_service/sections/document_sections.h"
#include "export_service/sections/section_parts.h"
#include "export_service/work_files.h"
#include "platform/base/text.h"

namespace halvex {

std::string ExportStamp(const std::string& emitent_info, DateTime start) {
  const DateTimeFields f = start.Fields();
  return emitent_info + "0001" + "_" + Pad(f.year, 4) + Pad(f.month, 2) + Pad(f.day, 2) +
         Pad(f.hour, 2) + Pad(f.minute, 2) + Pad(f.second, 2) + Pad(f.millisecond, 3);
}

std::string PartFileName(const std::string& prefix, const std::string& stamp, int number) {
  return prefix + stamp + "_" + std::to_string(number) + ".xml";
}

std::string PackageFileName(const std::string& stamp) {
  return std::string(kPrefixClientList) + stamp + "_1.zip";
}

void AddOrderEntry(XmlDocument& order_list, const std::string& section_name,
                   const std::string& file_name) {
  std::optional<XmlElement> section = order_list.FindChild(order_list.root(), section_name);
  if (!section) section = order_list.AddElement(order_list.root(), section_name);
  order_list.AddTextElement(*section, "File", file_name);
}

namespace {

// The package's name while it is built.
constexpr char kPartialSuffix[] = ".partial";

// A failure that ends the run once its always line has been written.
class RunFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace

ExportRun::ExportRun(const ExportSettings& settings, ExportDatabase& database, Journal& journal,
                     AcrossRuns& across_runs, RunReports& reports,
                     std::shared_ptr<MailReportBridge> bridge, std::string program_path,
                     int32_t client_look_ahead)
    : settings_(settings),
      database_(database),
      journal_(journal),
      reports_(reports),
      bridge_(std::move(bridge)),
      program_path_(std::move(program_path)),
      sections_(settings, database, journal, across_runs, program_path_, client_look_ahead) {}

ExportRun::~ExportRun() = default;

void ExportRun::Process() {
  Outcome outcome = Outcome::kFailed;
  try {
    WriteLog(std::string(60, '-'), settings_.extended_logs);
    WriteLog("HALVEX MERVO OUT", true);
    WriteLog(program_path_, true);
    WriteLog("version: " + GetFileVersion(program_path_), true);
    // Dates of the run are always written day first with "." (the `date` format); the line
    // records the convention in the journal as before.
    WriteLog("DateSeparator=\".\" ShortDateFormat=\"dd.MM.yyyy\"", settings_.extended_logs);
    std::exception_ptr error;
    try {
      outcome = RunSteps();
    } catch (...) {
      error = std::current_exception();
      outcome = Outcome::kFailed;
    }
    // Clean-up of every run: the part on its way into the package is waited for (a failed run
    // removes its files next), the order list goes, and every cursor a section left open is
    // closed before the session ends, so that the next run starts each section afresh.
    packer_.Finish();
    order_list_.reset();
    database_.CloseAllCursors();
    try {
      database_.Disconnect();
    } catch (...) {
      if (!error) error = std::current_exception();
    }
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    WriteLog(std::string("ERROR on ProcessExport (") + e.what() + ")", true);
  }
  RemoveExpiredPackages();
  if (outcome == Outcome::kFailed) {
    if (has_files_) RemoveRunFiles();
    reports_.RunFailed();
  }
}

ExportRun::Outcome ExportRun::RunSteps() {
  if (!settings_.DeliversByMail() && settings_.sharing_folder.empty()) {
    // A setting that no retry can mend: said in the journal and the event log, and no run.
    const std::string error = "Error. The exchange folder (FolderSharing) is empty: no export";
    WriteLog(error, true);
    WriteLog(SettingLine(SettingsKey, kFolderSharing, ""), true);
    WriteEventLogError(error);
    return Outcome::kNotRun;
  }
  if (!database_.Connect(settings_, journal_)) return Outcome::kFailed;
  WriteLog("Exchange type = " + std::to_string(settings_.exchange_type), settings_.extended_logs);
  const std::string& work = settings_.work_folder;
  try {
    WriteLog("Prepare to transfer", settings_.extended_logs);
    const std::string emitent_info = database_.EmitentInfo();
    stamp_ = ExportStamp(emitent_info, database_.LocalNow());
    package_name_ = PackageFileName(stamp_);
    CreateFolderOneLevel(work);
    RemoveLeftovers();
    has_files_ = true;

    order_list_.emplace(kOrderListName);

    ExportTextSection(TextSectionKind::kClientListConfirm);
    ExportTextSection(TextSectionKind::kClientList);
    WriteLog("ClientList successful!", true);
    ExportDocumentSection(false);
    ClearMemoryXMLDocument();
    WriteLog("InfoData successful!", true);
    ExportDocumentSection(true);
    ClearMemoryXMLDocument();
    WriteLog("ClientData successful!", true);

    FinishPackage();

    database_.Disconnect();
    WriteLog("Start to transfer", settings_.extended_logs);
    CreateFolderOneLevel(work + "Back");

    if (settings_.DeliversByMail()) {
      return SendMail(work + package_name_) ? Outcome::kMailHandedOver : Outcome::kFailed;
    }
    return DeliverToFolder() ? Outcome::kDelivered : Outcome::kFailed;
  } catch (const RunFailure&) {
    return Outcome::kFailed;  // its line is written
  } catch (const std::exception& e) {
    // The part on its way into the package failed first when it failed at all: its line
    // comes before that of the error which ended the run.
    const std::optional<PartPacker::Outcome> packing = packer_.Finish();
    if (packing && !packing->written) {
      WriteLog("Export ERROR! (" + packing->reason + ")", true);
    } else if (packing && !packing->packed) {
      LogPackingFailure(packing->part_file, packing->reason);
    }
    WriteLog(std::string("Export ERROR! (") + e.what() + ")", true);
    // A working folder that is not there (it could not be made) is the setting's fault.
    if (!FolderExists(work)) WriteLog(SettingLine(SettingsKey, kFolderExport, work), true);
    return Outcome::kFailed;
  }
}

void ExportRun::ExportTextSection(TextSectionKind kind) {
  const bool confirm = kind == TextSectionKind::kClientListConfirm;
  const std::string prefix = confirm ? kPrefixClientListConfirm : kPrefixClientList;
  const std::string section = confirm ? kSectionClientListConfirm : kSectionClientList;
  TextSectionState& state = confirm ? confirm_state_ : client_list_state_;
  int number = 0;
  bool more = true;
  while (more) {
    ++number;
    std::string text;
    more = confirm ? GetClientListConfirm(sections_, state, text)
                   : GetClientList(sections_, state, text);
    const std::string part = settings_.work_folder + PartFileName(prefix, stamp_, number);
    const uint32_t crc = WriteTextPartFile(part, text);
    ZipPart(part, section, crc);
  }
  TakePackedPart();
}

void ExportRun::ExportDocumentSection(bool client_data) {
  const std::string prefix = client_data ? kPrefixClientData : kPrefixClientInfo;
  const std::string section = client_data ? kSectionClientData : kSectionInfoData;
  int number = 0;
  bool more = true;
  while (more) {
    ++number;
    more = client_data ? GetClientData(sections_, document_) : GetInfoData(sections_, document_);
    // The section has logged its error and the run would go on; but a section cut short by the
    // loss of the database session is no error of one procedure: what it has written lacks
    // rows that nobody can tell are missing, so nothing of this run may go out.
    if (!database_.Connected()) throw std::runtime_error("The database session is lost");
    const std::string part = settings_.work_folder + PartFileName(prefix, stamp_, number);
    ZipPart(part, section, document_.Copy());
  }
  TakePackedPart();
}

void ExportRun::ZipPart(const std::string& part_file, const std::string& section_name,
                        uint32_t crc) {
  TakePackedPart();
  packer_.Start(PartialPackagePath(), part_file, ArchivePassword(settings_.mail_marker), crc);
  packing_section_ = section_name;
}

void ExportRun::ZipPart(const std::string& part_file, const std::string& section_name,
                        std::unique_ptr<const XmlDocument> document) {
  TakePackedPart();
  packer_.Start(PartialPackagePath(), part_file, ArchivePassword(settings_.mail_marker),
                std::move(document));
  packing_section_ = section_name;
}

void ExportRun::TakePackedPart() {
  const std::optional<PartPacker::Outcome> done = packer_.Finish();
  if (!done) return;
  // A part that could not be saved ends the run as it would have where it was built.
  if (!done->written) throw std::runtime_error(done->reason);
  if (!done->packed) {
    LogPackingFailure(done->part_file, done->reason);
    throw RunFailure(done->reason);
  }
  if (order_list_)
    AddOrderEntry(*order_list_, packing_section_, std::string(BaseName(done->part_file)));
  if (::unlink(done->part_file.c_str()) != 0) {
    WriteLog("Error. cannot delete file:" + done->part_file, true);
  }
}

void ExportRun::LogPackingFailure(const std::string& file, const std::string& reason) {
  WriteLog("Error. cannot pack file:" + file + " (" + reason + ")", true);
}

void ExportRun::FinishPackage() {
  const std::string order_file = settings_.work_folder + kOrderListName + ".xml";
  const uint32_t crc = order_list_->SaveToFile(order_file);
  std::string reason;
  if (!ZipArchive(PartialPackagePath(), order_file, ArchivePassword(settings_.mail_marker), &reason,
                  crc, ArchiveFlush::kByCaller)) {
    LogPackingFailure(order_file, reason);
    throw RunFailure(reason);
  }
  if (::unlink(order_file.c_str()) != 0) {
    WriteLog("Error. cannot delete file:" + order_file, true);
  }
  const std::string package = settings_.work_folder + package_name_;
  if (const int error = MoveFileReplacing(PartialPackagePath(), package); error != 0) {
    WriteLog("Error. cannot rename file:" + PartialPackagePath() + " to " + package + " (" +
                 std::strerror(error) + ")",
             true);
    throw RunFailure(std::strerror(error));
  }
}

void ExportRun::ClearMemoryXMLDocument() {
  try {
    document_.Reset("ClientList");
  } catch (const std::exception& e) {
    WriteLog(std::string("Error on ClearMemoryXMLDocument: ") + e.what(), true);
  }
}

std::string ExportRun::PartialPackagePath() const {
  return settings_.work_folder + package_name_ + kPartialSuffix;
}

void ExportRun::RemoveRunFiles() {
  const std::string& work = settings_.work_folder;
  for (const char* prefix :
       {kPrefixClientListConfirm, kPrefixClientList, kPrefixClientInfo, kPrefixClientData}) {
    DeleteFilesByMask(work + prefix + stamp_ + "_*.xml");
  }
  DeleteFilesByMask(work + kOrderListName + ".xml");
  DeleteFilesByMask(work + PackageFileName(stamp_) + kPartialSuffix + "*");
}

void ExportRun::RemoveLeftovers() {
  const std::string& work = settings_.work_folder;
  std::vector<std::string> removed;
  for (const char* prefix :
       {kPrefixClientListConfirm, kPrefixClientList, kPrefixClientInfo, kPrefixClientData}) {
    for (std::string& path : DeleteFilesByMask(work + prefix + "*.xml")) {
      removed.push_back(std::move(path));
    }
  }
  for (const std::string& mask : {work + kOrderListName + ".xml",
                                  work + kPrefixClientList + "*.zip" + kPartialSuffix + "*"}) {
    for (std::string& path : DeleteFilesByMask(mask)) removed.push_back(std::move(path));
  }
  for (const std::string& path : removed) {
    WriteLog("Deleted a file left by an earlier run: " + path, true);
  }
}

void ExportRun::RemoveExpiredPackages() {
  const std::string back = settings_.work_folder + "Back/";
  const std::vector<std::string> removed = RemoveExpiredFiles(
      back,
      [](std::string_view name) {
        return name.starts_with(kPrefixClientList) && name.ends_with(".zip");
      },
      DateTime::Now(), settings_.keep_files_days);
  if (!removed.empty()) {
    WriteLog(RemovedFilesLine(removed.size(), back, settings_.keep_files_days),
             settings_.extended_logs);
  }
}

bool ExportRun::DeliverToFolder() {
  const std::string& sharing = settings_.sharing_folder;
  const std::string package = settings_.work_folder + package_name_;
  const int error = CopyFileAtomically(package, sharing + package_name_);
  if (error != 0) {
    WriteLog("Can not copy file: " + package + "\r\n Code file error: " + std::to_string(error),
             settings_.extended_logs);
    // Not delivered: the package stays in the working folder, not among the delivered ones.
    WriteLog(
        "Error. cannot copy file:" + package + " to " + sharing + " (" + std::strerror(error) + ")",
        true);
    WriteLog(SettingLine(SettingsKey, kFolderSharing, sharing), true);
    return false;
  }
  WriteLog(package + " copied to " + sharing, settings_.extended_logs);
  WriteLog("Package delivered to " + sharing + package_name_, true);
  if (MoveToBack(settings_, journal_, package_name_) == 0) {
    WriteLog(package + " moved to the backup", settings_.extended_logs);
  }
  return true;
}

int MoveToBack(const ExportSettings& settings, Journal& journal, const std::string& package_name) {
  const std::string package = settings.work_folder + package_name;
  const std::string back = settings.work_folder + "Back/";
  // The package was built without flushing it (the copy delivered is flushed on its own): the
  // one kept in "Back" is flushed before it takes its place there.
  FlushFile(package);
  const int error = MoveFileReplacing(package, back + package_name);
  if (error == 0) {
    MarkFiledNow(back + package_name);  // kept from its delivery on
  } else {
    journal.WriteLog(
        "Failed to move file: " + package + "\r\n Code file error: " + std::to_string(error),
        settings.extended_logs);
    journal.WriteLog(
        "Error. cannot move file:" + package + " to " + back + " (" + std::strerror(error) + ")",
        true);
    journal.WriteLog(SettingLine(SettingsKey, kFolderExport, settings.work_folder), true);
  }
  return error;
}

bool ExportRun::SendMail(const std::string& package_file) {
  auto gateway = std::make_unique<TSmtpGateway>();
  std::weak_ptr<MailReportBridge> bridge = bridge_;
  // The gateway's callbacks run on its thread: lines go to the journal at once, outcome reports
  // are handed to the main thread. Once the stop has begun (or the service object is gone) the
  // bridge is cut and they are dropped.
  gateway->SetOnLog([bridge](const std::string& text) {
    if (auto b = bridge.lock()) b->Log(text);
  });
  gateway->SetOnFailed([bridge](const TLetter*, SmtpFailure failure) {
    if (auto b = bridge.lock()) b->PostFailed(failure);
  });
  gateway->SetOnSent([bridge](const TLetter& letter) {
    auto b = bridge.lock();
    if (!b) return;
    const auto* package = dynamic_cast<const TLetterPackage*>(&letter);
    b->PostSent(package != nullptr ? package->PackageName() : std::string(), letter.To());
  });

  const SmtpSettings& smtp = settings_.smtp;
  gateway->SetHost(smtp.server);
  gateway->SetPort(std::to_string(smtp.port));
  gateway->SetUserName(smtp.login);
  gateway->SetPassword(smtp.password);
  gateway->SetAuthType(smtp.use_authentication == 1 ? TSmtpGateway::kAuthLogin
                                                    : TSmtpGateway::kAuthNone);
  gateway->SetUseTls(false);
  gateway->SetLogEnabled(true);

  auto letter = std::make_unique<TLetterPackage>();
  letter->SetPackageName(package_name_);
  letter->SetTo(smtp.recipient);
  letter->SetFrom(smtp.sender);
  letter->SetFromName(smtp.sender);
  letter->SetSubject(settings_.mail_marker);
  letter->SetBody({""});
  TLetter& queued = gateway->AddLetter(std::move(letter));
  if (!queued.AddAttachment(package_file)) {
    // A letter without its package would tell the web side nothing: it is not sent, and its
    // failure is reported like that of a refused letter ("File ... does not exist" is logged).
    queued.SetErrorText("File " + package_file + " does not exist");
    queued.ReportError();
    return false;
  }
  TSmtpGateway::Resume(std::move(gateway));
  return true;
}

}  // namespace halvex
