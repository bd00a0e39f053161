// The export run of TsrvHalvexExport_Out: header lines, connection, stamp, the four sections
// in part files packed one by one into the package, the order list, and the delivery.
#include "export_service/export_run.h"

#include <unistd.h>

#include <boost/asio/post.hpp>
#include <exception>
#include <memory>
#include <mutex>

#include "common/archive_utils.h"
#include "common/halvex_crypto.h"
#include "export_service/client_list_sections.h"
#include "export_service/document_sections.h"
#include "export_service/export_service.h"
#include "export_service/file_version.h"
#include "export_service/letter.h"
#include "export_service/section_parts.h"
#include "export_service/smtp_gateway.h"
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

}  // namespace

void TsrvHalvexExport_Out::ProcessExport() {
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
      RunSteps();
    } catch (...) {
      error = std::current_exception();
    }
    // Clean-up of every run: the order list goes, and every cursor a section left open is
    // closed before the session ends, so that the next run starts each section afresh.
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
}

void TsrvHalvexExport_Out::RunSteps() {
  if (!Connect()) return;
  WriteLog("Exchange type = " + std::to_string(FTypeChange), FExtendedLogs);
  try {
    WriteLog("Prepare to transfer", FExtendedLogs);
    FEmitentInfo = GetEmitentInfo();
    FStamp = ExportStamp(FEmitentInfo, DateTime::Now());
    FZipName = PackageFileName(FStamp);
    CreateFolderOneLevel(FFolderExport);

    order_list_.emplace(kOrderListName);

    ExportTextSection(TextSectionKind::kClientListConfirm);
    ExportTextSection(TextSectionKind::kClientList);
    WriteLog("ClientList successful!", true);
    const bool info_data = ExportDocumentSection(false);
    ClearMemoryXMLDocument();
    WriteLog(info_data ? "InfoData successful!" : "InfoData is not exported by this build", true);
    const bool client_data = ExportDocumentSection(true);
    ClearMemoryXMLDocument();
    WriteLog(client_data ? "ClientData successful!" : "ClientData is not exported by this build",
             true);

    const std::string package = FFolderExport + FZipName;
    const std::string order_file = FFolderExport + kOrderListName + ".xml";
    order_list_->SaveToFile(order_file);
    ZipArchive(package, order_file, ArchivePassword(FMailMarker));
    if (::unlink(order_file.c_str()) != 0) {
      WriteLog("Error. cannot delete file:" + order_file, true);
    }

    if (osSession.Connected()) osSession.Disconnect();
    WriteLog("Start to transfer", FExtendedLogs);
    CreateFolderOneLevel(FFolderExport + "Back");

    if (FTypeChange != 0) {
      SendMail(package);
    } else {
      DeliverToFolder();
    }
  } catch (const std::exception& e) {
    WriteLog(std::string("Export ERROR! (") + e.what() + ")", true);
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
    WriteTextPartFile(part, text);
    ZipPart(FFolderExport + FZipName, part, section);
  }
}

bool TsrvHalvexExport_Out::ExportDocumentSection(bool client_data) {
  const std::string prefix = client_data ? kPrefixClientData : kPrefixClientInfo;
  const std::string section = client_data ? kSectionClientData : kSectionInfoData;
  TakeSectionUnavailable();
  int number = 0;
  bool more = true;
  while (more) {
    ++number;
    more = client_data ? GetClientData(*this, xmldTemp) : GetInfoData(*this, xmldTemp);
    if (TakeSectionUnavailable()) return false;
    const std::string part = FFolderExport + PartFileName(prefix, FStamp, number);
    xmldTemp.SaveToFile(part);
    ZipPart(FFolderExport + FZipName, part, section);
  }
  return true;
}

void TsrvHalvexExport_Out::ZipPart(const std::string& package_file, const std::string& part_file,
                                   const std::string& section_name) {
  if (!ZipArchive(package_file, part_file, ArchivePassword(FMailMarker))) return;
  AddOrderEntry(section_name, BaseName(part_file));
  if (::unlink(part_file.c_str()) != 0) {
    WriteLog("Error. cannot delete file:" + part_file, true);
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

void TsrvHalvexExport_Out::DeliverToFolder() {
  const std::string package = FFolderExport + FZipName;
  int error = CopyFileAtomically(package, FFolderSharing + FZipName);
  if (error == 0) {
    WriteLog(package + " copied to " + FFolderSharing, FExtendedLogs);
  } else {
    WriteLog("Can not copy file: " + package + "\r\n Code file error: " + std::to_string(error),
             FExtendedLogs);
  }
  error = MoveFileReplacing(package, FFolderExport + "Back/" + FZipName);
  if (error == 0) {
    WriteLog(package + " moved to the backup", FExtendedLogs);
  } else {
    WriteLog("Failed to move file: " + package + "\r\n Code file error: " + std::to_string(error),
             FExtendedLogs);
  }
}

void TsrvHalvexExport_Out::SendMail(const std::string& package_file) {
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
    boost::asio::post(b->service->io_context(), [bridge, name] {
      auto alive = bridge.lock();
      if (!alive) return;
      TsrvHalvexExport_Out* target = nullptr;
      {
        std::lock_guard<std::mutex> inner(alive->mutex);
        target = alive->service;
      }
      if (target != nullptr) target->MailSent(name);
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
  queued.AddAttachment(package_file);
  TSmtpGateway::Resume(std::move(gateway));
}

}  // namespace halvex
