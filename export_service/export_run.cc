// The export run of TsrvHalvexExport_Out: header lines, connection, stamp, the four sections
// in part files packed one by one into the package, the order list, and the delivery.
#include "export_service/export_run.h"

#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "common/halvex_crypto.h"
#include "common/setting_line.h"
#include "common/settings.h"
#include "common/zip_writer.h"
#include "export_service/export_event_log.h"
#include "export_service/export_service.h"
#include "export_service/file_version.h"
#include "export_service/mail/letter.h"
#include "export_service/mail/smtp_gateway.h"
#include "export_service/sections/client_list_sections.h"
#include "export_service/sections/document_sections.h"
#include "export_service/sections/section_parts.h"
#include "export_service/work_files.h"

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

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The package's name while it is built.
constexpr char kPartialSuffix[] = ".partial";

// A failure that ends the run once its always line has been written.
class RunFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace

void TsrvHalvexExport_Out::ProcessExport() {
  RunOutcome outcome = RunOutcome::kFailed;
  run_stamp_.clear();
  try {
    WriteLog(std::string(60, '-'), FExtendedLogs);
    WriteLog("HALVEX MERVO OUT", true);
    WriteLog(ProgramPath(), true);
    WriteLog("version: " + GetFileVersion(ProgramPath()), true);
    // Dates of the run are always written day first with "." (the `date` format); the line
    // records the convention in the journal as before.
    WriteLog("DateSeparator=\".\" ShortDateFormat=\"dd.MM.yyyy\"", FExtendedLogs);
    std::exception_ptr error;
    try {
      outcome = RunSteps();
    } catch (...) {
      error = std::current_exception();
      outcome = RunOutcome::kFailed;
    }
    // Clean-up of every run: the part on its way into the package is waited for (a failed run
    // removes its files next), the order list goes, and every cursor a section left open is
    // closed before the session ends, so that the next run starts each section afresh.
    packer_.Finish();
    order_list_.reset();
    CloseAllCursors();
    try {
      if (osSession.Connected()) osSession.Disconnect();
    } catch (...) {
      if (!error) error = std::current_exception();
    }
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    WriteLog(std::string("ERROR on ProcessExport (") + e.what() + ")", true);
  }
  if (outcome == RunOutcome::kFailed) {
    if (!run_stamp_.empty()) RemoveRunFiles(run_stamp_);
    RunFailed();
  }
}

TsrvHalvexExport_Out::RunOutcome TsrvHalvexExport_Out::RunSteps() {
  if (FTypeChange == 0 && FFolderSharing.empty()) {
    // A setting that no retry can mend: said in the journal and the event log, and no run.
    const std::string error = "Error. The exchange folder (FolderSharing) is empty: no export";
    WriteLog(error, true);
    WriteLog(SettingLine(SettingsKey, kFolderSharing, ""), true);
    WriteEventLogError(error);
    return RunOutcome::kNotRun;
  }
  if (!Connect()) return RunOutcome::kFailed;
  WriteLog("Exchange type = " + std::to_string(FTypeChange), FExtendedLogs);
  try {
    WriteLog("Prepare to transfer", FExtendedLogs);
    FEmitentInfo = GetEmitentInfo();
    FStamp = ExportStamp(FEmitentInfo, LocalNow());
    FZipName = PackageFileName(FStamp);
    CreateFolderOneLevel(FFolderExport);
    RemoveLeftovers();
    run_stamp_ = FStamp;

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

    if (osSession.Connected()) osSession.Disconnect();
    WriteLog("Start to transfer", FExtendedLogs);
    CreateFolderOneLevel(FFolderExport + "Back");

    if (FTypeChange != 0) {
      return SendMail(FFolderExport + FZipName) ? RunOutcome::kMailHandedOver : RunOutcome::kFailed;
    }
    return DeliverToFolder() ? RunOutcome::kDelivered : RunOutcome::kFailed;
  } catch (const RunFailure&) {
    return RunOutcome::kFailed;  // its line is written
  } catch (const std::exception& e) {
    // The part on its way into the package failed first when it failed at all: its line
    // comes before that of the error which ended the run.
    const std::optional<PartPacker::Outcome> packing = packer_.Finish();
    if (packing && !packing->packed) LogPackingFailure(packing->part_file, packing->reason);
    WriteLog(std::string("Export ERROR! (") + e.what() + ")", true);
    // A working folder that is not there (it could not be made) is the setting's fault.
    if (!FolderExists(FFolderExport))
      WriteLog(SettingLine(SettingsKey, kFolderExport, FFolderExport), true);
    return RunOutcome::kFailed;
  }
}

void TsrvHalvexExport_Out::ExportTextSection(TextSectionKind kind) {
  const bool confirm = kind == TextSectionKind::kClientListConfirm;
  const std::string prefix = confirm ? kPrefixClientListConfirm : kPrefixClientList;
  const std::string section = confirm ? kSectionClientListConfirm : kSectionClientList;
  TTextSectionState& state = confirm ? confirm_state_ : client_list_state_;
  int number = 0;
  bool more = true;
  while (more) {
    ++number;
    std::string text;
    more = confirm ? GetClientListConfirm(*this, state, text) : GetClientList(*this, state, text);
    const std::string part = FFolderExport + PartFileName(prefix, FStamp, number);
    const uint32_t crc = WriteTextPartFile(part, text);
    ZipPart(PartialPackagePath(), part, section, crc);
  }
  TakePackedPart();
}

void TsrvHalvexExport_Out::ExportDocumentSection(bool client_data) {
  const std::string prefix = client_data ? kPrefixClientData : kPrefixClientInfo;
  const std::string section = client_data ? kSectionClientData : kSectionInfoData;
  int number = 0;
  bool more = true;
  while (more) {
    ++number;
    more = client_data ? GetClientData(*this, xmldTemp) : GetInfoData(*this, xmldTemp);
    // The section has logged its error and the run would go on; but a section cut short by the
    // loss of the database session is no error of one procedure: what it has written lacks
    // rows that nobody can tell are missing, so nothing of this run may go out.
    if (!osSession.Connected()) throw std::runtime_error("The database session is lost");
    const std::string part = FFolderExport + PartFileName(prefix, FStamp, number);
    const uint32_t crc = xmldTemp.SaveToFile(part);
    ZipPart(PartialPackagePath(), part, section, crc);
  }
  TakePackedPart();
}

void TsrvHalvexExport_Out::ZipPart(const std::string& package_file, const std::string& part_file,
                                   const std::string& section_name, uint32_t crc) {
  TakePackedPart();
  packer_.Start(package_file, part_file, ArchivePassword(FMailMarker), crc);
  packing_section_ = section_name;
}

void TsrvHalvexExport_Out::TakePackedPart() {
  const std::optional<PartPacker::Outcome> done = packer_.Finish();
  if (!done) return;
  if (!done->packed) {
    LogPackingFailure(done->part_file, done->reason);
    throw RunFailure(done->reason);
  }
  AddOrderEntry(packing_section_, BaseName(done->part_file));
  if (::unlink(done->part_file.c_str()) != 0) {
    WriteLog("Error. cannot delete file:" + done->part_file, true);
  }
}

void TsrvHalvexExport_Out::LogPackingFailure(const std::string& file, const std::string& reason) {
  WriteLog("Error. cannot pack file:" + file + " (" + reason + ")", true);
}

void TsrvHalvexExport_Out::FinishPackage() {
  const std::string order_file = FFolderExport + kOrderListName + ".xml";
  const uint32_t crc = order_list_->SaveToFile(order_file);
  std::string reason;
  if (!ZipArchive(PartialPackagePath(), order_file, ArchivePassword(FMailMarker), &reason, crc,
                  ArchiveFlush::kByCaller)) {
    LogPackingFailure(order_file, reason);
    throw RunFailure(reason);
  }
  if (::unlink(order_file.c_str()) != 0) {
    WriteLog("Error. cannot delete file:" + order_file, true);
  }
  const std::string package = FFolderExport + FZipName;
  if (const int error = MoveFileReplacing(PartialPackagePath(), package); error != 0) {
    WriteLog("Error. cannot rename file:" + PartialPackagePath() + " to " + package + " (" +
                 std::strerror(error) + ")",
             true);
    throw RunFailure(std::strerror(error));
  }
}

void TsrvHalvexExport_Out::AddOrderEntry(const std::string& section_name,
                                         const std::string& file_name) {
  if (order_list_) halvex::AddOrderEntry(*order_list_, section_name, file_name);
}

void TsrvHalvexExport_Out::ClearMemoryXMLDocument() {
  try {
    xmldTemp.Reset("ClientList");
  } catch (const std::exception& e) {
    WriteLog(std::string("Error on ClearMemoryXMLDocument: ") + e.what(), true);
  }
}

std::string TsrvHalvexExport_Out::PartialPackagePath() const {
  return FFolderExport + FZipName + kPartialSuffix;
}

void TsrvHalvexExport_Out::RemoveRunFiles(const std::string& stamp) {
  for (const char* prefix :
       {kPrefixClientListConfirm, kPrefixClientList, kPrefixClientInfo, kPrefixClientData}) {
    DeleteFilesByMask(FFolderExport + prefix + stamp + "_*.xml");
  }
  DeleteFilesByMask(FFolderExport + kOrderListName + ".xml");
  DeleteFilesByMask(FFolderExport + PackageFileName(stamp) + kPartialSuffix + "*");
}

void TsrvHalvexExport_Out::RemoveLeftovers() {
  std::vector<std::string> removed;
  for (const char* prefix :
       {kPrefixClientListConfirm, kPrefixClientList, kPrefixClientInfo, kPrefixClientData}) {
    for (std::string& path : DeleteFilesByMask(FFolderExport + prefix + "*.xml")) {
      removed.push_back(std::move(path));
    }
  }
  for (const std::string& mask :
       {FFolderExport + kOrderListName + ".xml",
        FFolderExport + kPrefixClientList + "*.zip" + kPartialSuffix + "*"}) {
    for (std::string& path : DeleteFilesByMask(mask)) removed.push_back(std::move(path));
  }
  for (const std::string& path : removed) {
    WriteLog("Deleted a file left by an earlier run: " + path, true);
  }
}

bool TsrvHalvexExport_Out::DeliverToFolder() {
  const std::string package = FFolderExport + FZipName;
  const int error = CopyFileAtomically(package, FFolderSharing + FZipName);
  if (error != 0) {
    WriteLog("Can not copy file: " + package + "\r\n Code file error: " + std::to_string(error),
             FExtendedLogs);
    // Not delivered: the package stays in the working folder, not among the delivered ones.
    WriteLog("Error. cannot copy file:" + package + " to " + FFolderSharing + " (" +
                 std::strerror(error) + ")",
             true);
    WriteLog(SettingLine(SettingsKey, kFolderSharing, FFolderSharing), true);
    return false;
  }
  WriteLog(package + " copied to " + FFolderSharing, FExtendedLogs);
  WriteLog("Package delivered to " + FFolderSharing + FZipName, true);
  if (MoveToBack(FZipName) == 0) WriteLog(package + " moved to the backup", FExtendedLogs);
  return true;
}

int TsrvHalvexExport_Out::MoveToBack(const std::string& package_name) {
  const std::string package = FFolderExport + package_name;
  const std::string back = FFolderExport + "Back/";
  // The package was built without flushing it (the copy delivered is flushed on its own): the
  // one kept in "Back" is flushed before it takes its place there.
  FlushFile(package);
  const int error = MoveFileReplacing(package, back + package_name);
  if (error != 0) {
    WriteLog("Failed to move file: " + package + "\r\n Code file error: " + std::to_string(error),
             FExtendedLogs);
    WriteLog(
        "Error. cannot move file:" + package + " to " + back + " (" + std::strerror(error) + ")",
        true);
    WriteLog(SettingLine(SettingsKey, kFolderExport, FFolderExport), true);
  }
  return error;
}

bool TsrvHalvexExport_Out::SendMail(const std::string& package_file) {
  auto gateway = std::make_unique<TSmtpGateway>();
  std::weak_ptr<MailBridge> bridge = mail_bridge_;
  // The gateway's callbacks run on its thread: lines go to the journal at once, outcome reports
  // are handed to the main thread. Once the stop has begun (or the service object is gone) the
  // bridge is cut and they are dropped.
  gateway->SetOnLog([bridge](const std::string& text) {
    auto b = bridge.lock();
    if (!b) return;
    std::lock_guard<std::mutex> lock(b->mutex);
    if (b->service != nullptr) b->service->GatewayLog(text);
  });
  gateway->SetOnFailed([bridge](const TLetter* letter) {
    auto b = bridge.lock();
    if (!b) return;
    std::lock_guard<std::mutex> lock(b->mutex);
    if (b->service == nullptr) return;
    TsrvHalvexExport_Out* service = b->service;
    const bool has_letter = letter != nullptr;
    boost::asio::post(service->io_context(), [bridge, has_letter] {
      auto alive = bridge.lock();
      if (!alive) return;
      TsrvHalvexExport_Out* target = nullptr;
      {
        std::lock_guard<std::mutex> inner(alive->mutex);
        target = alive->service;
      }
      if (target != nullptr) target->MailFailed(has_letter);
    });
  });
  gateway->SetOnSent([bridge](const TLetter& letter) {
    auto b = bridge.lock();
    if (!b) return;
    std::lock_guard<std::mutex> lock(b->mutex);
    if (b->service == nullptr) return;
    const auto* package = dynamic_cast<const TLetterPackage*>(&letter);
    std::string name = package != nullptr ? package->PackageName() : std::string();
    std::string recipient = letter.To();
    boost::asio::post(b->service->io_context(), [bridge, name, recipient] {
      auto alive = bridge.lock();
      if (!alive) return;
      TsrvHalvexExport_Out* target = nullptr;
      {
        std::lock_guard<std::mutex> inner(alive->mutex);
        target = alive->service;
      }
      if (target != nullptr) target->MailSent(name, recipient);
    });
  });

  gateway->SetHost(FSmtpServer);
  gateway->SetPort(std::to_string(FSmtpPort));
  gateway->SetUserName(FSmtpLogin);
  gateway->SetPassword(FSmtpPass);
  gateway->SetAuthType(FSmtpUseAuthentication == 1 ? TSmtpGateway::kAuthLogin
                                                   : TSmtpGateway::kAuthNone);
  gateway->SetUseTls(false);
  gateway->SetLogEnabled(true);

  auto letter = std::make_unique<TLetterPackage>();
  letter->SetPackageName(FZipName);
  letter->SetTo(FSmtpGet);
  letter->SetFrom(FSmtpSender);
  letter->SetFromName(FSmtpSender);
  letter->SetSubject(FMailMarker);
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
