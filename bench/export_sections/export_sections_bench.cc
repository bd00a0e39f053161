// The document sections of an export run over generated sample data, at N and at 4N clients.
//
// The run: InfoData and ClientData (SourceData 0: the Mervo and the Tesvar clients) part by
// part with the default part size, each part saved as its file, packed into the package with
// ZipArchive and deleted, as the export run does it. The reference: reading the same rows
// through the database layer (the same procedures, inputs and order, every value of every row
// read by its type) plus compressing the same part bytes with zlib at level 6. Printed: MB of XML
// per second, the ratio run / (reading + compressing) with the run's own breakdown, the growth
// time(4N) / time(N), and the peak resident memory of each run.
//
//   export_sections_bench [--clients N] [--limit CHARS] [--keep]
//
// N defaults to 6000 (about 26 MB of ClientData XML, two minutes in all). The
// full measure, with over 100 MB of ClientData XML at N (about fifteen minutes):
//
//   build-*/bench/export_sections/export_sections_bench --clients 24000
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/archive_utils.h"
#include "common/halvex_crypto.h"
#include "common/journal.h"
#include "common/journal_program.h"
#include "common/ora_functions.h"
#include "common/zip_reader.h"
#include "export_service/client_containers.h"
#include "export_service/document_sections.h"
#include "export_service/export_context.h"
#include "tests/fixtures/postgres_cluster.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex {
namespace {

namespace db = platform::db;
using Clock = std::chrono::steady_clock;

constexpr char kSchema[] = "VASTRON5";
// The run packs and the baseline unpacks with the password derived from this value, so both must
// use the same one.
constexpr char kPassword[] = "bench-password";

// Takes the earlier point first; swapped arguments give a negative time.
double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Peak resident memory since the last ResetPeakMemory, in MB (VmHWM).
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
// The kernel reports kB, hence the division by 1024. The result is 0 if the line is not found.
double PeakMemoryMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

// Sets up a session the same way for the run and for the baseline, so their times compare. Server,
// user and password must be in place before Connect, and the schema is chosen once the session is
// open, before a procedure is executed.
void Connect(TExportContext& context) {
  const testing::PostgresCluster& cluster = testing::PostgresCluster::Shared();
  context.osSession.SetServer(cluster.service_name());
  context.osSession.SetUsername(cluster.user());
  context.osSession.SetPassword(cluster.password());
  context.osSession.Connect();
  ShowOraErrors = false;
  fSetShema(context.Components(), kSchema);
}

// Times are in seconds. The phases build, save and pack add up to slightly less than seconds,
// which also covers the bookkeeping between parts. client_data_mb is the share of xml_mb that came
// from ClientData, and package is the path the baseline later reads back.
struct RunResult {
  double seconds = 0, build = 0, save = 0, pack = 0;
  double xml_mb = 0, client_data_mb = 0, peak_mb = 0;
  int parts = 0;
  std::string package;
};

// The document sections as the export run makes them.
RunResult Run(Journal& journal, const std::string& folder, int32_t limit) {
  RunResult r;
  r.package = folder + "/package.zip";
  // Both sizes are measured in the same folder, and ZipArchive is called once per part on one
  // package. A package left from N would otherwise mix its parts into those of 4N, and the
  // baseline would compress them too.
  std::remove(r.package.c_str());
  TExportContext context(journal, folder + "/bench");
  Connect(context);
  context.FSourceData = 0;
  context.SetMaxXMLCutSize(limit);
  const std::string password = ArchivePassword(kPassword);
  // The reset lowers the peak to the memory resident at this moment, not to zero, so what the
  // process already holds still counts. Connecting and loading the data come before it and cannot
  // raise the figure by a passing peak.
  ResetPeakMemory();
  const Clock::time_point start = Clock::now();
  // InfoData comes first and ClientData second, the order in which the baseline reads.
  for (bool client_data : {false, true}) {
    bool more = true;
    for (int number = 1; more; ++number) {
      const Clock::time_point t0 = Clock::now();
      // The result says whether another part follows. The part just built is in xmldTemp either
      // way, so it is saved and packed before the loop tests the flag.
      more = client_data ? GetClientData(context, context.xmldTemp)
                         : GetInfoData(context, context.xmldTemp);
      const Clock::time_point t1 = Clock::now();
      const std::string part =
          folder + (client_data ? "/HalvexMervoClientData_" : "/HalvexMervoClientInfo_") +
          std::to_string(number) + ".xml";
      context.xmldTemp.SaveToFile(part);
      const Clock::time_point t2 = Clock::now();
      if (!ZipArchive(r.package, part, password)) {
        std::fprintf(stderr, "packing %s failed\n", part.c_str());
        std::exit(1);
      }
      ::unlink(part.c_str());
      // Taken after the part file is deleted, so the deletion counts as packing.
      const Clock::time_point t3 = Clock::now();
      r.build += Seconds(t0, t1);
      r.save += Seconds(t1, t2);
      r.pack += Seconds(t2, t3);
      // Worked out after t3, so it adds to the total time but to none of the three phases. A
      // megabyte here is 1e6 bytes, while the peak memory is in units of 1024 kB.
      const double mb = (context.xmldTemp.ByteLength() + 47) / 1e6;
      r.xml_mb += mb;
      if (client_data) r.client_data_mb += mb;
      ++r.parts;
    }
  }
  r.seconds = Seconds(start, Clock::now());
  // Read before the baseline starts, since that holds whole parts in memory and would raise the
  // peak.
  r.peak_mb = PeakMemoryMb();
  context.osSession.Disconnect();
  return r;
}

// The columns of each procedure, as the package gives them.
struct Columns {
  // Matched against the procedure's Name() to find the columns that the reader has to touch.
  const char* component;
  std::vector<const char*> names;
};

// Built on the first call and shared afterwards. A procedure that is not listed here gets an empty
// column list, so its rows would be stepped through without a value being read. A column added to
// a section therefore has to be added here as well, or the reference reads less than the run.
const std::vector<Columns>& AllColumns() {
  static const std::vector<Columns> kColumns = {
      {"ospGetServiceList", {"srv_id", "srv_name", "srv_mes", "srv_active", "srv_is_currency"}},
      {"ospGetEmitentList", {"emt_id", "fll_id", "emt_name", "emt_active"}},
      {"ospGetPOSList", {"pos_emitent", "pos_filial", "pos_number", "pos_name", "pos_address"}},
      {"ospGetPosPrices",
       {"pos_id", "service_id", "term_price", "price_num", "price_start_date", "status"}},
      {"ospGetClientListExportMervo",
       {"cln_id", "cln_type", "cln_name", "name_for_report", "cln_email", "cln_bl",
        "sl_al_debtor_sign", "sl_in_debtor_sign", "ml_al_debtor_sign", "ml_in_debtor_sign"}},
      {"ospGetClientListExportTesvar",
       {"cln_id", "cln_type", "cln_name", "name_for_report", "cln_email", "cln_phone", "cln_bl",
        "sl_al_debtor_sign", "sl_in_debtor_sign", "ml_al_debtor_sign", "ml_in_debtor_sign"}},
      {"ospGetHolderList", {"holder"}},
      {"ospADGetClientParams", {"ad_birth", "ad_sex"}},
      {"ospGetAccountList",
       {"acc_srv_id", "acc_balance", "dl_inform_barrier", "dl_alarm_barrier", "ml_inform_barrier",
        "ml_alarm_barrier", "acc_time_credit"}},
      {"ospGetCardList",
       {"crd_id", "crd_graphnum", "crd_state", "crd_holder", "prs_bns_exist", "prs_bonus_size",
        "prs_bonus_quota", "tesvar_type", "current_bonus", "max_bonus", "old_bonus",
        "discont_percent", "expiry_date", "max_consumption", "petroltank", "ad_bonus",
        "ad_begin_of_period"}},
      {"ospGetPurseList",
       {"prs_srv_id", "prs_balance", "prs_balance_quota", "prs_quota", "prs_quota_type",
        "prs_quota_kind", "prs_schema_num"}},
      {"ospGetBonusCardList",
       {"tesvar_type", "current_bonus", "max_bonus", "old_bonus", "discont_percent",
        "expiry_date"}},
      {"ospGetMifareCardList",
       {"card_num", "card_serial_num", "days", "time_from", "time_to", "petroltank", "vehicle_name",
        "vehicle_number"}},
      {"ospGetMifareClientList",
       {"card_num", "card_serial_num", "days", "time_from", "time_to", "petroltank", "vehicle_name",
        "vehicle_number"}},
      {"ospGetTrnList",
       {"trn_guid",         "trn_emt_pos",     "trn_pos_num",     "trn_term_num",
        "trn_card_num",     "trn_dateof",      "trn_srv_id",      "trn_curr_id",
        "trn_amount",       "trn_cost_on_pos", "trn_cost_client", "trn_price_on_pos",
        "trn_price_client", "trn_delta_price", "trn_delta_cost",  "pos_delta_price",
        "pos_delta_cost",   "trn_schema_num",  "trn_type",        "discount_percent",
        "discount_type",    "trn_bonus",       "current_bonus",   "trn_rbonus",
        "trn_cashpay",      "acc_comment",     "odometr",         "rfid_num"}},
      {"ospGetOndrak_Trns", {"trn_guid", "guid_139", "gdscode", "gdsname", "amount", "price"}},
      {"ospGetDRRequest",
       {"dr_request_id", "request_state_id", "cancel_cause_id", "date_begin", "date_end",
        "dr_group_id", "dr_id_in_group", "dr_price", "date_of_answer"}},
      {"ospGetDDRequest",
       {"dd_request_id", "request_state_id", "cancel_cause_id", "date_begin", "date_end",
        "dd_group_id", "dd_id_in_group", "dd_price", "date_of_answer"}},
      {"ospGetOILRequest",
       {"oil_request_id", "request_state_id", "cancel_cause_id", "date_begin", "date_end",
        "date_of_answer", "guid"}},
      {"ospGetConfirmDRRequest", {"dr_request_id"}},
      {"ospGetConfirmDDRequest", {"dd_request_id"}},
      {"ospGetConfirmOILRequest", {"oil_request_id"}},
      {"ospGetConfChHolderRequest", {"ch_card_holder_req_id"}},
      {"ospGetConfLostCardRequest", {"lost_card_req_id"}},
  };
  return kColumns;
}

// Reads the same rows as the sections, in the same order and with the same inputs, every value
// by its type, without writing anything.
class Reader {
 public:
  // Keeps a reference, so the context must outlive the reader.
  explicit Reader(TExportContext& context) : context_(context) {}

  void ReadInfoData() {
    for (const char* list :
         {"ospGetServiceList", "ospGetEmitentList", "ospGetPOSList", "ospGetPosPrices"}) {
      db::StoredProc& proc = context_.Proc(list);
      proc.Execute();
      ReadAll(proc);
    }
    // These two give their results as parameters rather than rows, so the values are taken from
    // Params() after Execute and there is no cursor to walk.
    for (const char* params : {"ospADGetParams", "ospGetHasRfid"}) {
      db::StoredProc& proc = context_.Proc(params);
      proc.Execute();
      for (const db::Param& p : proc.Params()) Touch(p.GetValue());
    }
  }

  // Walks the client list as the outer cursor and, for each client, executes the procedure of each
  // container that applies and reads it to the end. The outer cursor stays open meanwhile, and
  // cards nest one level deeper. The number of queries thus grows with the clients and their
  // cards, which is the cost the sections pay too.
  void ReadClients(bool mervo) {
    db::StoredProc& clients =
        context_.Proc(mervo ? "ospGetClientListExportMervo" : "ospGetClientListExportTesvar");
    clients.ParamByName("P_CLIENT_TYPE").SetAsInteger(context_.FClientType);
    clients.Execute();
    // Resolved once for the whole list. The pointers are reused after each Next, so they must stay
    // valid while the cursor moves.
    const std::vector<const db::Field*> fields = Fields(clients);
    // The order within each list is the order of the queries. Mervo clients have 14 containers and
    // Tesvar clients 6, and only the Tesvar list has kADClientsParams.
    const std::vector<ClientContainer> mervo_containers = {
        kHolders,          kAccounts,         kCards,      kTRNs,        kDRReqs,
        kConfDRReqs,       kDDReqs,           kConfDDReqs, kRCLReqs,     kConfRCLReqs,
        kConfChHolderReqs, kConfLostCardReqs, kOndraks,    kClientMifare};
    const std::vector<ClientContainer> tesvar_containers = {kHolders, kADClientsParams,  kCards,
                                                            kTRNs,    kConfLostCardReqs, kOndraks};
    while (!clients.Eof()) {
      for (const db::Field* f : fields) Touch(*f);
      // Filled anew for each client and handed to every container's input setter. The id is kept
      // both as a number and as text, and second_id repeats it.
      ClientArgs args;
      args.id = clients.FieldByName("CLN_ID").AsInteger();
      args.type = clients.FieldByName("CLN_TYPE").AsInteger();
      args.second_id = args.id;
      args.id_text = clients.FieldByName("CLN_ID").AsString();
      for (ClientContainer which : mervo ? mervo_containers : tesvar_containers) {
        // Only clients of type 1 have this query made; for a client of type 5, for example, it is
        // skipped without touching the database.
        if (which == kClientMifare && args.type != 1) continue;
        // Depends on the flag that Baseline sets before reading. With the flag off, one query per
        // Tesvar client would drop out of the reference.
        if (which == kADClientsParams && !context_.FHasActiveDiscount) continue;
        // The definition supplies both the procedure and the function that sets its inputs, so the
        // inputs are not spelled out a second time here. They must be set before Execute.
        const ClientContainerDef& def = ClientContainerAt(which);
        db::StoredProc& proc = context_.Proc(def.component);
        def.set_inputs(proc, args, context_);
        proc.Execute();
        // Cards need further queries for each row, so they cannot go through the plain ReadAll.
        if (which == kCards) {
          ReadCards(proc, args);
        } else {
          ReadAll(proc);
        }
      }
      clients.Next();
    }
    clients.Close();
  }

  size_t values() const { return values_; }

 private:
  // Reads the cards of one client and, for each card, up to two dependent lists. A client of type
  // 5 with a null TESVAR_TYPE gets purses and the bonus list; type 1 with a null gets purses and
  // the Mifare list; type 1 with a value gets neither. Expects the procedure to be executed
  // already and closes it at the end.
  void ReadCards(db::StoredProc& cards, const ClientArgs& args) {
    const std::vector<const db::Field*> fields = Fields(cards);
    const bool bonus_club = args.type == 5 || args.type == 6;
    while (!cards.Eof()) {
      for (const db::Field* f : fields) Touch(*f);
      const bool no_tesvar_type = cards.FieldByName("TESVAR_TYPE").IsNull();
      if (no_tesvar_type) {
        db::StoredProc& purses = context_.Proc("ospGetPurseList");
        purses.ParamByName("P_ID").SetAsInteger(cards.FieldByName("CRD_ID").AsInteger());
        purses.Execute();
        ReadAll(purses);
      }
      // The client's type decides first: for types 5 and 6 the bonus list is read whether or not
      // TESVAR_TYPE is null. A null pointer means that no second list is read for this card.
      const char* list = bonus_club       ? "ospGetBonusCardList"
                         : no_tesvar_type ? "ospGetMifareCardList"
                                          : nullptr;
      if (list != nullptr) {
        db::StoredProc& proc = context_.Proc(list);
        proc.ParamByName("P_GRAPHNUM").SetAsString(cards.FieldByName("CRD_GRAPHNUM").AsString());
        proc.Execute();
        ReadAll(proc);
      }
      cards.Next();
    }
    cards.Close();
  }

  // Turns the column names of the procedure into field pointers, so that the row loops do no
  // lookup by name. It is called after Execute, once per result rather than once per row.
  std::vector<const db::Field*> Fields(const db::StoredProc& proc) {
    std::vector<const db::Field*> fields;
    for (const Columns& c : AllColumns()) {
      if (proc.Name() != c.component) continue;
      for (const char* name : c.names) fields.push_back(&proc.FieldByName(name));
    }
    return fields;
  }

  // Expects an executed procedure and leaves it closed on both paths, ready for the next client's
  // inputs. An empty result returns before the columns are looked up.
  void ReadAll(db::StoredProc& proc) {
    if (proc.Eof()) {
      proc.Close();
      return;
    }
    const std::vector<const db::Field*> fields = Fields(proc);
    while (!proc.Eof()) {
      for (const db::Field* f : fields) Touch(*f);
      proc.Next();
    }
    proc.Close();
  }

  // Fetches the value through the accessor of its own type, so the reference pays for the
  // conversion as well as for the row. A null is counted but not converted.
  void Touch(const db::Field& f) {
    ++values_;
    if (f.IsNull()) return;
    switch (f.Type()) {
      case db::DataType::kInteger:
        sink_ += static_cast<double>(f.AsInteger());
        break;
      case db::DataType::kFloat:
        sink_ += f.AsFloat();
        break;
      case db::DataType::kDateTime:
        sink_ += f.AsDateTime().days();
        break;
      default:
        // The buffer is a member so that its capacity is reused from value to value. AppendString
        // adds to what is there, so without the clear the text would grow through the whole
        // reading.
        text_.clear();
        f.AppendString(text_, ',');
        sink_ += static_cast<double>(text_.size());
    }
  }
  // For parameters: each value that is not null is read as a float, without a look at its type.
  void Touch(const db::Value& v) {
    ++values_;
    if (!v.IsNull()) sink_ += v.AsFloat();
  }

  TExportContext& context_;
  size_t values_ = 0;
  // Takes in each converted value so that the conversions have a use; the sum itself is not
  // reported.
  double sink_ = 0;
  std::string text_;
};

// The sum of read and compress is the reference time the run is divided by. values counts nulls
// too, and compressed_mb is the total size after deflating.
struct BaselineResult {
  double read = 0, compress = 0;
  size_t values = 0;
  double compressed_mb = 0;
};

BaselineResult Baseline(Journal& journal, const std::string& folder, const std::string& package) {
  BaselineResult b;
  {
    // The inner block ends the session and destroys the context before the compression is
    // measured.
    TExportContext context(journal, folder + "/bench");
    Connect(context);
    context.FSourceData = 0;
    context.FHasActiveDiscount = true;  // as the sample data's active-discount setting says
    Reader reader(context);
    // Started after connecting, as in the run, so neither side's time includes opening the
    // session.
    const Clock::time_point t0 = Clock::now();
    reader.ReadInfoData();
    reader.ReadClients(true);
    reader.ReadClients(false);
    b.read = Seconds(t0, Clock::now());
    b.values = reader.values();
    context.osSession.Disconnect();
  }
  // The same part bytes, one part at a time, deflated at level 6.
  ZipReader zip(package);
  ZipEntry entry;
  std::string part, out;
  while (zip.Next(&entry)) {
    // Extract hands over the bytes in pieces that are appended, so the buffer must be empty before
    // each entry.
    part.clear();
    zip.Extract(ArchivePassword(kPassword), [&](std::string_view bytes) { part.append(bytes); });
    // Room for the worst case, so compress2 cannot fail for lack of space.
    out.resize(compressBound(part.size()));
    // Started only now, so reading the package, decrypting and inflating stay out of the
    // reference.
    const Clock::time_point t0 = Clock::now();
    uLongf out_size = out.size();
    // Each part is a deflate stream of its own, as in the package; one stream over all the parts
    // could find matches across their borders and would not be the same work.
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &out_size,
                  reinterpret_cast<const Bytef*>(part.data()), part.size(), 6) != Z_OK) {
      std::fprintf(stderr, "compress2 failed\n");
      std::exit(1);
    }
    b.compress += Seconds(t0, Clock::now());
    b.compressed_mb += out_size / 1e6;
  }
  return b;
}

// One database size with its run and the baseline made from that run's package.
struct Measure {
  int clients;
  RunResult run;
  BaselineResult base;
};

// Loads the data, settles the tables, makes the run and then the baseline. The order is fixed: the
// baseline reads the package that the run leaves behind.
Measure MeasureAt(int clients, int32_t limit, Journal& journal, const std::string& folder) {
  std::printf("generating %d clients...\n", clients);
  // Shows progress at once even when the output goes to a pipe or a file, where it would otherwise
  // wait in the buffer.
  std::fflush(stdout);
  const Clock::time_point t0 = Clock::now();
  const testing::PostgresCluster& cluster = testing::PostgresCluster::Shared();
  cluster.LoadSampleData(kSchema, clients, 1);
  // Settled tables, as in a database that has been running: the first read of freshly written
  // rows otherwise pays for their hint bits and races the autovacuum, whichever phase comes first.
  cluster.Execute("VACUUM (ANALYZE, FREEZE)");
  std::printf("  generated in %.1f s\n", Seconds(t0, Clock::now()));
  std::fflush(stdout);
  // The baseline starts out empty because it needs the package path, which is known only once the
  // run has returned.
  Measure m{clients, Run(journal, folder, limit), {}};
  m.base = Baseline(journal, folder, m.run.package);
  const RunResult& r = m.run;
  const BaselineResult& b = m.base;
  // A run of 6.0 s against 3.0 s of reading and 1.0 s of compressing prints a ratio of 1.50.
  std::printf(
      "  %d clients: %d parts, %.1f MB of XML (ClientData %.1f MB)\n"
      "    run %.2f s (sections %.2f, saving %.2f, packing %.2f): %.1f MB of XML per second\n"
      "    reading %.2f s (%zu values) + compressing %.2f s (to %.1f MB) = %.2f s\n"
      "    run / (reading + compressing) = %.2f; peak resident memory of the run %.1f MB\n",
      clients, r.parts, r.xml_mb, r.client_data_mb, r.seconds, r.build, r.save, r.pack,
      r.xml_mb / r.seconds, b.read, b.values, b.compress, b.compressed_mb, b.read + b.compress,
      r.seconds / (b.read + b.compress), r.peak_mb);
  std::fflush(stdout);
  return m;
}

}  // namespace
}  // namespace halvex

int main(int argc, char** argv) {
  int clients = 6000;
  int32_t limit = halvex::kDefaultMaxXMLCutSize;
  for (int i = 1; i < argc; ++i) {
    // The increment consumes the option's value. An option given last, without a value, fails the
    // check on i + 1 and ends in the usage message.
    if (std::strcmp(argv[i], "--clients") == 0 && i + 1 < argc) {
      clients = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--limit") == 0 && i + 1 < argc) {
      limit = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--clients N] [--limit CHARS]\n", argv[0]);
      return 2;
    }
  }
  // atoi gives 0 for text that is not a number, so such input is measured as 1 client.
  if (clients < 1) clients = 1;
  halvex::testing::TempDir dir;
  halvex::Journal journal(halvex::kExportServiceJournal, nullptr, dir.path() + "/");
  const halvex::testing::PostgresCluster& cluster = halvex::testing::PostgresCluster::Shared();
  // Loaded once; both measurements work in this schema and only load sample data.
  if (!cluster.LoadPackage(halvex::kSchema)) {
    std::fprintf(stderr, "scripts/load-package is missing\n");
    return 1;
  }
  // The smaller size goes first. Resetting the peak cannot go below the memory still resident, so
  // what 4N leaves in the process would otherwise count in the figure for N.
  const halvex::Measure small = halvex::MeasureAt(clients, limit, journal, dir.path());
  const halvex::Measure large = halvex::MeasureAt(4 * clients, limit, journal, dir.path());
  const double ratio_small = small.run.seconds / (small.base.read + small.base.compress);
  const double ratio_large = large.run.seconds / (large.base.read + large.base.compress);
  // Strictly linear work gives a growth of 4.0: 10 s at N and 42 s at 4N print 4.20. The figure
  // for the sections alone compares only the build times, so it shows whether a change in growth
  // comes from building the XML or from saving and packing.
  std::printf(
      "\nN = %d: %.1f MB of XML per second at N, %.1f at 4N\n"
      "run / (reading + compressing): %.2f at N, %.2f at 4N (target at most 1.5)\n"
      "growth time(4N) / time(N): %.2f (target at most 4.4); sections alone %.2f\n"
      "peak resident memory of the run: %.1f MB at N, %.1f MB at 4N\n",
      clients, small.run.xml_mb / small.run.seconds, large.run.xml_mb / large.run.seconds,
      ratio_small, ratio_large, large.run.seconds / small.run.seconds,
      large.run.build / small.run.build, small.run.peak_mb, large.run.peak_mb);
  return 0;
}
