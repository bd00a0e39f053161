// The ClientData section: the operations centre's clients with their holders, discount
// parameters, accounts, cards, transactions, requests, confirmations, Ondrak transactions and
// Mifare cards, one part per call of GetClientData (declared in document_sections.h).
//
// A part is the root `ClientData` (`EmitentID`, `FilialNum`, `CurrDate`) with one `Client`
// element per client row written in it. The clients come from up to three client cursors (the
// passes Mervo, Tesvar and BC, chosen by SourceData); for every client row the pass calls its
// containers (client_containers.h) through one frame: a container does nothing while another
// client-level cursor is open (so at most one is open at a time), otherwise it adds its element
// under the `Client` element, marks the part (DataType, DataTypeTotal), writes rows until its
// cursor ends or the size test stops it, and leaves a stopped cursor open for the next part. A
// client whose container was cut appears again in the next part with a new `Client` element
// holding the open container and the ones after it; each row is written exactly once over all
// parts.
//
// Progress: a container that goes on from the previous part always writes its first row there,
// also when the repeated `Client` element alone has brought the part to the limit (the size test
// alone would then write nothing, part after part, for ever).
//
// A row that cannot be written (a value that fits no format, a name that is no XML name, a
// missing column) is left out: its elements are taken back, the always line "ERROR on
// GetClientData (client " + id + ": row " + n + " of " + container + " is not exported: " +
// reason + ")" (for a client row: "client " + id + " of " + pass) names it, and the section goes
// on with the next row; DataTypeTotal counts only the rows written. Any other error (a failing
// procedure, a lost session) is caught by GetClientData: the always line "ERROR on
// GetClientData (" + message + ")", the part as built so far (no debug copy), and the
// continuation flag as it stood.
//
// Threads: the service's main thread, inside a run.
#pragma once

#include "export_service/sections/document_sections.h"
#include "export_service/sections/section_run.h"
#include "export_service/sections/xml_document.h"

namespace halvex {

inline constexpr char kClientDataRoot[] = "ClientData";

}  // namespace halvex
