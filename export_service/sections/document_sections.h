// The two document sections of an export run, InfoData and ClientData, as the run calls them.
//
// Each call builds one part of its section in `document` (the run's document of the section's
// parts) and returns true while a cursor of the section is still open, so that the run calls
// it again for the next part. The sections catch and log their own errors (they then return
// false with the part as built so far); the run saves `document` as the part file after every
// call. They run on the service's main thread inside the run and use the run's session,
// components, counters and journal (section_run.h).
//
// The definitions live in info_data_section.cc and client_data_section.cc.
#pragma once

#include "export_service/sections/section_run.h"
#include "export_service/sections/xml_document.h"

namespace halvex {

bool GetInfoData(SectionRun& run, XmlDocument& document);
bool GetClientData(SectionRun& run, XmlDocument& document);

}  // namespace halvex
