// The InfoData section: the operations centre's reference data (services, emitents with their
// filials, points of sale, their prices, the active-discount and RFID parameters), one part per
// call of GetInfoData (declared in document_sections.h).
//
// A part is the root `InfoData` with `EmitentID`, `FilialNum` and `CurrDate`, then the containers
// that run in it, in the order `Services`, `Emitents`, `POSes`, `POSPrices`, `ADParams`,
// `RFIDParams`. A list container runs only while the other three list cursors are closed, so the
// list left open by a part is the first to run in the next one; the two parameter containers run
// once, in the part where all four lists are closed. `ADParams` sets the run's
// active-discount flag (SectionRun::SetHasActiveDiscount), which the ClientData section of the same
// run reads.
//
// Errors are caught by GetInfoData: the always line "ERROR on GetInfoData (" + message + ")",
// the result false, the document as built so far. Cursors open at that moment stay open (the
// run's disconnection closes them).
//
// Threads: the service's main thread, inside a run.
#pragma once

#include "export_service/sections/document_sections.h"
#include "export_service/sections/section_run.h"
#include "export_service/sections/xml_document.h"

namespace halvex {

inline constexpr char kInfoDataRoot[] = "InfoData";

}  // namespace halvex
