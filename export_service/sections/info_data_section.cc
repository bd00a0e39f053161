/*
 * Builds one size-limited XML part from four list cursors and two parameter procedures, each call
 * carrying on from where the cursors stand. The constant tables say which procedure feeds which
 * element and how its columns are formatted, and a builder object made for the call walks them in
 * order. Progress between calls lives in the cursors and the run's row counters: an open cursor
 * means an unfinished list, and it holds back everything else. The caller gets true while a list
 * remains open; an exception ends as a journal line and false.
 */
#include "export_service/sections/info_data_section.h"

#include <array>
#include <exception>
#include <span>
#include <stdexcept>
#include <string>

#include "export_service/sections/field_table.h"
#include "export_service/sections/value_format.h"

namespace halvex {
namespace {

namespace db = platform::db;
using F = ValueFormat;

constexpr FieldDef kServiceFields[] = {
    {"ID", "SRV_ID", F::kInt},
    {"Name", "SRV_NAME", F::kStr},
    {"Unit", "SRV_MES", F::kStr},
    {"Active", "SRV_ACTIVE", F::kInt},
    {"IsCurrency", "srv_is_currency", F::kInt},
};

constexpr FieldDef kEmitentFields[] = {
    {"ID", "EMT_ID", F::kInt},
    {"FilialNum", "FLL_ID", F::kInt},
    {"Name", "EMT_NAME", F::kStr},
    {"IsActive", "EMT_ACTIVE", F::kInt},
};

constexpr FieldDef kPosFields[] = {
    {"EmitentID", "POS_EMITENT", F::kInt}, {"FilialNum", "POS_FILIAL", F::kInt},
    {"POS_Number", "POS_NUMBER", F::kInt}, {"Name", "POS_NAME", F::kStr},
    {"Address", "POS_ADDRESS", F::kStr},
};

// A price is rounded to four places, a half to even, and written with a decimal comma and no
// trailing zeros: a decimal 48.250750 becomes "48,2508".
constexpr FieldDef kPosPriceFields[] = {
    {"POS_Number", "POS_ID", F::kInt},
    {"ServiceID", "SERVICE_ID", F::kInt},
    {"Price_On_POS", "TERM_PRICE", F::kAmount},
    {"TrmNumber", "PRICE_NUM", F::kInt},
    {"PosPriceStartDate", "price_start_date", F::kDate},
    {"PosPriceStatus", "status", F::kInt},
};

// The first kind may add no row to a part that is already full. The second writes at least one row
// if the cursor has any left, and measures the document only when the shared row counter ticks, so
// a part can pass the limit by the rows between two ticks.
enum class ListSizeTest { kBeforeEachRow, kOnTick };

struct ListDef {
  const char* element;
  const char* item;
  const char* component;
  const char* log_name;
  ListSizeTest size_test;
  std::span<const FieldDef> fields;
};

// The order is the order of writing, and the index also selects the cursor in lists_.
constexpr std::array<ListDef, 4> kLists = {{
    {"Services", "Service", "ospGetServiceList", "Services", ListSizeTest::kBeforeEachRow,
     kServiceFields},
    {"Emitents", "Emitent", "ospGetEmitentList", "Emitents", ListSizeTest::kBeforeEachRow,
     kEmitentFields},
    {"POSes", "POS", "ospGetPOSList", "POSes", ListSizeTest::kOnTick, kPosFields},
    {"POSPrices", "POSPrice", "ospGetPosPrices", "POSes Prices", ListSizeTest::kOnTick,
     kPosPriceFields},
}};

// No format is given because every parameter is written as a plain string.
struct ParamDef {
  const char* element;
  const char* param;
};

struct ParamContainerDef {
  const char* element;
  const char* component;
  const char* log_name;
  std::span<const ParamDef> params;
};

constexpr ParamDef kADParams[] = {
    {"HasActiveDiscount", "P_HAS_ACTIVE_DISCOUNT"},
    {"AdCalcMonthCount", "P_AD_CALC_MONTH_COUNT"},
};
constexpr ParamDef kRFIDParams[] = {{"HasRFID", "P_HAS_RFID"}};

constexpr ParamContainerDef kADParamsContainer = {"ADParams", "ospADGetParams", "ADParams",
                                                  kADParams};
constexpr ParamContainerDef kRFIDParamsContainer = {"RFIDParams", "ospGetHasRfid", "RFID data",
                                                    kRFIDParams};

// One part of the section.
class InfoDataPart {
 public:
  InfoDataPart(SectionRun& run, XmlDocument& document) : run_(run), document_(document) {
    for (size_t i = 0; i < kLists.size(); ++i) lists_[i] = &run.Proc(kLists[i].component);
  }

  // Returns whether a list cursor is still open.
  bool Build() {
    root_ = document_.Reset(kInfoDataRoot);
    document_.SetAttribute(root_, "EmitentID", std::to_string(run_.database().GvEmitent()));
    document_.SetAttribute(root_, "FilialNum", std::to_string(run_.database().GvFilial()));
    document_.SetAttribute(root_, "CurrDate", FormatXmlDateTime(run_.database().ServerDate()));
    // Tested before any procedure is executed, so a limit smaller than the bare root element
    // leaves the cursors as they were.
    if (document_.Length() > static_cast<size_t>(run_.settings().max_part_size)) {
      throw std::runtime_error("Too small cash memory (" +
                               std::to_string(run_.settings().max_part_size) +
                               " bytes) for Export! ");
    }
    // If POSes fills the part, its cursor stays open and the later calls return at once. The next
    // part skips Services and Emitents, resumes POSes and, once that cursor is closed, goes on to
    // POSPrices.
    for (size_t i = 0; i < kLists.size(); ++i) AddList(i);  // AddServices ... AddPosPrices
    AddParams(kADParamsContainer, true);                    // AddADParams
    AddParams(kRFIDParamsContainer, false);                 // AddRFIDParams
    return AnyListOpen(kLists.size());
  }

 private:
  // True when a list cursor other than `except` is open (kLists.size(): any).
  bool AnyListOpen(size_t except) const {
    for (size_t i = 0; i < kLists.size(); ++i) {
      if (i != except && lists_[i]->Active()) return true;
    }
    return false;
  }

  bool Room() const {
    return document_.Length() < static_cast<size_t>(run_.settings().max_part_size);
  }

  void Log(const char* log_name, const char* end) {
    run_.WriteLog(std::string("     Generating ") + log_name + end, run_.settings().extended_logs);
  }

  void AddList(size_t index) {
    // The list's own cursor is exempt, otherwise a list stopped in an earlier part could never
    // resume.
    if (AnyListOpen(index)) return;
    const ListDef& def = kLists[index];
    db::StoredProc& cursor = *lists_[index];
    Log(def.log_name, " (Start)");
    const XmlElement container = document_.AddElement(root_, def.element);
    // Must come before the first row, since it opens a closed cursor. The field table made next is
    // new for each part, so it holds no columns from an earlier opening.
    run_.MarkPartStart(document_, container, cursor);
    FieldTable fields(def.fields);
    fields.Bind(document_);
    const XmlName item = document_.Intern(def.item);
    // The cursor moves on only after its row is written, so a stop leaves it on the first
    // unwritten row, where the next part begins.
    auto write_row = [&] {
      ++run_.section_row_count;
      fields.WriteElements(document_, document_.AddElement(container, item), cursor);
      cursor.Next();
    };
    if (def.size_test == ListSizeTest::kBeforeEachRow) {
      while (!cursor.Eof() && Room()) write_row();
    } else {
      bool room = true;
      while (!cursor.Eof() && room) {
        write_row();
        if (run_.RowTick()) room = Room();
      }
    }
    // Closes the cursor only at its end; after an early stop it stays open, and that is what makes
    // Build return true.
    run_.MarkPartEnd(document_, container, cursor);
    Log(def.log_name, " (End)");
  }

  void AddParams(const ParamContainerDef& def, bool sets_active_discount) {
    if (AnyListOpen(kLists.size())) return;
    db::StoredProc& proc = run_.Proc(def.component);
    Log(def.log_name, " (Start)");
    const XmlElement container = document_.AddElement(root_, def.element);
    // The procedure has no cursor: this executes it and marks DataType "1".
    run_.MarkPartStart(document_, container, proc);
    // Counts the whole parameter set as one row, for the total that MarkPartEnd writes.
    ++run_.section_row_count;
    std::string scratch, text;
    for (const ParamDef& p : def.params) {
      // The value may point into scratch, and the formatted text into either buffer, so each
      // element is added before the next parameter reuses them. NULL still gives an element, with
      // empty text.
      const FieldValue value = ReadParamValue(proc.ParamByName(p.param).GetValue(), scratch);
      document_.AddTextElement(container, p.element, FormatValue(F::kStr, value, text));
    }
    // The flag outlasts the run, so it is set both ways here: NULL or a number other than 1 turns
    // it off.
    if (sets_active_discount) {
      const db::Param& flag = proc.ParamByName("P_HAS_ACTIVE_DISCOUNT");
      run_.SetHasActiveDiscount(!flag.IsNull() && flag.AsInteger() == 1);
    }
    run_.MarkPartEnd(document_, container, proc);
    Log(def.log_name, " (End)");
  }

  SectionRun& run_;
  XmlDocument& document_;
  XmlElement root_;
  std::array<db::StoredProc*, kLists.size()> lists_{};
};

}  // namespace

bool GetInfoData(SectionRun& run, XmlDocument& document) {
  try {
    InfoDataPart part(run, document);
    const bool more = part.Build();
    run.SaveDebugXml(document, kDebugNameClientInfo);
    return more;
  } catch (const std::exception& e) {
    run.WriteLog(std::string("ERROR on GetInfoData (") + e.what() + ")", true);
  } catch (...) {
    run.WriteLog("ERROR on GetInfoData (unknown error)", true);
  }
  return false;
}

}  // namespace halvex
