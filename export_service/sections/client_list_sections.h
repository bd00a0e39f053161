// The text sections ClientListConfirm and ClientList: the package delivers every row as a ready
// XML fragment (column `requestdata`); a part is the XML declaration, the start tag of
// `ClientList` with its attributes, the rows of this part and "</ClientList>".
//
// Each section has up to three passes, Mervo, Tesvar and BC, chosen by `SourceData` (Mervo: 0
// or 1; Tesvar: 0 or 2; BC: 4), each reading one cursor. ClientListConfirm tests the size before
// each row; ClientList on the row tick. A cursor stopped by the size test stays open and the
// next part goes on from its row.
//
// Within one section every pass is read once: a pass whose cursor has been read to its end is
// not executed again in the later parts of that section, so every row of every source appears
// exactly once (with SourceData 0 a part may end inside the Tesvar pass after the Mervo pass
// has ended; executing the Mervo procedure again would send its rows twice).
//
// Errors (database, package variables, server date) propagate: the part is not built, open
// cursors stay open until the session ends. Main thread only.
#pragma once

#include <array>
#include <string>

#include "export_service/sections/section_run.h"
#include "platform/database/stored_proc.h"

namespace halvex {

enum class TextSectionKind { kClientListConfirm, kClientList };

// What a text section keeps between its parts besides its cursors: which passes have been
// read to their end in the section under way. Reset when a part begins with every cursor
// closed (the first part of a section).
struct TextSectionState {
  std::array<bool, 3> pass_read{};
};

// Builds one part of ClientListConfirm into `text` (UTF-8); true while a cursor of the section
// is still open. Throws on database errors.
bool GetClientListConfirm(SectionRun& run, TextSectionState& state, std::string& text);
// The same for ClientList.
bool GetClientList(SectionRun& run, TextSectionState& state, std::string& text);

// The rows of a part under construction and their size in characters (TextUnits).
struct TextPartRows {
  std::string text;
  size_t units = 0;
};

// Append the rows of one cursor to the part's rows, with the section's size test; execute the
// procedure first (P_CLIENT_TYPE := ClientType) when the cursor is closed, and close the cursor
// once it has passed its last row. Return whether the cursor was read to its end.
bool AppendConfirmRows(SectionRun& run, platform::db::StoredProc& cursor, TextPartRows& rows);
bool AppendClientListRows(SectionRun& run, platform::db::StoredProc& cursor, TextPartRows& rows);

}  // namespace halvex
