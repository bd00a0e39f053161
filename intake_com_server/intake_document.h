// The intake of one loaded document: the package variables, then the twelve containers, each
// item passed to its procedure of the package HALVEX_EXPORT_OUT_PACK in the object's schema.
//
// Containers are the root's first child elements of their names; a missing one counts as
// empty. Items are every child node of a container (in ClientList only the elements Client, in
// TRNs only the elements TrnGroup).
//
// REQUIRES: the object's database is connected, inside the transaction that RequestData holds
// around the whole document.
// Throws on the first failure (a value that cannot be read, a database error); nothing after it
// is read.
// Threads: RequestData serialises calls.
#pragma once

#include "intake_com_server/intake_document_xml.h"
#include "intake_com_server/request_data.h"

namespace halvex::intake {

void IntakeDocument(const IntakeDocumentXml& document, IntakeObject& object);

}  // namespace halvex::intake
