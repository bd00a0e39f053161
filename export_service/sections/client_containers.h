// The fifteen client-level containers of the ClientData section, as data: each is an element
// name, a stored-procedure component, its journal names, the kind of its size test, how its
// inputs are set from the client row, and a row writer. The section's container frame
// (client_data_section.cc) runs them all the same way; the families below only describe them:
//   client_holders_accounts_cards.cc  Holders, ADClientsParams, Accounts, Cards (with the
//                                     card-level purses, bonus cards and Mifare cards)
//   client_transactions.cc            TRNs
//   client_requests.cc                the DR, DD and RCL requests and the five confirmations
//   client_ondraks_mifare.cc          Ondraks, ClientMifare
//
// Threads: the service's main thread, inside a run.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "export_service/sections/field_table.h"
#include "export_service/sections/section_run.h"
#include "export_service/sections/xml_document.h"
#include "platform/database/stored_proc.h"

namespace halvex {

// The identifiers of the client row that the containers get.
struct ClientArgs {
  int64_t id = 0;         // CLN_ID as an integer
  int64_t type = 0;       // CLN_TYPE as an integer
  int64_t second_id = 0;  // CLN_ID, in the BC pass SECOND_CLN_ID
  std::string id_text;    // CLN_ID as text
};

// What a row writer may use besides the container and its cursor.
struct RowContext {
  SectionRun& run;
  XmlDocument& document;
  const ClientArgs& client;
};

// Writes the rows of one container kind. Made per part, bound to that part's document.
class RowWriter {
 public:
  virtual ~RowWriter() = default;
  // The container's cursor may have been opened anew since the last row.
  virtual void Reset() = 0;
  // Queues ahead (StoredProc::ExecuteAhead) the calls that writing the rows of `cursor` that
  // have arrived will make for the client of `row`, from its current row on: a writer that calls
  // procedures per row. The caller sends them (Session::SendAhead).
  virtual void QueueCallsAhead(RowContext& row, const platform::db::StoredProc& cursor) {
    (void)row;
    (void)cursor;
  }
  // Whether QueueCallsAhead queues anything.
  virtual bool CallsPerRow() const { return false; }
  // Writes the cursor's current row under `container` (without moving the cursor).
  virtual void Write(RowContext& row, XmlElement container,
                     const platform::db::StoredProc& cursor) = 0;
};

enum class SizeTest { kBeforeEachRow, kOnTick };

struct ClientContainerDef {
  const char* element;    // container element under `Client`
  const char* component;  // stored-procedure component
  const char* log_start;  // "     Generating " + name + " (Start)"
  const char* log_end;    // ... + " (End)"
  SizeTest size_test;
  // Sets the procedure's inputs; called only when the container's cursor is closed.
  void (*set_inputs)(platform::db::StoredProc& proc, const ClientArgs& client,
                     const SectionRun& run);
  std::unique_ptr<RowWriter> (*make_writer)(XmlDocument& document, SectionRun& run);
};

// The containers, in the order of the design's table; the passes name them by these indices.
enum ClientContainer {
  kHolders,
  kADClientsParams,
  kAccounts,
  kCards,
  kTRNs,
  kDRReqs,
  kConfDRReqs,
  kDDReqs,
  kConfDDReqs,
  kRCLReqs,
  kConfRCLReqs,
  kConfChHolderReqs,
  kConfLostCardReqs,
  kOndraks,
  kClientMifare,
  kClientContainerCount
};

const ClientContainerDef& ClientContainerAt(ClientContainer which);

// The families' definitions (one per container).
extern const ClientContainerDef kHoldersDef, kADClientsParamsDef, kAccountsDef, kCardsDef;
extern const ClientContainerDef kTRNsDef;
extern const ClientContainerDef kDRReqsDef, kConfDRReqsDef, kDDReqsDef, kConfDDReqsDef, kRCLReqsDef,
    kConfRCLReqsDef, kConfChHolderReqsDef, kConfLostCardReqsDef;
extern const ClientContainerDef kOndraksDef, kClientMifareDef;

// ---- Shared pieces of the families --------------------------------------------------------

// Inputs `P_ID`, `P_TYPE` (client id and type as integers).
void SetIdTypeInputs(platform::db::StoredProc& proc, const ClientArgs& client,
                     const SectionRun& run);
// Inputs `P_CLIENT_ID`, `P_CLIENT_TYPE`.
void SetClientIdTypeInputs(platform::db::StoredProc& proc, const ClientArgs& client,
                           const SectionRun& run);

// One item element per row with the fields as its children.
std::unique_ptr<RowWriter> MakeElementItemWriter(XmlDocument& document, const char* item,
                                                 std::span<const FieldDef> fields);
// One item element per row with the fields as its attributes.
std::unique_ptr<RowWriter> MakeAttributeItemWriter(XmlDocument& document, const char* item,
                                                   std::span<const FieldDef> fields);
// The fields as children of the container itself, no item element.
std::unique_ptr<RowWriter> MakeInlineFieldsWriter(XmlDocument& document,
                                                  std::span<const FieldDef> fields);
// One empty element per row named prefix + the text of `column`.
std::unique_ptr<RowWriter> MakeConfirmationWriter(const char* prefix, const char* column);

// The eight children of a `Mifare` element, shared by the Mifare cards of a card and of a
// client.
extern const std::span<const FieldDef> kMifareFields;

}  // namespace halvex
