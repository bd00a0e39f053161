// The last two containers of a client: `Ondraks`, the client's transactions of the outside
// system Ondrak since the configured start date, and `ClientMifare`, the Mifare cards held at
// client level (the same `Mifare` element as a card's Mifare cards).
#include <memory>

#include "export_service/sections/client_containers.h"

namespace halvex {
namespace {

namespace db = platform::db;
using F = ValueFormat;

constexpr FieldDef kOndrakFields[] = {
    {"OndrakGUID", "TRN_GUID", F::kStr},   {"Ondrak139GUID", "GUID_139", F::kStr},
    {"OndrakGdsCode", "GDSCODE", F::kStr}, {"OndrakGdsName", "GDSNAME", F::kStr},
    {"OndrakAmount", "AMOUNT", F::kNum},   {"OndrakPrice", "PRICE", F::kNum},
};

void SetOndrakInputs(db::StoredProc& proc, const ClientArgs& client, const SectionRun& run) {
  proc.ParamByName("P_ID").SetAsInteger(client.id);
  proc.ParamByName("P_TYPE").SetAsInteger(client.type);
  proc.ParamByName("P_START_DATE").SetAsDateTime(run.settings().trn_date);
}

// The client id goes as text; the server converts it.
void SetClientMifareInputs(db::StoredProc& proc, const ClientArgs& client, const SectionRun&) {
  proc.ParamByName("P_CLIENT_ID").SetAsString(client.id_text);
}

std::unique_ptr<RowWriter> MakeOndrakWriter(XmlDocument& document, SectionRun&) {
  return MakeElementItemWriter(document, "Ondrak", kOndrakFields);
}

std::unique_ptr<RowWriter> MakeClientMifareWriter(XmlDocument& document, SectionRun&) {
  return MakeElementItemWriter(document, "Mifare", kMifareFields);
}

}  // namespace

const ClientContainerDef kOndraksDef = {"Ondraks",       "ospGetOndrak_Trns", "Ondrak_TRNs",
                                        "Ondrak_TRNs",   SizeTest::kOnTick,   SetOndrakInputs,
                                        MakeOndrakWriter};
const ClientContainerDef kClientMifareDef = {
    "ClientMifare",    "ospGetMifareClientList", "Client Mifare",       "Client Mifare",
    SizeTest::kOnTick, SetClientMifareInputs,    MakeClientMifareWriter};

}  // namespace halvex
