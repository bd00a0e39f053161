/*
 * Supplies the lookup, input setters and row writers that the container definitions share. The
 * section finds a definition by its index, sets the inputs while the cursor is closed, then has
 * the writer add one row at a time. Reset comes before the first row, because the cursor may have
 * been opened anew.
 */
#include "export_service/sections/client_containers.h"

#include <array>

namespace halvex {
namespace {

namespace db = platform::db;

class ElementItemWriter : public RowWriter {
 public:
  ElementItemWriter(XmlDocument& document, const char* item, std::span<const FieldDef> fields,
                    bool as_attributes)
      : item_(document.Intern(item)), fields_(fields), as_attributes_(as_attributes) {
    fields_.Bind(document);
  }
  void Reset() override { fields_.ResetColumns(); }
  // The item is added before its fields, so a field that throws leaves a partial element behind;
  // the section marks the document before each row and rolls back to that mark.
  void Write(RowContext& row, XmlElement container, const db::StoredProc& cursor) override {
    const XmlElement element = row.document.AddElement(container, item_);
    if (as_attributes_) {
      fields_.WriteAttributes(row.document, element, cursor);
    } else {
      fields_.WriteElements(row.document, element, cursor);
    }
  }

 private:
  XmlName item_;
  FieldTable fields_;
  bool as_attributes_;
};

class InlineFieldsWriter : public RowWriter {
 public:
  InlineFieldsWriter(XmlDocument& document, std::span<const FieldDef> fields) : fields_(fields) {
    fields_.Bind(document);
  }
  void Reset() override { fields_.ResetColumns(); }
  // Fields go straight into the container, so a second row's children follow the first row's with
  // no element to show where one row ends.
  void Write(RowContext& row, XmlElement container, const db::StoredProc& cursor) override {
    fields_.WriteElements(row.document, container, cursor);
  }

 private:
  FieldTable fields_;
};

class ConfirmationWriter : public RowWriter {
 public:
  ConfirmationWriter(const char* prefix, const char* column) : prefix_(prefix), id_({column}) {}
  void Reset() override { id_.Reset(); }
  void Write(RowContext& row, XmlElement container, const db::StoredProc& cursor) override {
    // Starts again from the prefix on each row, since the id is appended: with prefix C and ids 57
    // and 58 the names are C57 and C58, not C57C58.
    name_ = prefix_;
    const FieldValue id = id_.Value(cursor, 0);
    name_ += FormatValue(ValueFormat::kStr, id, text_);
    // A name made from data: checked by the document, which raises for one that is no XML name.
    row.document.AddElement(container, name_);
  }

 private:
  std::string prefix_;
  CursorColumns id_;
  std::string name_, text_;
};

}  // namespace

const ClientContainerDef& ClientContainerAt(ClientContainer which) {
  // Must follow the order of the ClientContainer enum, as the index is used unchecked: kCards is 3
  // and picks the fourth entry. A missing last entry would still compile and leave a null pointer.
  static const std::array<const ClientContainerDef*, kClientContainerCount> kAll = {
      &kHoldersDef,
      &kADClientsParamsDef,
      &kAccountsDef,
      &kCardsDef,
      &kTRNsDef,
      &kDRReqsDef,
      &kConfDRReqsDef,
      &kDDReqsDef,
      &kConfDDReqsDef,
      &kRCLReqsDef,
      &kConfRCLReqsDef,
      &kConfChHolderReqsDef,
      &kConfLostCardReqsDef,
      &kOndraksDef,
      &kClientMifareDef,
  };
  return *kAll[which];
}

// The run is not needed here but stays in the signature, which has to match the set_inputs pointer
// of ClientContainerDef.
void SetIdTypeInputs(db::StoredProc& proc, const ClientArgs& client, const SectionRun&) {
  proc.ParamByName("P_ID").SetAsInteger(client.id);
  proc.ParamByName("P_TYPE").SetAsInteger(client.type);
}

void SetClientIdTypeInputs(db::StoredProc& proc, const ClientArgs& client, const SectionRun&) {
  proc.ParamByName("P_CLIENT_ID").SetAsInteger(client.id);
  proc.ParamByName("P_CLIENT_TYPE").SetAsInteger(client.type);
}

std::unique_ptr<RowWriter> MakeElementItemWriter(XmlDocument& document, const char* item,
                                                 std::span<const FieldDef> fields) {
  return std::make_unique<ElementItemWriter>(document, item, fields, false);
}

std::unique_ptr<RowWriter> MakeAttributeItemWriter(XmlDocument& document, const char* item,
                                                   std::span<const FieldDef> fields) {
  return std::make_unique<ElementItemWriter>(document, item, fields, true);
}

std::unique_ptr<RowWriter> MakeInlineFieldsWriter(XmlDocument& document,
                                                  std::span<const FieldDef> fields) {
  return std::make_unique<InlineFieldsWriter>(document, fields);
}

std::unique_ptr<RowWriter> MakeConfirmationWriter(const char* prefix, const char* column) {
  return std::make_unique<ConfirmationWriter>(prefix, column);
}

}  // namespace halvex
