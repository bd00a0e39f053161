// The request and confirmation containers of a client: the DR, DD and RCL requests that the
// operations centre holds for the web side (one item per row, every field an attribute), and the
// confirmations of requests the web side sent (one empty element per row, named by a prefix and
// the request's id: the DR request 17 is confirmed by the element DR17).
#include <memory>

#include "export_service/sections/client_containers.h"

namespace halvex {
namespace {

using F = ValueFormat;

// Each entry gives the attribute name, the column it is read from and the format. The two names
// may differ, as with Price, which comes from DR_PRICE; renaming an attribute changes the exported
// XML, while renaming a column must follow the procedure's result.
constexpr FieldDef kDRRequestFields[] = {
    {"DR_Request_ID", "DR_REQUEST_ID", F::kStr},
    {"Request_State_ID", "REQUEST_STATE_ID", F::kStr},
    {"Cancel_Cause_ID", "CANCEL_CAUSE_ID", F::kStr},
    {"Date_Begin", "DATE_BEGIN", F::kDtOrEmpty},
    {"Date_End", "DATE_END", F::kDtOrEmpty},
    {"DR_Group_ID", "DR_GROUP_ID", F::kStr},
    {"DR_ID_In_Group", "DR_ID_IN_GROUP", F::kStr},
    {"Price", "DR_PRICE", F::kStr},
    {"Date_Of_Answer", "DATE_OF_ANSWER", F::kDtOrEmpty},
};

// Mirrors the DR table entry for entry, with the DD columns for the request, group and price. A
// change to the shape of one kind of request does not reach the other by itself.
constexpr FieldDef kDDRequestFields[] = {
    {"DD_Request_ID", "DD_REQUEST_ID", F::kStr},
    {"Request_State_ID", "REQUEST_STATE_ID", F::kStr},
    {"Cancel_Cause_ID", "CANCEL_CAUSE_ID", F::kStr},
    {"Date_Begin", "DATE_BEGIN", F::kDtOrEmpty},
    {"Date_End", "DATE_END", F::kDtOrEmpty},
    {"DD_Group_ID", "DD_GROUP_ID", F::kStr},
    {"DD_ID_In_Group", "DD_ID_IN_GROUP", F::kStr},
    {"Price", "DD_PRICE", F::kStr},
    {"Date_Of_Answer", "DATE_OF_ANSWER", F::kDtOrEmpty},
};

// The request id is read from OIL_REQUEST_ID although the attribute says RCL. Unlike the DR and DD
// tables, this one has no group or price entries and ends with a GUID.
constexpr FieldDef kRCLRequestFields[] = {
    {"RCL_Request_ID", "OIL_REQUEST_ID", F::kStr},
    {"Request_State_ID", "REQUEST_STATE_ID", F::kStr},
    {"Cancel_Cause_ID", "CANCEL_CAUSE_ID", F::kStr},
    {"Date_Begin", "DATE_BEGIN", F::kDtOrEmpty},
    {"Date_End", "DATE_END", F::kDtOrEmpty},
    {"Date_Of_Answer", "DATE_OF_ANSWER", F::kDtOrEmpty},
    {"GUID", "GUID", F::kStr},
};

// The run is not needed here: a request is written from its own row alone, with no further
// procedure to call for it.
std::unique_ptr<RowWriter> MakeDRWriter(XmlDocument& document, SectionRun&) {
  return MakeAttributeItemWriter(document, "DRReq", kDRRequestFields);
}
std::unique_ptr<RowWriter> MakeDDWriter(XmlDocument& document, SectionRun&) {
  return MakeAttributeItemWriter(document, "DDReq", kDDRequestFields);
}
std::unique_ptr<RowWriter> MakeRCLWriter(XmlDocument& document, SectionRun&) {
  return MakeAttributeItemWriter(document, "RCLReq", kRCLRequestFields);
}
// The document is unused because the element name is not fixed: it is put together from the prefix
// and the id of each row. The prefix is also what makes it a legal name, since an XML name cannot
// begin with a digit.
std::unique_ptr<RowWriter> MakeConfDRWriter(XmlDocument&, SectionRun&) {
  return MakeConfirmationWriter("DR", "DR_REQUEST_ID");
}
std::unique_ptr<RowWriter> MakeConfDDWriter(XmlDocument&, SectionRun&) {
  return MakeConfirmationWriter("DD", "DD_REQUEST_ID");
}
// The prefix follows the exported name and the column follows the database, so a row with
// OIL_REQUEST_ID 5 gives the element RCL5.
std::unique_ptr<RowWriter> MakeConfRCLWriter(XmlDocument&, SectionRun&) {
  return MakeConfirmationWriter("RCL", "OIL_REQUEST_ID");
}
// A row with CH_CARD_HOLDER_REQ_ID 8 gives the element ChHld8.
std::unique_ptr<RowWriter> MakeConfChHolderWriter(XmlDocument&, SectionRun&) {
  return MakeConfirmationWriter("ChHld", "CH_CARD_HOLDER_REQ_ID");
}
std::unique_ptr<RowWriter> MakeConfLostCardWriter(XmlDocument&, SectionRun&) {
  return MakeConfirmationWriter("LstCrd", "LOST_CARD_REQ_ID");
}

// Shared by the eight definitions below, so changing it moves the size test of all of them at
// once.
constexpr SizeTest kBefore = SizeTest::kBeforeEachRow;

}  // namespace

// The start and end lines of the RCL lists name them differently, as they always have.
const ClientContainerDef kDRReqsDef = {"DRReqs", "ospGetDRRequest",     "DRRequests", "DRRequests",
                                       kBefore,  SetClientIdTypeInputs, MakeDRWriter};
// Takes the same inputs as the request list, but its rows need only the id column, as each becomes
// an empty element.
const ClientContainerDef kConfDRReqsDef = {
    "ConfDRReqs", "ospGetConfirmDRRequest", "ConfirmDRRequests", "ConfirmDRRequests",
    kBefore,      SetClientIdTypeInputs,    MakeConfDRWriter};
const ClientContainerDef kDDReqsDef = {"DDReqs", "ospGetDDRequest",     "DDRequests", "DDRequests",
                                       kBefore,  SetClientIdTypeInputs, MakeDDWriter};
const ClientContainerDef kConfDDReqsDef = {
    "ConfDDReqs", "ospGetConfirmDDRequest", "ConfirmDDRequests", "ConfirmDDRequests",
    kBefore,      SetClientIdTypeInputs,    MakeConfDDWriter};
// The container and its items carry the RCL name, while the procedure behind them carries the OIL
// one; both spellings belong to the same list.
const ClientContainerDef kRCLReqsDef = {
    "RCLReqs", "ospGetOILRequest",    "RCLRequests", "OILRequests",
    kBefore,   SetClientIdTypeInputs, MakeRCLWriter};
// The two log names stand the other way round from kRCLReqsDef, OIL first and RCL second, so a log
// search for one spelling finds only half of each pair.
const ClientContainerDef kConfRCLReqsDef = {
    "ConfRCLReqs", "ospGetConfirmOILRequest", "ConfirmOILRequests", "ConfirmRCLRequests",
    kBefore,       SetClientIdTypeInputs,     MakeConfRCLWriter};
const ClientContainerDef kConfChHolderReqsDef = {"ConfChHolderReqs",
                                                 "ospGetConfChHolderRequest",
                                                 "ConfChHolderRequests",
                                                 "ConfChHolderRequests",
                                                 kBefore,
                                                 SetClientIdTypeInputs,
                                                 MakeConfChHolderWriter};
// Like kConfChHolderReqsDef, this confirms a kind of request that has no request list of its own
// among these definitions.
const ClientContainerDef kConfLostCardReqsDef = {"ConfLostCardReqs",
                                                 "ospGetConfLostCardRequest",
                                                 "ConfLostCardRequests",
                                                 "ConfLostCardRequests",
                                                 kBefore,
                                                 SetClientIdTypeInputs,
                                                 MakeConfLostCardWriter};

}  // namespace halvex
