// Times the ClientListConfirm and ClientList sections of one export run (part texts, part files,
// packing into the password-protected package) over a large sample database, and in the same
// process the floor under it: reading the same rows through the database layer and compressing
// the same bytes with zlib at level 6. Prints both and their ratio.
//
// Usage: export_client_list_bench [CLIENTS]   (default 100000 sample clients)
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/halvex_crypto.h"
#include "common/journal.h"
#include "common/journal_program.h"
#include "common/zip_writer.h"
#include "export_service/export_database.h"
#include "export_service/export_run.h"
#include "export_service/export_settings.h"
#include "export_service/sections/client_list_sections.h"
#include "export_service/sections/section_parts.h"
#include "export_service/sections/section_run.h"
#include "tests/fixtures/postgres_cluster.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int clients = argc > 1 ? std::atoi(argv[1]) : 100000;
  // Declared before the journal and the database, so it is destroyed after them.
  halvex::testing::TempDir dir;
  ::setenv("HALVEX_REGISTRY", dir.File("registry.db").c_str(), 1);
  const auto& cluster = halvex::testing::PostgresCluster::Shared();
  cluster.LoadPackage("VASTRON5");
  std::printf("loading %d sample clients...\n", clients);
  cluster.LoadSampleData("VASTRON5", clients, 1);

  halvex::Journal journal(halvex::kExportServiceJournal, nullptr, dir.path() + "/");
  halvex::ExportSettings settings;
  settings.server_name = cluster.service_name();
  settings.schema = "VASTRON5";
  settings.db_user = cluster.user();
  settings.db_password = cluster.password();
  settings.source_data = 0;
  settings.mail_marker = halvex::kExportMarker;
  settings.work_folder = dir.path() + "/";
  halvex::ExportDatabase database;
  halvex::AcrossRuns across_runs;
  halvex::SectionRun run(settings, database, journal, across_runs, dir.File("HalvexExport_Out"));
  if (!database.Connect(settings, journal)) {
    std::fprintf(stderr, "cannot connect\n");
    return 1;
  }

  // The two sections as the run makes them.
  const std::string stamp = "150001_bench";
  // Both sections add their parts to this one package.
  const std::string package = dir.File(halvex::PackageFileName(stamp));
  const std::string password = halvex::ArchivePassword(halvex::kExportMarker);
  // Each section has its own state, which must last from one part's call to the next.
  halvex::TextSectionState confirm_state, list_state;
  size_t rows_bytes = 0, parts = 0;
  auto start = Clock::now();
  for (int section = 0; section < 2; ++section) {
    const std::string prefix =
        section == 0 ? halvex::kPrefixClientListConfirm : halvex::kPrefixClientList;
    bool more = true;
    // The flag is tested only after the body, so the part that comes with false is still written
    // and packed, and a section yields at least one part. Numbers restart at 1 for the second
    // section, where the prefix keeps the names apart.
    for (int number = 1; more; ++number) {
      std::string text;
      more = section == 0 ? halvex::GetClientListConfirm(run, confirm_state, text)
                          : halvex::GetClientList(run, list_state, text);
      const std::string part = dir.File(halvex::PartFileName(prefix, stamp, number));
      halvex::WriteTextPartFile(part, text);
      if (!halvex::ZipArchive(package, part, password)) {
        std::fprintf(stderr, "packing failed\n");
        return 1;
      }
      // Deleting the part falls within the timed span, and only one part file is on disk at a
      // time.
      std::remove(part.c_str());
      // Counts the text as the section built it, while the floor's figure below is taken after
      // AppendCp1251Xml, so the two printed sizes need not agree.
      rows_bytes += text.size();
      ++parts;
    }
  }
  const double export_seconds = Seconds(start);

  // The floor: the same rows read through the database layer, the same bytes deflated.
  start = Clock::now();
  std::string all;
  // The first two procedures belong to the confirm section and the last two to the list, in the
  // order the sections ran above.
  for (const char* component : {"ospGetMervoClientListConfirm", "ospGetTesvarClientListConfirm",
                                "ospGetClientListMervo2", "ospGetClientListTesvar2"}) {
    halvex::platform::db::StoredProc& proc = database.Proc(component);
    proc.ParamByName("P_CLIENT_TYPE").SetAsInteger(0);
    proc.Execute();
    // Looked up once after Execute; the same reference then gives the value of whichever row the
    // cursor is on.
    const auto& field = proc.FieldByName("requestdata");
    for (; !proc.Eof(); proc.Next()) field.AppendString(all);
    proc.Close();
  }
  std::string cp1251;
  halvex::AppendCp1251Xml(all, cp1251);
  // The worst-case size, so compress2 cannot run out of room. The variable passes the capacity in
  // and receives the real compressed size.
  uLongf compressed_size = compressBound(cp1251.size());
  std::vector<Bytef> compressed(compressed_size);
  if (compress2(compressed.data(), &compressed_size, reinterpret_cast<const Bytef*>(cp1251.data()),
                cp1251.size(), 6) != Z_OK) {
    std::fprintf(stderr, "zlib failed\n");
    return 1;
  }
  // The span also holds the conversion by AppendCp1251Xml and the allocation of the output buffer,
  // besides reading and deflating.
  const double floor_seconds = Seconds(start);

  std::printf("ClientList sections: %zu parts, %.1f MB of text, %.3f s\n", parts, rows_bytes / 1e6,
              export_seconds);
  std::printf("read rows + zlib level 6: %.1f MB, %.3f s\n", cp1251.size() / 1e6, floor_seconds);
  // An export of 3.0 s over a floor of 2.0 s prints 1.50.
  std::printf("ratio export / floor: %.2f\n", export_seconds / floor_seconds);
  database.Disconnect();
  return 0;
}
