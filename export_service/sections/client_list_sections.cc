/*
 * Assembles one part of a text list section from up to three cursors. The two public entry points
 * choose a SectionDef and hand it to GetTextPart, which begins the start tag, lets each selected
 * pass append its rows through one of the two Append functions, and joins the pieces. Progress
 * between parts lives in the open cursors, the caller's TextSectionState and the run's
 * section_row_count, so the caller must pass the same state until false comes back. A cursor
 * already open when a call begins is what marks that call as a later part.
 */
#include "export_service/sections/client_list_sections.h"

#include <string>

#include "export_service/file_version.h"
#include "export_service/sections/section_parts.h"
#include "platform/database/cursor.h"

namespace halvex {

namespace db = platform::db;

namespace {

// The values index SectionDef::passes, the cursors and TextSectionState::pass_read alike, and
// their order is the order in which the sources are written.
enum Pass { kMervo = 0, kTesvar = 1, kBC = 2 };

struct PassDef {
  const char* component;
  const char* start_line;
  const char* end_line;
};

struct SectionDef {
  PassDef passes[3];
  const char* debug_name;
  // Does two jobs: it adds the VersionUtils attribute and selects AppendConfirmRows instead of
  // AppendClientListRows.
  bool version_utils;
};

const SectionDef kConfirmSection = {
    {{"ospGetMervoClientListConfirm",
      "     Generating confirm for Halvex Mervo ClientList status (Start)",
      "     Generating confirm for Halvex Mervo ClientList status (End)"},
     {"ospGetTesvarClientListConfirm",
      "     Generating confirm for Halvex Tesvar ClientList status (Start)",
      "     Generating confirm for Halvex Tesvar ClientList status (End)"},
     {"ospGetBCClientListConfirm",
      "     Generating confirm for Halvex BC ClientList status (Start)",
      "     Generating confirm for Halvex BC ClientList status (End)"}},
    kDebugNameClientListConfirm,
    true,
};

const SectionDef kClientListSection = {
    {{"ospGetClientListMervo2", "     Generating Mervo ClientList (Start)",
      "     Generating Mervo ClientList (End)"},
     {"ospGetClientListTesvar2", "     Generating Tesvar ClientList (Start)",
      "     Generating Tesvar ClientList (End)"},
     {"ospGetClientListBC2", "     Generating BC ClientList (Start)",
      "     Generating BC ClientList (End)"}},
    kDebugNameClientList,
    false,
};

// BC is not included in 0, which takes Mervo and Tesvar. A number that fits no pass, such as 3,
// opens no cursor, so the section becomes a single part without rows, with DataType 3 and
// DataTypeTotal 0.
bool PassSelected(int pass, int32_t source_data) {
  switch (pass) {
    case kMervo:
      return source_data == 0 || source_data == 1;
    case kTesvar:
      return source_data == 0 || source_data == 2;
    default:
      return source_data == 4;
  }
}

// "dd.mm.yyyy hh:nn:ss".
std::string FormatCurrDate(DateTime value) {
  const DateTimeFields f = value.Fields();
  return value.FormatDdMmYyyy('.') + " " + Pad(f.hour, 2) + ":" + Pad(f.minute, 2) + ":" +
         Pad(f.second, 2);
}

void AddAttribute(std::string& header, const char* name, const std::string& value) {
  header += ' ';
  header += name;
  header += "=\"";
  header += value;
  header += '"';
}

// An open cursor stands on the first row not yet sent, and executing it again would start its rows
// over.
void OpenIfClosed(SectionRun& run, db::StoredProc& cursor) {
  if (cursor.Active()) return;
  cursor.ParamByName("P_CLIENT_TYPE").SetAsInteger(run.settings().client_type);
  cursor.Execute();
}

// Closes the cursor once it has passed its last row; true then.
bool CloseAtEnd(db::StoredProc& cursor) {
  if (!cursor.Eof()) return false;
  cursor.Close();
  return true;
}

void AppendRow(SectionRun& run, const db::Field& field, TextPartRows& rows) {
  ++run.section_row_count;
  // Only the text appended by this row is measured, so the cost of counting does not grow with the
  // part.
  const size_t before = rows.text.size();
  field.AppendString(rows.text);
  rows.units += TextUnits(std::string_view(rows.text).substr(before));
}

bool GetTextPart(SectionRun& run, const SectionDef& section, TextSectionState& state,
                 std::string& text) {
  db::StoredProc* cursors[3];
  for (int pass = 0; pass < 3; ++pass) cursors[pass] = &run.Proc(section.passes[pass].component);
  const auto any_open = [&cursors] {
    for (db::StoredProc* cursor : cursors) {
      if (cursor->Active()) return true;
    }
    return false;
  };

  // The attributes are fetched before any row is read, so an error in one of them leaves the
  // cursors where they were.
  std::string header = "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?><ClientList";
  AddAttribute(header, "EmitentID", std::to_string(run.database().GvEmitent()));
  AddAttribute(header, "FilialNum", std::to_string(run.database().GvFilial()));
  AddAttribute(header, "CurrDate", FormatCurrDate(run.database().ServerDate()));
  if (section.version_utils) {
    AddAttribute(header, "VersionUtils", GetFileVersion(run.program_path()));
  }

  TextPartRows rows;
  // Taken before the loop, because the passes open cursors themselves and a first part would then
  // look like a later one.
  const bool entry = any_open();
  if (!entry) {
    run.section_row_count = 0;
    state = TextSectionState{};
  }
  // A full part does not end the loop: the next selected pass still opens its cursor. With the
  // size reached, AppendConfirmRows then adds nothing, while AppendClientListRows adds at least
  // one row if there is one.
  for (int pass = 0; pass < 3; ++pass) {
    if (!PassSelected(pass, run.settings().source_data) || state.pass_read[pass]) continue;
    run.WriteLog(section.passes[pass].start_line, run.settings().extended_logs);
    const bool read = section.version_utils ? AppendConfirmRows(run, *cursors[pass], rows)
                                            : AppendClientListRows(run, *cursors[pass], rows);
    state.pass_read[pass] = read;
    run.WriteLog(section.passes[pass].end_line, run.settings().extended_logs);
  }
  const bool more = any_open();

  // A section of three parts is marked 1, 2, 3, and one that fits in a single part is marked 3 at
  // once. The total covers the rows of all its parts, since the counter is cleared only when a
  // section begins.
  if (more) {
    AddAttribute(header, "DataType", entry ? "2" : "1");
  } else {
    AddAttribute(header, "DataType", "3");
    AddAttribute(header, "DataTypeTotal", std::to_string(run.section_row_count));
  }
  header += '>';
  text.clear();
  text.reserve(header.size() + rows.text.size() + 16);
  text += header;
  text += rows.text;
  text += "</ClientList>";
  run.SaveDebugText(text, section.debug_name);
  return more;
}

}  // namespace

// The size is tested before a row is added, so the last row may pass the limit: with a limit of
// 100 and rows of 60 units, the rows go in at 0 and 60, and the part stops at 120.
bool AppendConfirmRows(SectionRun& run, db::StoredProc& cursor, TextPartRows& rows) {
  OpenIfClosed(run, cursor);
  if (!cursor.Eof()) {
    const db::Field& field = cursor.FieldByName("requestdata");
    const size_t limit = static_cast<size_t>(run.settings().max_part_size);
    while (!cursor.Eof() && rows.units < limit) {
      AppendRow(run, field, rows);
      cursor.Next();
    }
  }
  return CloseAtEnd(cursor);
}

// The size counts only when RowTick returns true, so rows between ticks go in whatever the size.
// Starting with go_on true means that each call on a cursor with rows left moves it forward.
bool AppendClientListRows(SectionRun& run, db::StoredProc& cursor, TextPartRows& rows) {
  OpenIfClosed(run, cursor);
  if (!cursor.Eof()) {
    const db::Field& field = cursor.FieldByName("requestdata");
    const size_t limit = static_cast<size_t>(run.settings().max_part_size);
    bool go_on = true;
    while (!cursor.Eof() && go_on) {
      AppendRow(run, field, rows);
      cursor.Next();
      if (run.RowTick()) go_on = rows.units < limit;
    }
  }
  return CloseAtEnd(cursor);
}

bool GetClientListConfirm(SectionRun& run, TextSectionState& state, std::string& text) {
  return GetTextPart(run, kConfirmSection, state, text);
}

bool GetClientList(SectionRun& run, TextSectionState& state, std::string& text) {
  return GetTextPart(run, kClientListSection, state, text);
}

}  // namespace halvex
