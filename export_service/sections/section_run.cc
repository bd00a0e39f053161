/*
 * Marks how each container continues or ends its cursor's rows, and writes the debug copies. The
 * start and end markers work as a pair around a row loop: the cursor's open state carries an
 * unfinished list from one part to the next, and the row counters go with it. Debug copies share
 * one naming and writing path and are skipped when the setting is 0.
 */
#include "export_service/sections/section_run.h"

#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "common/data_folders.h"
#include "common/journal_program.h"
#include "export_service/sections/section_parts.h"
#include "platform/base/codepage.h"
#include "platform/base/file_io.h"

namespace halvex {

namespace db = platform::db;

void SectionRun::MarkPartStart(XmlDocument& document, XmlElement container,
                               db::StoredProc& cursor) {
  // The counters restart only here and at the cursor's end, so they run on across parts: 3 rows in
  // one part and 2 in the next give a total of 5.
  if (!cursor.Active()) {
    section_row_count = 0;
    section_rows_left_out = 0;
    cursor.Execute();
    document.SetAttribute(container, "DataType", "1");
  } else {
    document.SetAttribute(container, "DataType", "2");
  }
}

void SectionRun::MarkPartEnd(XmlDocument& document, XmlElement container, db::StoredProc& cursor) {
  if (!cursor.Eof()) return;
  // Set over the "1" or "2" from the start, so a list that fits in one part shows only "3".
  document.SetAttribute(container, "DataType", "3");
  document.SetAttribute(container, "DataTypeTotal", std::to_string(section_row_count));
  section_row_count = 0;
  section_rows_left_out = 0;
  // Closing makes the next MarkPartStart execute the procedure again instead of resuming.
  cursor.Close();
}

std::string ExportDataFolder() { return ProgramDataFolder(kExportServiceJournal.program); }

std::string SectionRun::DebugCopyName(std::string_view name) const {
  std::string prefix = journal_.XmlCopyPrefix();
  // Before the journal has been opened the prefix is not set; the copies still belong in the
  // program's data folder, never into whatever the working directory is.
  if (prefix.empty()) prefix = ExportDataFolder() + kExportServiceJournal.copy_prefix;
  // The clock is read once, so all parts of the name belong to the same moment, as in
  // "LOG_ClientInfo_2024_03_05_09.07.02.045.xml".
  const DateTimeFields f = DateTime::Now().Fields();
  return prefix + "LOG_" + std::string(name) + Pad(f.year, 4) + "_" + Pad(f.month, 2) + "_" +
         Pad(f.day, 2) + "_" + Pad(f.hour, 2) + "." + Pad(f.minute, 2) + "." + Pad(f.second, 2) +
         "." + Pad(f.millisecond, 3) + ".xml";
}

void SectionRun::WriteDebugCopy(std::string_view name, std::string_view bytes) const {
  const std::string path = DebugCopyName(name);
  std::string created = path;
  // Copies hold exported data: only their owner reads them.
  if (const int error = platform::WriteFileBesideOthers(path, bytes, 0600, &created)) {
    throw std::runtime_error("cannot write " + created + ": " + std::strerror(error));
  }
}

void SectionRun::SaveDebugXml(const XmlDocument& document, std::string_view name) {
  if (settings_.debug_copies == 0) return;
  WriteDebugCopy(name, document.SavedBytes());
}

void SectionRun::SaveDebugText(std::string_view text, std::string_view name) {
  if (settings_.debug_copies == 0) return;
  try {
    WriteDebugCopy(name, TextPartBytes(text));
  } catch (const std::exception&) {
    WriteLog("Error on saving XML (Hint: try to switch off 'MervoOutFiles' in register for 0)",
             settings_.extended_logs);
  }
}

}  // namespace halvex
