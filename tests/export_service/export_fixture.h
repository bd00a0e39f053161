// A private world for one export test: a temporary folder with a registry store, an event log
// file, a program folder, working, exchange and journal folders; the shared PostgreSQL cluster
// with the reference package and sample data in the schema VASTRON5; the journal of the export
// service; a thread that plays the service's main thread; and the service object on them.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/journal.h"
#include "export_service/export_service.h"
#include "tests/fixtures/postgres_cluster.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex::testing {

// The sample size the tests share; sizes are chosen so that the sections need several parts.
inline constexpr int kSampleClients = 3000;
inline constexpr int kSampleSeed = 7;

class ExportTest : public ::testing::Test {
 protected:
  ExportTest();
  ~ExportTest() override;

  // Settings of the main key and its subkeys in the private registry.
  void SetInt(const std::string& name, int value, const std::string& key = "");
  void SetText(const std::string& name, const std::string& value, const std::string& key = "");
  // Database logon, server, schema, folders and extended logs for a working run.
  void WriteRunSettings();

  // Makes the service object (after the settings are written) and reads its settings.
  TsrvHalvexExport_Out& MakeService(bool read_settings = true);
  // Runs `work` on the main-thread stand-in and waits for it.
  void OnMain(const std::function<void()>& work);
  // A normal run as the schedule timer makes it, and a retry run as the retry timer makes it.
  void TimerRun();
  void RetryRun();
  // The retry state of the service, read on the main thread.
  int RetryCount();
  bool RetryPending();

  // Journal lines (text after "[hh:mm:ss.zzz] ") of today's journal, in UTF-8.
  std::vector<std::string> JournalLines() const;
  std::string EventLogText() const;
  // Files in a folder, sorted.
  static std::vector<std::string> FilesIn(const std::string& folder);
  // Polls until `predicate` holds (true) or `seconds` have passed.
  static bool Eventually(const std::function<bool()>& predicate, double seconds = 20);

  // Members of a package (name order as stored) and one member's bytes, read by Python's
  // zipfile with the export archive password.
  static std::vector<std::string> PackageMembers(const std::string& package);
  static std::string PackageMember(const std::string& package, const std::string& member);
  // The same check with Info-ZIP: `unzip -P password -t`, true when every member tests fine.
  static bool UnzipTestsFine(const std::string& package);
  static std::string ArchivePasswordText();

  // Fills VASTRON5 with `clients` sample clients (once per test program and size).
  static void LoadSample(int clients = kSampleClients);
  const PostgresCluster& cluster() const { return *cluster_; }

  TempDir dir_;
  std::string program_folder_;  // ends in "/"
  std::string program_path_;
  std::string work_;            // ends in "/"
  std::string sharing_;         // ends in "/"
  std::string journal_folder_;  // no "/"
  const PostgresCluster* cluster_ = nullptr;
  std::unique_ptr<Journal> journal_;
  boost::asio::io_context io_;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::thread main_thread_;
  std::unique_ptr<TsrvHalvexExport_Out> service_;
};

// Runs a shell command; its standard output, and the exit status in *status.
std::string RunCommand(const std::string& command, int* status = nullptr);

}  // namespace halvex::testing
