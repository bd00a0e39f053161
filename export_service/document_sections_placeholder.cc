// Stand-ins for the document sections while their own files are not in the build; see
// document_sections.h. Weak, so that the real definitions win should both be linked.
#include "export_service/document_sections.h"

namespace halvex {

__attribute__((weak)) bool GetInfoData(TExportContext& context, XmlDocument&) {
  context.MarkSectionUnavailable();
  return false;
}

__attribute__((weak)) bool GetClientData(TExportContext& context, XmlDocument&) {
  context.MarkSectionUnavailable();
  return false;
}

}  // namespace halvex
