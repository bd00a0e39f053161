// The containers of a client's card holders, discount parameters, accounts and cards. A card
// carries its purses, bonus cards or Mifare cards, read from three card-level cursors that are
// opened, read to their end and closed while the one card row is written: no gate, no part
// markers, no size test and no row count, so a card is always written whole.
#include <memory>

#include "export_service/sections/client_containers.h"
#include "platform/database/db_error.h"

namespace halvex {
namespace {

namespace db = platform::db;
using F = ValueFormat;

constexpr FieldDef kHolderFields[] = {{"Holder", "HOLDER", F::kStr}};

// Each row adds its two elements straight to the container; nothing groups one row's values.
constexpr FieldDef kADClientParamFields[] = {
    {"Ad_birth", "Ad_birth", F::kDt},
    {"Ad_sex", "Ad_sex", F::kStr},
};

constexpr FieldDef kAccountFields[] = {
    {"ServiceID", "ACC_SRV_ID", F::kInt},
    {"Balance", "ACC_BALANCE", F::kNum},
    {"DLInformBarrier", "dl_inform_barrier", F::kNum},
    {"DLAlarmBarrier", "dl_alarm_barrier", F::kNum},
    {"MLInformBarrier", "ml_inform_barrier", F::kNum},
    {"MLAlarmBarrier", "ml_alarm_barrier", F::kNum},
    {"TimeCredit", "ACC_TIME_CREDIT", F::kNum},
};

constexpr FieldDef kCardFields[] = {
    {"Num", "CRD_GRAPHNUM", F::kStr},
    {"State", "CRD_STATE", F::kInt},
    {"CardHolder", "CRD_HOLDER", F::kStr},
    {"Bonus_Exists", "PRS_BNS_EXIST", F::kInt},
    {"BonusSize", "PRS_BONUS_SIZE", F::kNum},
    {"Bonus_Quota", "PRS_BONUS_QUOTA", F::kNum},
    {"Tesvar_Type", "TESVAR_TYPE", F::kStr},
    {"Current_Bonus", "CURRENT_BONUS", F::kStr},
    {"Max_Bonus", "MAX_BONUS", F::kStr},
    {"Old_Bonus", "OLD_BONUS", F::kStr},
    {"Discont_Percent", "DISCONT_PERCENT", F::kStr},
    {"Expiry_Date", "EXPIRY_DATE", F::kDtOrEmpty},
    {"Max_Consumption", "MAX_CONSUMPTION", F::kStr},
    {"PetrolTank", "PETROLTANK", F::kStr},
};

// Only while the active discount is on.
constexpr FieldDef kCardDiscountFields[] = {
    {"Ad_bonus", "Ad_bonus", F::kStr},
    {"Ad_begin_of_period", "Ad_begin_of_period", F::kDtOrEmpty},
};

constexpr FieldDef kPurseFields[] = {
    {"ServiceID", "PRS_SRV_ID", F::kInt},           {"Balance", "PRS_BALANCE", F::kNum},
    {"BalanceQuota", "PRS_BALANCE_QUOTA", F::kNum}, {"Quota", "PRS_QUOTA", F::kNum},
    {"Quota_Type", "PRS_QUOTA_TYPE", F::kInt},      {"Quota_Kind", "PRS_QUOTA_KIND", F::kInt},
    {"Schema_Number", "PRS_SCHEMA_NUM", F::kInt},
};

constexpr FieldDef kBonusCardFields[] = {
    {"Tesvar_Type", "TESVAR_TYPE", F::kStr},
    {"Current_Bonus", "CURRENT_BONUS", F::kStr},
    {"Max_Bonus", "MAX_BONUS", F::kStr},
    {"Old_Bonus", "OLD_BONUS", F::kStr},
    {"Discont_Percent", "DISCONT_PERCENT", F::kStr},
    {"Expiry_Date", "EXPIRY_DATE", F::kDtOrEmpty},
};

constexpr FieldDef kMifareFieldArray[] = {
    {"MifCrdNum", "CARD_NUM", F::kStr},
    {"MifCrdSerialNum", "CARD_SERIAL_NUM", F::kStr},
    {"MifDays", "DAYS", F::kStr},
    {"MifTimeFrom", "TIME_FROM", F::kInt},
    {"MifTimeTo", "TIME_TO", F::kInt},
    {"MifPetrolTank", "PETROLTANK", F::kNum},
    {"MifVehicleName", "VEHICLE_NAME", F::kStr},
    {"MifVehicleNumber", "VEHICLE_NUMBER", F::kStr},
};

// One card-level list: its procedure is executed for one card, every row becomes one element
// under the card, and the cursor is closed again.
class CardLevelList {
 public:
  CardLevelList(XmlDocument& document, db::StoredProc& proc, const char* input, const char* item,
                std::span<const FieldDef> fields, bool as_attributes)
      : proc_(proc),
        input_(input),
        item_(document.Intern(item)),
        fields_(fields),
        as_attributes_(as_attributes) {
    fields_.Bind(document);
  }

  template <class SetInput>
  void Write(XmlDocument& document, XmlElement card, SetInput set_input) {
    set_input(proc_.ParamByName(input_));
    proc_.Execute();
    fields_.ResetColumns();
    while (!proc_.Eof()) {
      const XmlElement element = document.AddElement(card, item_);
      if (as_attributes_) {
        fields_.WriteAttributes(document, element, proc_);
      } else {
        fields_.WriteElements(document, element, proc_);
      }
      proc_.Next();
    }
    proc_.Close();
  }

  // Sends the call that Write will make for a card ahead of need.
  template <class SetInput>
  void Ahead(SectionRun& run, SetInput set_input) {
    db::StoredProc& ahead = run.database().AheadProc(proc_.Name());
    set_input(ahead.ParamByName(input_));
    ahead.ExecuteAhead();
  }

 private:
  db::StoredProc& proc_;
  const char* input_;
  XmlName item_;
  FieldTable fields_;
  bool as_attributes_;
};

class CardWriter : public RowWriter {
 public:
  CardWriter(XmlDocument& document, SectionRun& run)
      : card_(document.Intern("Card")),
        fields_(kCardFields),
        discount_fields_(kCardDiscountFields),
        keys_({"CRD_ID", "CRD_GRAPHNUM", "TESVAR_TYPE"}),
        ahead_keys_({"CRD_ID", "CRD_GRAPHNUM", "TESVAR_TYPE"}),
        purses_(document, run.Proc("ospGetPurseList"), "P_ID", "Purse", kPurseFields, false),
        bonus_cards_(document, run.Proc("ospGetBonusCardList"), "P_GRAPHNUM", "BonusCard",
                     kBonusCardFields, true),
        mifare_cards_(document, run.Proc("ospGetMifareCardList"), "P_GRAPHNUM", "Mifare",
                      kMifareFieldArray, false) {
    fields_.Bind(document);
    discount_fields_.Bind(document);
  }

  void Reset() override {
    fields_.ResetColumns();
    discount_fields_.ResetColumns();
    keys_.Reset();
  }

  // The card-level calls of the cards that have arrived go ahead together, so that writing the
  // cards waits for them once at most.
  bool CallsPerRow() const override { return true; }
  // The cursor may be another than the one written (a look at a call's rows ahead): its columns
  // are looked up anew.
  void QueueCallsAhead(RowContext& row, const db::StoredProc& cursor) override {
    ahead_keys_.Reset();
    for (int offset = 0; !cursor.Eof() && offset <= cursor.RowsAhead(); ++offset) {
      db::StoredProc::LookAhead look(cursor, offset);
      try {
        CardLevelCalls(row, cursor, ahead_keys_, [&](CardLevelList& list, auto set_input) {
          list.Ahead(row.run, set_input);
        });
      } catch (const db::DbError& e) {
        if (e.kind() == db::DbErrorKind::kSessionLost) throw;
      } catch (const std::exception&) {
        // A card that cannot be read here is met again when it is written.
      }
    }
    ahead_keys_.Reset();  // the fields found may go with a cursor that is closed next
  }

  void Write(RowContext& row, XmlElement container, const db::StoredProc& cursor) override {
    XmlDocument& document = row.document;
    const XmlElement card = document.AddElement(container, card_);
    fields_.WriteAttributes(document, card, cursor);
    if (row.run.HasActiveDiscount()) discount_fields_.WriteAttributes(document, card, cursor);

    CardLevelCalls(row, cursor, keys_, [&](CardLevelList& list, auto set_input) {
      list.Write(document, card, set_input);
    });
  }

 private:
  enum Key { kCardId, kGraphNum, kTesvarType };

  // The card-level lists that the card in the cursor's row is written with, in their order:
  // visit(list, set_input) for each, set_input setting the list's input from the row.
  template <class Visit>
  void CardLevelCalls(RowContext& row, const db::StoredProc& cursor, CursorColumns& keys,
                      Visit visit) {
    const bool no_tesvar_type = keys.Get(cursor, kTesvarType).IsNull();
    const bool bonus_club = row.client.type == 5 || row.client.type == 6;
    if (no_tesvar_type) {
      const int64_t card_id = keys.Get(cursor, kCardId).AsInteger();
      visit(purses_, [&](db::Param& p) { p.SetAsInteger(card_id); });
    }
    if (bonus_club || no_tesvar_type) {
      const std::string number = keys.Get(cursor, kGraphNum).AsString(',');
      visit(bonus_club ? bonus_cards_ : mifare_cards_,
            [&](db::Param& p) { p.SetAsString(number); });
    }
  }

  XmlName card_;
  FieldTable fields_;
  FieldTable discount_fields_;
  CursorColumns keys_;
  CursorColumns ahead_keys_;  // of the cursor QueueCallsAhead looks at
  CardLevelList purses_, bonus_cards_, mifare_cards_;
};

std::unique_ptr<RowWriter> MakeHolderWriter(XmlDocument& document, SectionRun&) {
  return MakeInlineFieldsWriter(document, kHolderFields);
}

std::unique_ptr<RowWriter> MakeADClientParamWriter(XmlDocument& document, SectionRun&) {
  return MakeInlineFieldsWriter(document, kADClientParamFields);
}

std::unique_ptr<RowWriter> MakeAccountWriter(XmlDocument& document, SectionRun&) {
  return MakeElementItemWriter(document, "Account", kAccountFields);
}

std::unique_ptr<RowWriter> MakeCardWriter(XmlDocument& document, SectionRun& run) {
  return std::make_unique<CardWriter>(document, run);
}

}  // namespace

const std::span<const FieldDef> kMifareFields = kMifareFieldArray;

const ClientContainerDef kHoldersDef = {"Holders",       "ospGetHolderList",       "Holders",
                                        "Holders",       SizeTest::kBeforeEachRow, SetIdTypeInputs,
                                        MakeHolderWriter};
const ClientContainerDef kADClientsParamsDef = {
    "ADClientsParams", "ospADGetClientParams", "ADParams", "ADParams", SizeTest::kBeforeEachRow,
    SetIdTypeInputs,   MakeADClientParamWriter};
const ClientContainerDef kAccountsDef = {"Accounts",       "ospGetAccountList", "Accounts",
                                         "Accounts",       SizeTest::kOnTick,   SetIdTypeInputs,
                                         MakeAccountWriter};
const ClientContainerDef kCardsDef = {"Cards",       "ospGetCardList",         "Cards",
                                      "Cards",       SizeTest::kBeforeEachRow, SetIdTypeInputs,
                                      MakeCardWriter};

}  // namespace halvex
