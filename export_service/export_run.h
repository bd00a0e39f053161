// Names and documents of one export run: the package stamp, the part files, the package and the
// order list. The run itself is TsrvHalvexExport_Out::ProcessExport (export_run.cc).
//
// Files of a run, all in the working folder and named by one stamp:
//   part files   prefix + stamp + "_" + part number + ".xml" (numbers from 1 per section)
//   package      "HalvexMervoClientList_" + stamp + "_1.zip", members in packing order, the
//                order list "XmlOrderList.xml" last, each encrypted with the export archive
//                password.
#pragma once

#include <string>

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

}  // namespace halvex
