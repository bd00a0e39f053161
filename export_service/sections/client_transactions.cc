// The `TRNs` container: a client's card transactions from the configured start date on, one
// `TRN` element per row. The `var` children are left out when their column is NULL; the order of
// the children written never changes.
#include <memory>

#include "export_service/sections/client_containers.h"

namespace halvex {
namespace {

namespace db = platform::db;
using F = ValueFormat;

// The order of the entries is the order of the children in each TRN element, so a new field
// changes the output at the place where it is inserted. The format also decides what a NULL does:
// with kVar the child disappears, as Odometr does when ODOMETR is NULL, while the other formats
// keep the child.
constexpr FieldDef kTrnFields[] = {
    {"Trn_GUID", "TRN_GUID", F::kStr},
    {"EmitentID", "TRN_EMT_POS", F::kInt},
    {"POSID", "TRN_POS_NUM", F::kInt},
    {"TerminalID", "TRN_TERM_NUM", F::kInt},
    {"Card_Number", "TRN_CARD_NUM", F::kStr},
    {"Date_Of", "TRN_DATEOF", F::kDt},
    {"ServiceID", "TRN_SRV_ID", F::kInt},
    {"CurrencyID", "TRN_CURR_ID", F::kInt},
    {"Amount", "TRN_AMOUNT", F::kNum},
    {"Cost_On_POS", "TRN_COST_ON_POS", F::kNum},
    {"Cost_Client", "TRN_COST_CLIENT", F::kNum},
    {"Price_On_POS", "TRN_PRICE_ON_POS", F::kNum},
    {"Price_Client", "TRN_PRICE_CLIENT", F::kNum},
    {"Delta_Price", "TRN_DELTA_PRICE", F::kNum},
    {"Delta_Cost", "TRN_DELTA_COST", F::kNum},
    {"Pos_Delta_Price", "POS_DELTA_PRICE", F::kNum},
    {"Pos_Delta_Cost", "POS_DELTA_COST", F::kNum},
    {"Schema_Number", "TRN_SCHEMA_NUM", F::kVar},
    {"Trn_Number", "TRN_TYPE", F::kInt},
    {"Discount_Value", "DISCOUNT_PERCENT", F::kNum},
    {"Discount_Type", "DISCOUNT_TYPE", F::kInt},
    {"Trn_Bonus", "TRN_BONUS", F::kVar},
    {"Current_Bonus", "CURRENT_BONUS", F::kVar},
    {"Trn_RBonus", "TRN_RBONUS", F::kVar},
    {"Trn_CashPay", "TRN_CASHPAY", F::kVar},
    {"AccTrnComment", "ACC_COMMENT", F::kVar},
    {"Odometr", "ODOMETR", F::kVar},
    {"RfidNum", "RFID_NUM", F::kVar},
};

// Transactions need more than the client's id and type: the second id, the start date and the
// price setting go along too. The start date is the same trn_date that limits the Ondraks
// container, so changing that setting moves both lists.
void SetTrnInputs(db::StoredProc& proc, const ClientArgs& client, const SectionRun& run) {
  proc.ParamByName("P_ID").SetAsInteger(client.id);
  proc.ParamByName("P_SECOND_ID").SetAsInteger(client.second_id);
  proc.ParamByName("P_TYPE").SetAsInteger(client.type);
  proc.ParamByName("P_START").SetAsDateTime(run.settings().trn_date);
  proc.ParamByName("P_PRICES").SetAsString(run.settings().prices);
}

std::unique_ptr<RowWriter> MakeTrnWriter(XmlDocument& document, SectionRun&) {
  return MakeElementItemWriter(document, "TRN", kTrnFields);
}

}  // namespace

// The size is tested on the row tick and not before each row, so a part may pass the limit by the
// rows that arrive between two ticks.
const ClientContainerDef kTRNsDef = {
    "TRNs", "ospGetTrnList", "TRNs", "TRNs", SizeTest::kOnTick, SetTrnInputs, MakeTrnWriter};

}  // namespace halvex
