/*
 * Walks a parsed intake document and turns its items into calls of package procedures. Most
 * containers are described by tables that map attributes to parameters, and two shared methods,
 * Requests and Confirms, work through them; ClientList and TRNs have a different shape and their
 * own methods. Intake::Run sets the root first and then takes the containers in a fixed order. A
 * failure leaves as an exception and ends the run at that item. No transaction is opened,
 * committed or undone here, so that is the caller's part.
 */
#include "intake_com_server/intake_document.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "intake_com_server/intake_document_values.h"

namespace halvex::intake {

using Xml = IntakeDocumentXml;

namespace {

// The package gives time to the card-holder changes: one a second.
constexpr std::chrono::milliseconds kChHolderPause{1000};

// Selects the reader and the setter in SetField. kFloat, kDecimalText and kAmount all end in
// SetFloat and differ in how the text is read, so changing a kind changes which texts are
// accepted. A new kind needs a case there.
enum class Kind { kInteger, kFloat, kDecimalText, kAmount, kText, kRequiredText };

struct AttributeField {
  const char* attribute;
  Kind kind;
  const char* parameter;
};

// A container whose items carry their values as attributes.
struct RequestContainer {
  const char* name;
  const char* procedure;
  const char* words;  // of the journal lines: words + " count=" + n, words + " inserted"
  std::vector<AttributeField> fields;
  bool send_state = false;    // P_SEND_STATE := 0
  bool result_check = false;  // P_RESULT -1: lost-card requests not supported
  bool pause = false;         // kChHolderPause after every item
};

// A container of confirmations whose items carry the id in their element name.
struct ConfirmContainer {
  const char* name;
  const char* procedure;
  const char* words;
  // How much of the element name IdFromName leaves out before the id: 2 for the DR and DD
  // containers, 3 for RCL.
  int drop;
  const char* parameter;
};

// Almost the twin of kDDReqs, but Date_of is kText here and kRequiredText there, so the two tables
// cannot be merged as they stand.
const RequestContainer kDRReqs = {"DRReqs",
                                  "P_SET_DR_REQUEST",
                                  "DR requests",
                                  {{"DR_Request_ID", Kind::kInteger, "p_dr_request_id"},
                                   {"Client_ID", Kind::kInteger, "p_client_id"},
                                   {"Client_Type", Kind::kInteger, "p_client_type"},
                                   {"Card_Number", Kind::kDecimalText, "p_card_number"},
                                   {"Service_ID", Kind::kInteger, "p_service_id"},
                                   {"Amount", Kind::kAmount, "p_amount"},
                                   {"Date_of", Kind::kText, "p_date_of"}}};

const RequestContainer kDDReqs = {"DDReqs",
                                  "P_SET_DD_REQUEST",
                                  "DD requests",
                                  {{"DD_Request_ID", Kind::kInteger, "p_dd_request_id"},
                                   {"Client_ID", Kind::kInteger, "p_client_id"},
                                   {"Client_Type", Kind::kInteger, "p_client_type"},
                                   {"Card_Number", Kind::kDecimalText, "p_card_number"},
                                   {"Service_ID", Kind::kInteger, "p_service_id"},
                                   {"Amount", Kind::kAmount, "p_amount"},
                                   {"Date_of", Kind::kRequiredText, "p_date_of"}}};

// Card_Number and Amount are plain kFloat here, unlike the DR and DD tables, which use
// kDecimalText and kAmount. The procedure and the id parameter say OIL where the document says
// RCL.
const RequestContainer kRCLReqs = {
    "RCLReqs",
    "P_SET_OIL_REQUEST",
    "RCL requests",
    {{"RCL_Request_ID", Kind::kInteger, "p_oil_request_id"},
     {"Client_ID", Kind::kInteger, "p_client_id"},
     {"Client_Type", Kind::kInteger, "p_client_type"},
     {"Card_Number", Kind::kFloat, "p_card_number"},
     {"Service_ID", Kind::kInteger, "p_service_id"},
     {"Amount", Kind::kFloat, "p_amount"},
     {"Date_Begin", Kind::kRequiredText, "p_date_begin"},
     {"Date_of", Kind::kRequiredText, "p_date_of"},
     {"Current_Limit_Amount", Kind::kFloat, "p_current_limit"},
     {"Current_Limit_Type", Kind::kInteger, "p_current_type"},
     {"Current_Limit_Kind", Kind::kInteger, "p_current_kind"},
     {"Current_Services", Kind::kRequiredText, "p_current_services"}}};

const RequestContainer kOndrakConf = {"OndrakConf",
                                      "p_set_confirm_ondrak",
                                      "Ondrak confirms",
                                      {{"trn_guid", Kind::kRequiredText, "p_trn_guid"},
                                       {"type", Kind::kRequiredText, "p_clnt_type"}}};

// The pause follows the last item too, so three items add three seconds to the intake of the
// document.
const RequestContainer kChHolderReqs = {
    "ChHolderReqs",
    "P_SET_CH_HOLDER_REQUEST",
    "ChHolder requests",
    {{"ChHolderReqID", Kind::kInteger, "P_CH_CARD_HOLDER_REQ_ID"},
     {"CardHolderName", Kind::kRequiredText, "P_CARD_HOLDER_NAME"},
     {"Client_ID", Kind::kInteger, "P_CLIENT_ID"},
     {"Client_Type", Kind::kInteger, "P_CLIENT_TYPE"},
     {"Card_Number", Kind::kFloat, "P_CARD_NUMBER"},
     {"DateCreate", Kind::kRequiredText, "P_DATE_CREATE"}},
    /*send_state=*/true,
    /*result_check=*/false,
    /*pause=*/true};

const RequestContainer kLostCardReqs = {"LostCardReqs",
                                        "P_SET_LOST_CARD_REQUEST",
                                        "LostCard requests",
                                        {{"LostCardReqId", Kind::kInteger, "P_LOST_CARD_REQ_ID"},
                                         {"LostComment", Kind::kRequiredText, "P_LOST_COMMENT"},
                                         {"Client_ID", Kind::kInteger, "P_CLIENT_ID"},
                                         {"Client_Type", Kind::kInteger, "P_CLIENT_TYPE"},
                                         {"Card_Number", Kind::kFloat, "P_CARD_NUMBER"},
                                         {"DateCreate", Kind::kRequiredText, "P_DATE_CREATE"}},
                                        /*send_state=*/true,
                                        /*result_check=*/true};

// ServiceID goes to the procedure as text, while the DR, DD and RCL tables read Service_ID as an
// integer.
const RequestContainer kPOSPrices = {"POSPrices",
                                     "p_set_confirm_pos_price_list",
                                     "Pos prices confirms",
                                     {{"POS_Number", Kind::kRequiredText, "p_pos_id"},
                                      {"ServiceID", Kind::kRequiredText, "p_service_id"},
                                      {"TrmNumber", Kind::kRequiredText, "p_price_num"},
                                      {"PosPriceStatus", Kind::kRequiredText, "p_status"}}};

const ConfirmContainer kConfDRReqs = {"ConfDRReqs", "P_SET_CONFIRM_DR_REQUEST", "DR confirms", 2,
                                      "p_dr_request_id"};
const ConfirmContainer kConfDDReqs = {"ConfDDReqs", "P_SET_CONFIRM_DD_REQUEST", "DD confirms", 2,
                                      "p_dd_request_id"};
const ConfirmContainer kConfRCLReqs = {"ConfRCLReqs", "P_SET_CONFIRM_OIL_REQUEST", "RCL confirms",
                                       3, "p_oil_request_id"};

// The ClientList values, child elements of Client, in the order they are read.
struct ChildField {
  const char* element;
  const char* parameter;  // nullptr: read and checked, not passed
};
// Six elements give five parameters. The order decides which element an error names when several
// are wrong.
constexpr ChildField kClientFields[] = {
    {"EmitentID", "P_EMITENT"}, {"FilialNum", "P_FILIAL"}, {"ID", "P_ID"},
    {"Type", "P_TYPE"},         {"Before_State", nullptr}, {"After_State", "P_STATE"}};

// One run over one document. It keeps references, so the document and the object must outlive it,
// and root_ must be set before Items is called.
class Intake {
 public:
  Intake(const Xml& document, IntakeObject& object)
      : document_(document), object_(object), database_(object.database()) {}

  void Run() {
    // Both values are read to prove the package in the schema; they are not used.
    database_.ReadPackageVariables();
    // Follows the package check, so a database without the package is reported before a fault in
    // the document. The order below is that of the calls, wherever the containers stand in the
    // document.
    root_ = Root();
    ClientList();
    TRNs();
    Requests(kDRReqs);
    Confirms(kConfDRReqs);
    Requests(kDDReqs);
    Confirms(kConfDDReqs);
    Requests(kRCLReqs);
    Confirms(kConfRCLReqs);
    Requests(kOndrakConf);
    Requests(kChHolderReqs);
    Requests(kLostCardReqs);
    Requests(kPOSPrices);
  }

 private:
  void Verbose(const std::string& line) { object_.WriteLog(line, object_.extended_logs()); }

  XmlNode* Root() {
    if (!document_.HasDeclaration()) {
      throw std::runtime_error("The XML declaration is missing before the root element");
    }
    // The declaration counts as node 0, so the root is expected at index 1, right after it. That
    // is why the declaration is checked first.
    XmlNode* root = document_.TopLevelNode(1);
    if (!Xml::IsElement(root)) {
      throw std::runtime_error("The node after the XML declaration is not the root element");
    }
    // A root without content is an error, so an empty document does not pass as an intake with
    // nothing to do.
    if (Xml::ChildNodes(root).empty()) {
      throw std::runtime_error("The root element " + Xml::NodeName(root) + " has no child nodes");
    }
    return root;
  }

  // The container's child nodes; none when the container is missing.
  std::vector<XmlNode*> Items(const char* container) {
    // A missing container and an empty one look the same to the callers: no calls and no journal
    // lines.
    XmlNode* node = Xml::ChildElement(root_, container);
    return node != nullptr ? Xml::ChildNodes(node) : std::vector<XmlNode*>();
  }

  // Positions count from 1 for the reader of the message: index 0 of DRReqs gives "DRReqs item 1".
  // Skipped nodes count too, so a Client after one skipped node is item 2.
  static std::string ItemWhat(const char* container, size_t index) {
    return std::string(container) + " item " + std::to_string(index + 1);
  }

  void ClientList() {
    std::vector<XmlNode*> items = Items("ClientList");
    for (size_t i = 0; i < items.size(); ++i) {
      XmlNode* item = items[i];
      // Nodes other than Client are passed over without an error. The closing journal line depends
      // on the container having child nodes, not on a Client being among them.
      if (!Xml::IsElement(item) || Xml::NodeName(item) != "Client") continue;
      // Prepared anew for each Client, so no parameter value carries over from the one before.
      std::unique_ptr<IntakeProcedure> proc = database_.Prepare("P_SET_CLIENT_STATE");
      for (const ChildField& field : kClientFields) {
        XmlNode* child = Xml::ChildElement(item, field.element);
        const std::string what = ItemWhat("ClientList", i) + ": element \"" + field.element + "\"";
        // A missing element is passed as nullopt and an empty one as its text, which lets the
        // reader tell them apart.
        int32_t value = ReadInteger(
            child != nullptr ? std::optional<std::string>(Xml::Text(child)) : std::nullopt, what);
        if (field.parameter != nullptr) proc->SetInteger(field.parameter, value);
      }
      proc->Execute();
    }
    if (!items.empty()) Verbose("ClientList updated");
  }

  // The type belongs to the group and the id to its child nodes: a TrnGroup of Type 1 with three
  // children makes three calls, each with its own P_TRN_GUID and with P_CLNT_TYPE 1.
  void TRNs() {
    for (XmlNode* group : Items("TRNs")) {
      if (!Xml::IsElement(group) || Xml::NodeName(group) != "TrnGroup") continue;
      std::vector<XmlNode*> transactions = Xml::ChildNodes(group);
      for (XmlNode* transaction : transactions) {
        std::unique_ptr<IntakeProcedure> proc = database_.Prepare("P_SET_TRN_STATE");
        const std::string guid = ReadText(Xml::Text(transaction));
        proc->SetText("P_TRN_GUID", guid);
        // Read inside the loop, so a group without children is not checked for its Type.
        const int32_t type = ReadInteger(Xml::Attribute(group, "Type"), "TRNs: attribute \"Type\"");
        proc->SetInteger("P_CLNT_TYPE", type);
        // The guid is text from outside and goes through OneLine to stay on one journal line; the
        // type is a number by now and needs no such step. Both are written before Execute, so the
        // journal shows the values of a call that fails.
        Verbose("P_TRN_GUID = " + OneLine(guid));
        Verbose("P_CLNT_TYPE = " + std::to_string(type));
        proc->Execute();
      }
      // Inside the group loop: written once per group that has children, not once for the
      // container.
      if (!transactions.empty()) Verbose("Transactions confirmation completed");
    }
  }

  static void SetField(IntakeProcedure& proc, const AttributeField& field, XmlNode* item,
                       const std::string& item_what) {
    // Stays empty when the attribute is missing; the reader chosen by the kind decides what that
    // means. `what` gives the reader the place to name, for example: DRReqs item 2: attribute
    // "Amount".
    std::optional<std::string> text = Xml::Attribute(item, field.attribute);
    const std::string what = item_what + ": attribute \"" + field.attribute + "\"";
    switch (field.kind) {
      case Kind::kInteger:
        proc.SetInteger(field.parameter, ReadInteger(text, what));
        break;
      case Kind::kFloat:
        proc.SetFloat(field.parameter, ReadFloat(text, what));
        break;
      case Kind::kDecimalText:
        proc.SetFloat(field.parameter, ReadDecimalText(text, what));
        break;
      case Kind::kAmount:
        proc.SetFloat(field.parameter, ReadAmount(text, what));
        break;
      case Kind::kText:
        proc.SetText(field.parameter, ReadText(text));
        break;
      case Kind::kRequiredText:
        proc.SetText(field.parameter, ReadRequiredText(text, what));
        break;
    }
  }

  // Handles the containers whose values are attributes. Unlike ClientList it does not filter by
  // name: every child node counts as an item and makes a call. Two DR items write "DR requests
  // count=2" before the first call and "DR requests inserted" after the second; when an item
  // throws, the closing line is not written.
  void Requests(const RequestContainer& container) {
    std::vector<XmlNode*> items = Items(container.name);
    const std::string words = container.words;
    if (!items.empty()) Verbose(words + " count=" + std::to_string(items.size()));
    for (size_t i = 0; i < items.size(); ++i) {
      std::unique_ptr<IntakeProcedure> proc = database_.Prepare(container.procedure);
      const std::string what = ItemWhat(container.name, i);
      for (const AttributeField& field : container.fields) SetField(*proc, field, items[i], what);
      if (container.send_state) proc->SetInteger("P_SEND_STATE", 0);
      proc->Execute();
      // The answer -1 is not a failure: it is written whatever the extended-logs setting is, and
      // the next item follows. The output can be read only after Execute.
      if (container.result_check && proc->OutputInteger("P_RESULT") == -1) {
        object_.WriteLog("LostCard requests not supported", true);
      }
      if (container.pause) database_.Pause(kChHolderPause);
    }
    if (!items.empty()) Verbose(words + " inserted");
  }

  // The counterpart of Requests for items that carry one value: the id cut from the element name
  // is the sole parameter, and attributes are not read. A name without a usable id is reported
  // with the container and the item's position.
  void Confirms(const ConfirmContainer& container) {
    std::vector<XmlNode*> items = Items(container.name);
    const std::string words = container.words;
    if (!items.empty()) Verbose(words + " count=" + std::to_string(items.size()));
    for (size_t i = 0; i < items.size(); ++i) {
      std::unique_ptr<IntakeProcedure> proc = database_.Prepare(container.procedure);
      proc->SetInteger(container.parameter, IdFromName(Xml::NodeName(items[i]), container.drop,
                                                       ItemWhat(container.name, i)));
      proc->Execute();
    }
    if (!items.empty()) Verbose(words + " inserted");
  }

  const Xml& document_;
  IntakeObject& object_;
  IntakeDatabase& database_;
  XmlNode* root_ = nullptr;
};

}  // namespace

// The Intake object lives for this one statement. When Run throws, the procedure calls already
// made are left as they are, and the caller has to undo them with its transaction.
void IntakeDocument(const IntakeDocumentXml& document, IntakeObject& object) {
  Intake(document, object).Run();
}

}  // namespace halvex::intake
