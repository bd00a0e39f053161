// One export run (ExportRun): header lines, connection, stamp, the four sections in part files
// packed one by one into the package, the order list, and the delivery into the exchange folder
// or to the mail gateway; with the names of its files and its order list.
//
// Files of a run, all in the working folder and named by one stamp:
//   part files   prefix + stamp + "_" + part number + ".xml" (numbers from 1 per section)
//   package      "HalvexMervoClientList_" + stamp + "_1.zip", members in packing order, the
//                order list "XmlOrderList.xml" last, each encrypted with the export archive
//                password.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/journal.h"
#include "export_service/export_database.h"
#include "export_service/export_settings.h"
#include "export_service/part_packer.h"
#include "export_service/run_reports.h"
#include "export_service/sections/across_runs.h"
#include "export_service/sections/client_list_sections.h"
#include "export_service/sections/section_run.h"
#include "export_service/sections/xml_document.h"
#include "platform/base/date_time.h"

namespace halvex {

// The section prefixes of the part files and their elements in the order list.
inline constexpr char kPrefixClientListConfirm[] = "HalvexMervoClientListConfirm_";
inline constexpr char kPrefixClientList[] = "HalvexMervoClientList_";
inline constexpr char kPrefixClientInfo[] = "HalvexMervoClientInfo_";
inline constexpr char kPrefixClientData[] = "HalvexMervoClientData_";
inline constexpr char kSectionClientListConfirm[] = "ClientListConfirm";
inline constexpr char kSectionClientList[] = "ClientList";
inline constexpr char kSectionInfoData[] = "InfoData";
inline constexpr char kSectionClientData[] = "ClientData";
inline constexpr char kOrderListName[] = "XmlOrderList";

// Emitent information + "0001" + "_" + the start time as "yyyymmddhhnnsszzz".
std::string ExportStamp(const std::string& emitent_info, DateTime start);
// prefix + stamp + "_" + number + ".xml".
std::string PartFileName(const std::string& prefix, const std::string& stamp, int number);
// "HalvexMervoClientList_" + stamp + "_1.zip".
std::string PackageFileName(const std::string& stamp);

// Adds a `File` element with `file_name` under the element `section_name` of the order list,
// creating that element (after the others) when it is missing.
void AddOrderEntry(XmlDocument& order_list, const std::string& section_name,
                   const std::string& file_name);

// One run, made for it and ended with it. The state of the run is its own: the stamp, the
// package name, the order list, the document the sections fill, the part on its way into the
// package. It borrows the service's database and what the sections keep across runs.
//
// Threads: the service's main thread. The mail gateway's outcome reaches the service through
// `bridge` later, on the main thread too.
class ExportRun {
 public:
  // REQUIRES: every reference outlives the run.
  ExportRun(const ExportSettings& settings, ExportDatabase& database, Journal& journal,
            AcrossRuns& across_runs, RunReports& reports, std::shared_ptr<MailReportBridge> bridge,
            std::string program_path, int32_t client_look_ahead);
  ~ExportRun();
  ExportRun(const ExportRun&) = delete;
  ExportRun& operator=(const ExportRun&) = delete;

  // The run (`ProcessExport`); never throws. A run that delivered nothing removes its files
  // and reports RunFailed.
  void Process();

  // The stamp of the run's files and the package's file name; empty until the run has them.
  const std::string& stamp() const { return stamp_; }
  const std::string& package_name() const { return package_name_; }

 private:
  // How a run ended: its package delivered into the exchange folder, handed to the mail
  // gateway (which reports the outcome later), failed (nothing delivered: the retry rule
  // applies), or not run at all for a setting that a retry cannot mend.
  enum class Outcome { kDelivered, kMailHandedOver, kFailed, kNotRun };

  Outcome RunSteps();
  void ExportTextSection(TextSectionKind kind);
  // Throws when the database session is lost.
  void ExportDocumentSection(bool client_data);
  // Hands one part file to the packer, after taking the part before it (TakePackedPart).
  // crc: the CRC-32 of the file's bytes, which its writer had in memory.
  void ZipPart(const std::string& part_file, const std::string& section_name, uint32_t crc);
  // The same for a part not yet written: the packer saves `document` into part_file first,
  // while the run builds the next part.
  void ZipPart(const std::string& part_file, const std::string& section_name,
               std::unique_ptr<const XmlDocument> document);
  // Waits for the part on its way into the package: listed in the order list and deleted once
  // packed; a part that cannot be packed ends the run (its line is written here). Each section
  // takes its last part before it ends.
  void TakePackedPart();
  // The always line of a file that cannot be packed.
  void LogPackingFailure(const std::string& file, const std::string& reason);
  void ClearMemoryXMLDocument();
  // Packs the order list last and gives the package its name.
  void FinishPackage();
  // True when the package reached the exchange folder.
  bool DeliverToFolder();
  // True when the letter is on its way; false when it cannot go (its package is missing).
  bool SendMail(const std::string& package_file);

  // The package is built under a name of its own and takes its name only once complete, so
  // that what a failed or killed run leaves is told from a package waiting for delivery.
  std::string PartialPackagePath() const;
  // A failed run removes its part files, its order list and its unfinished package.
  void RemoveRunFiles();
  // At the start of a run: part files, order lists and unfinished packages of earlier runs
  // (never a complete package: one may be waiting for its mail). Each is named in the journal.
  void RemoveLeftovers();
  // Removes the delivered packages of "Back" older than KeepFilesDays; a package that waits for
  // its mail is in the working folder and stays.
  void RemoveExpiredPackages();
  void WriteLog(std::string_view text, bool enabled) { journal_.WriteLog(text, enabled); }

  const ExportSettings& settings_;
  ExportDatabase& database_;
  Journal& journal_;
  RunReports& reports_;
  std::shared_ptr<MailReportBridge> bridge_;
  const std::string program_path_;
  SectionRun sections_;

  std::string stamp_;
  std::string package_name_;
  // Set once the run's files are named by its stamp: a failed run removes them.
  bool has_files_ = false;
  TextSectionState confirm_state_;
  TextSectionState client_list_state_;
  // The document that the document sections fill part by part.
  XmlDocument document_;
  // The order list (XmlOrderList), present while the run builds its package.
  std::optional<XmlDocument> order_list_;
  // Packs each part while the next one is built; the section of the part on its way.
  PartPacker packer_;
  std::string packing_section_;
};

// Moves the package `package_name` of the working folder to its "Back" folder; the system's
// error number, 0 for success (a failure has its always line).
int MoveToBack(const ExportSettings& settings, Journal& journal, const std::string& package_name);

}  // namespace halvex
