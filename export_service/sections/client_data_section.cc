#include "export_service/sections/client_data_section.h"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <span>
#include <string>

#include "export_service/sections/client_containers.h"
#include "export_service/sections/field_table.h"
#include "export_service/sections/value_format.h"
#include "platform/database/db_error.h"

namespace halvex {
namespace {

namespace db = platform::db;
using F = ValueFormat;

constexpr FieldDef kClientFields[] = {
    {"ID", "CLN_ID", F::kInt},
    {"Type", "CLN_TYPE", F::kInt},
    {"Name", "CLN_NAME", F::kStr},
    {"RptName", "NAME_FOR_REPORT", F::kStr},
    {"EMail", "CLN_EMAIL", F::kStr},
    {"InBL", "CLN_BL", F::kInt},
    {"SLALFlag", "SL_AL_DEBTOR_SIGN", F::kInt},
    {"SLINFlag", "SL_IN_DEBTOR_SIGN", F::kInt},
    {"MLALFlag", "ML_AL_DEBTOR_SIGN", F::kInt},
    {"MLINFlag", "ML_IN_DEBTOR_SIGN", F::kInt},
};

// The Tesvar pass alone writes the phone.
constexpr FieldDef kTesvarClientFields[] = {
    {"ID", "CLN_ID", F::kInt},
    {"Type", "CLN_TYPE", F::kInt},
    {"Name", "CLN_NAME", F::kStr},
    {"RptName", "NAME_FOR_REPORT", F::kStr},
    {"EMail", "CLN_EMAIL", F::kStr},
    {"Phone", "CLN_PHONE", F::kStr},
    {"InBL", "CLN_BL", F::kInt},
    {"SLALFlag", "SL_AL_DEBTOR_SIGN", F::kInt},
    {"SLINFlag", "SL_IN_DEBTOR_SIGN", F::kInt},
    {"MLALFlag", "ML_AL_DEBTOR_SIGN", F::kInt},
    {"MLINFlag", "ML_IN_DEBTOR_SIGN", F::kInt},
};

// When a pass calls a container for a client.
enum class Condition { kAlways, kActiveDiscount, kClientTypeOne };

struct PassEntry {
  ClientContainer container;
  Condition condition = Condition::kAlways;
};

constexpr PassEntry kMervoContainers[] = {
    {kHolders},
    {kAccounts},
    {kCards},
    {kTRNs},
    {kDRReqs},
    {kConfDRReqs},
    {kDDReqs},
    {kConfDDReqs},
    {kRCLReqs},
    {kConfRCLReqs},
    {kConfChHolderReqs},
    {kConfLostCardReqs},
    {kOndraks},
    {kClientMifare, Condition::kClientTypeOne},
};

constexpr PassEntry kTesvarContainers[] = {
    {kHolders},
    {kADClientsParams, Condition::kActiveDiscount},
    {kCards},
    {kTRNs},
    {kConfLostCardReqs},
    {kOndraks},
};

constexpr PassEntry kBCContainers[] = {
    {kHolders}, {kAccounts},   {kCards},   {kTRNs},        {kDRReqs},           {kConfDRReqs},
    {kDDReqs},  {kConfDDReqs}, {kRCLReqs}, {kConfRCLReqs}, {kConfLostCardReqs},
};

// Whether an error while a row was written belongs to that row alone: not when the session is
// gone, which cuts the whole section short.
bool RowError(const std::exception& e) {
  const auto* db_error = dynamic_cast<const db::DbError*>(&e);
  return db_error == nullptr || db_error->kind() != db::DbErrorKind::kSessionLost;
}

// A text from the data or an error for a journal line: control characters become blanks, so
// that it can neither break the line nor forge another.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return text;
}

struct PassDef {
  const char* name;       // in the journal lines "  Mervo (Start):"
  const char* component;  // the client cursor
  bool log_client_id;     // "  Client ID: " lines (extended logs)
  std::span<const FieldDef> client_fields;
  const char* second_id_column;  // the second client id of `TRNs`; nullptr: CLN_ID
  std::span<const PassEntry> containers;
};

constexpr PassDef kMervo = {
    "Mervo", "ospGetClientListExportMervo", true, kClientFields, nullptr, kMervoContainers};
constexpr PassDef kTesvar = {"Tesvar", "ospGetClientListExportTesvar",
                             false,    kTesvarClientFields,
                             nullptr,  kTesvarContainers};
constexpr PassDef kBC = {
    "BC", "ospGetClientListExportBC", false, kClientFields, "SECOND_CLN_ID", kBCContainers};

// One part of the section: the state of one call of GetClientData.
class ClientDataPart {
 public:
  ClientDataPart(SectionRun& run, XmlDocument& document)
      : run_(run),
        document_(document),
        limit_(static_cast<size_t>(run.settings().max_part_size)),
        mervo_(run.Proc(kMervo.component)),
        tesvar_(run.Proc(kTesvar.component)),
        bc_(run.Proc(kBC.component)) {
    for (int i = 0; i < kClientContainerCount; ++i) {
      cursors_[i] = &run.Proc(ClientContainerAt(static_cast<ClientContainer>(i)).component);
    }
  }

  void Build() {
    root_ = document_.Reset(kClientDataRoot);
    document_.SetAttribute(root_, "EmitentID", std::to_string(run_.database().GvEmitent()));
    document_.SetAttribute(root_, "FilialNum", std::to_string(run_.database().GvFilial()));
    document_.SetAttribute(root_, "CurrDate", FormatXmlDateTime(run_.database().ServerDate()));
    client_name_ = document_.Intern("Client");
    const int32_t source = run_.settings().source_data;
    // Each condition is taken when its pass comes, so with SourceData 0 the Tesvar pass starts
    // in the part where the Mervo clients end.
    if ((source == 0 || source == 1) && !tesvar_.Active()) RunPass(kMervo, mervo_);
    if ((source == 0 || source == 2) && !mervo_.Active()) RunPass(kTesvar, tesvar_);
    if (source == 4) RunPass(kBC, bc_);
    run_.SaveDebugXml(document_, kDebugNameClientData);
  }

  // The continuation flag: true once any cursor of the section was left open in this call.
  bool more() const { return more_; }

 private:
  bool Room() const { return document_.Length() < limit_; }

  void RunPass(const PassDef& pass, db::StoredProc& clients) {
    run_.WriteLog(std::string("  ") + pass.name + " (Start):", true);
    if (!clients.Active() || clients.Eof()) {
      clients.ParamByName("P_CLIENT_TYPE").SetAsInteger(run_.settings().client_type);
      clients.Execute();
      run_.clients_ahead = {&clients, 0, 0};
    }
    FieldTable attributes(pass.client_fields);
    attributes.Bind(document_);
    CursorColumns keys(
        {"CLN_ID", "CLN_TYPE", pass.second_id_column ? pass.second_id_column : "CLN_ID"});
    while (!clients.Eof()) {
      if (!Room()) break;
      // A client's lines go to the journal together once the client is written, or its writing
      // ends any other way.
      Journal::Batch lines(run_.journal());
      CallAhead(pass, clients, keys);
      CallRowsAhead(pass, clients, keys);
      // A client row that cannot be written is left out with its line, and the pass goes on
      // with the next client: otherwise every run would end the section at the same client.
      const XmlDocument::Mark mark = document_.MarkAt(root_);
      try {
        args_.id_text = "?";  // until the row's id is read
        args_.id_text = keys.Get(clients, 0).AsString(',');
        if (pass.log_client_id) {
          run_.WriteLog("  Client ID: " + args_.id_text, run_.settings().extended_logs);
        }
        client_ = document_.AddElement(root_, client_name_);
        attributes.WriteAttributes(document_, client_, clients);
        args_.id = keys.Get(clients, 0).AsInteger();
        args_.type = keys.Get(clients, 1).AsInteger();
        args_.second_id = keys.Get(clients, 2).AsInteger();
      } catch (const std::exception& e) {
        if (!RowError(e)) throw;
        document_.RollBack(mark);
        run_.WriteLog("ERROR on GetClientData (client " + OneLine(args_.id_text) + " of " +
                          pass.name + " is not exported: " + OneLine(e.what()) + ")",
                      true);
        clients.Next();
        continue;
      }
      for (const PassEntry& entry : pass.containers) {
        if (Applies(entry, args_)) RunContainer(entry.container);
      }
      // A container left open keeps the cursor on this client for the next part; the part is
      // full then, so the loop ends here.
      if (more_) break;
      clients.Next();
    }
    if (clients.Eof()) {
      clients.Close();
      // Calls sent ahead for clients that were left out are not waited for.
      run_.database().session().CancelAhead();
    }
    more_ = more_ || clients.Active();
    run_.WriteLog(std::string("  ") + pass.name + " (End):", true);
  }

  // The identifiers of the client row the cursor shows (keys: CLN_ID, CLN_TYPE, the second id).
  static ClientArgs ArgsOfRow(const db::StoredProc& clients, CursorColumns& keys) {
    ClientArgs args;
    args.id = keys.Get(clients, 0).AsInteger();
    args.type = keys.Get(clients, 1).AsInteger();
    args.second_id = keys.Get(clients, 2).AsInteger();
    args.id_text = keys.Get(clients, 0).AsString(',');
    return args;
  }

  // Whether the pass writes the container of `entry` for the client `args`.
  bool Applies(const PassEntry& entry, const ClientArgs& args) const {
    if (entry.condition == Condition::kActiveDiscount) return run_.HasActiveDiscount();
    if (entry.condition == Condition::kClientTypeOne) return args.type == 1;
    return true;
  }

  // Sends the container calls of the client rows from the current one on that have not gone
  // yet, as far as the look-ahead reaches and the rows have arrived: the database answers them
  // while the clients before are written, and the Execute of each container takes its call.
  // They go in chunks: once a quarter of the look-ahead's rows have no calls on the way, the rows
  // up to its reach are sent together. A chunk carries several clients' calls per round trip
  // (each round trip wakes this program and the server in turn, and costs the server two
  // statements of the batch's savepoint besides), and is small enough that the server's queue
  // is filled again before it runs dry (with chunks of half the look-ahead the server waited
  // for the next chunk about a twelfth of a run).
  // A row that cannot be read here is left to the loop, which meets its error in its turn.
  void CallAhead(const PassDef& pass, db::StoredProc& clients, CursorColumns& keys) {
    const int32_t reach = run_.client_look_ahead();
    SectionRun::ClientsAhead& state = run_.clients_ahead;
    if (reach <= 0 || state.clients != &clients) return;
    const int64_t current = clients.RecNo();
    const int64_t last = current + std::min<int64_t>(reach, clients.RowsAhead());
    const int64_t free_rows = reach - (state.through - current);
    if (free_rows < std::max(1, reach / 4)) return;
    int64_t row = std::max(state.through + 1, current);
    if (row > last) return;
    for (; row <= last; ++row) {
      db::StoredProc::LookAhead look(clients, static_cast<int>(row - current));
      try {
        const ClientArgs args = ArgsOfRow(clients, keys);
        for (const PassEntry& entry : pass.containers) {
          if (!Applies(entry, args)) continue;
          const ClientContainerDef& def = ClientContainerAt(entry.container);
          db::StoredProc& proc = run_.database().AheadProc(def.component);
          def.set_inputs(proc, args, run_);
          proc.ExecuteAhead();
        }
      } catch (const db::DbError& e) {
        if (e.kind() == db::DbErrorKind::kSessionLost) throw;
      } catch (const std::exception&) {
        // Met again, in its turn, by the loop.
      }
    }
    state.through = last;
    run_.database().session().SendAhead();
  }

  // Sends the calls that the rows of the containers of the client rows after the current one
  // lead to (the purses, bonus cards and Mifare cards of their cards) as soon as those
  // containers' calls ahead have brought their first rows, so that one round trip carries them
  // for many clients; the current client's own containers send theirs as they begin, and what
  // went ahead here is not sent again. Stops at the first client whose rows have not come.
  void CallRowsAhead(const PassDef& pass, db::StoredProc& clients, CursorColumns& keys) {
    SectionRun::ClientsAhead& state = run_.clients_ahead;
    if (run_.client_look_ahead() <= 0 || state.clients != &clients) return;
    const int64_t current = clients.RecNo();
    const int64_t last = std::min(state.through, current + clients.RowsAhead());
    int64_t row = std::max(state.rows_through + 1, current + 1);
    bool queued = false;
    for (; row <= last; ++row) {
      db::StoredProc::LookAhead look(clients, static_cast<int>(row - current));
      bool ready = true;
      try {
        const ClientArgs args = ArgsOfRow(clients, keys);
        RowContext context{run_, document_, args};
        for (const PassEntry& entry : pass.containers) {
          if (!Applies(entry, args) || !Writer(entry.container).CallsPerRow()) continue;
          const ClientContainerDef& def = ClientContainerAt(entry.container);
          db::StoredProc& proc = run_.database().AheadProc(def.component);
          def.set_inputs(proc, args, run_);
          ready = proc.ViewAhead();
          if (!ready) break;
          Writer(entry.container).QueueCallsAhead(context, proc);
          proc.Close();
          queued = true;
        }
      } catch (const db::DbError& e) {
        if (e.kind() == db::DbErrorKind::kSessionLost) throw;
      } catch (const std::exception&) {
        // Met again, in its turn, by the loop.
      }
      if (!ready) break;
    }
    state.rows_through = row - 1;
    if (queued) run_.database().session().SendAhead();
  }

  // The container frame.
  void RunContainer(ClientContainer which) {
    for (int i = 0; i < kClientContainerCount; ++i) {
      if (i != which && cursors_[i]->Active()) return;  // the gate
    }
    const ClientContainerDef& def = ClientContainerAt(which);
    db::StoredProc& cursor = *cursors_[which];
    run_.WriteLog(std::string("     Generating ") + def.log_start + " (Start)",
                  run_.settings().extended_logs);
    const XmlElement container = document_.AddElement(client_, def.element);
    const bool continuing = cursor.Active();
    if (!continuing) def.set_inputs(cursor, args_, run_);
    run_.MarkPartStart(document_, container, cursor);
    RowWriter& writer = Writer(which);
    writer.Reset();
    RowContext row{run_, document_, args_};
    if (run_.client_look_ahead() > 0) {
      writer.QueueCallsAhead(row, cursor);
      run_.database().session().SendAhead();
    }
    auto write_row = [&] {
      // A row that cannot be written (a value that fits no format, a name that is no XML name,
      // a missing column) is left out with its line, and the container goes on.
      const XmlDocument::Mark mark = document_.MarkAt(container);
      try {
        writer.Write(row, container, cursor);
        ++run_.section_row_count;
      } catch (const std::exception& e) {
        if (!RowError(e)) throw;
        document_.RollBack(mark);
        run_.WriteLog("ERROR on GetClientData (client " + OneLine(args_.id_text) + ": row " +
                          std::to_string(run_.section_row_count + ++run_.section_rows_left_out) +
                          " of " + def.element + " is not exported: " + OneLine(e.what()) + ")",
                      true);
      }
      cursor.Next();
    };
    if (def.size_test == SizeTest::kBeforeEachRow) {
      // The first row of a container that goes on from the previous part is written whatever
      // the size: nothing else in this part can have filled it but the repeated client.
      bool first = continuing;
      while (!cursor.Eof() && (first || Room())) {
        first = false;
        write_row();
      }
    } else {
      bool room = true;
      while (!cursor.Eof() && room) {
        write_row();
        if (run_.RowTick()) room = Room();
      }
    }
    run_.MarkPartEnd(document_, container, cursor);
    run_.WriteLog(std::string("     Generating ") + def.log_end + " (End)",
                  run_.settings().extended_logs);
    more_ = more_ || cursor.Active();
  }

  RowWriter& Writer(ClientContainer which) {
    if (!writers_[which]) writers_[which] = ClientContainerAt(which).make_writer(document_, run_);
    return *writers_[which];
  }

  SectionRun& run_;
  XmlDocument& document_;
  const size_t limit_;
  db::StoredProc& mervo_;
  db::StoredProc& tesvar_;
  db::StoredProc& bc_;
  std::array<db::StoredProc*, kClientContainerCount> cursors_{};
  std::array<std::unique_ptr<RowWriter>, kClientContainerCount> writers_;
  XmlElement root_, client_;
  XmlName client_name_;
  ClientArgs args_;
  bool more_ = false;
};

}  // namespace

bool GetClientData(SectionRun& run, XmlDocument& document) {
  std::unique_ptr<ClientDataPart> part;
  try {
    part = std::make_unique<ClientDataPart>(run, document);
    part->Build();
    return part->more();
  } catch (const std::exception& e) {
    run.WriteLog(std::string("ERROR on GetClientData (") + e.what() + ")", true);
  } catch (...) {
    run.WriteLog("ERROR on GetClientData (unknown error)", true);
  }
  return part && part->more();
}

}  // namespace halvex
