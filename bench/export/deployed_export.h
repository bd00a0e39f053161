// The export service as an administrator runs it, for the export benchmark: the program
// HalvexExport_Out installed into a private registry and started by halvex-sc, as scripts/demo
// starts it, with its environment from a service environment file, reaching the database over
// TCP on 127.0.0.1 with the account's password through a libpq service file, delivering into
// an exchange folder.
//
// One measured run: the service is started (its auto start makes one run 500 ms later), the
// package's arrival in the exchange folder is awaited, and the service is stopped. The run
// lasts from its journal's first line of the run to the arrival; the journal's section lines
// split it into phases.
//
// Not copyable; one thread.
#pragma once

#include <string>

#include "tests/fixtures/postgres_cluster.h"

namespace halvex::bench {

struct DeployedRun {
  double seconds = 0;  // first journal line of the run to the package's arrival
  // From the first line of the run to "ClientList successful!" (header lines, connection,
  // emitent information, both client-list sections), on to "InfoData successful!", on to
  // "ClientData successful!", and on to the arrival (order list, package, delivery).
  double client_list = 0, info_data = 0, client_data = 0, delivery = 0;
  double cpu = 0;         // of the service's process, from its start to the arrival
  double server_cpu = 0;  // of the server process that served its session, until the arrival
  double peak_mb = 0;     // its peak resident memory
  double xml_mb = 0;      // the parts unpacked
  int parts = 0;
};

class DeployedExport {
 public:
  // Sets up the service's world in `folder` (which must exist) and installs the service; the
  // programs are those of this build. Throws std::runtime_error.
  DeployedExport(const std::string& folder, const testing::PostgresCluster& cluster,
                 bool extended_logs);
  // Stops the service when it runs and uninstalls it.
  ~DeployedExport();
  DeployedExport(const DeployedExport&) = delete;
  DeployedExport& operator=(const DeployedExport&) = delete;

  // One run of the service on the package schema `schema` (the Shema setting). Throws
  // std::runtime_error when no package arrives within ten minutes.
  DeployedRun Export(const std::string& schema);

 private:
  // Runs a command of the system with the service manager's environment; its exit status.
  int Run(const std::string& command) const;
  std::string Output(const std::string& command) const;
  void SetSetting(const std::string& name, const std::string& type, const std::string& value,
                  const std::string& subkey = "");
  int ServicePid() const;

  const testing::PostgresCluster& cluster_;
  std::string folder_;
  std::string export_program_;
  std::string sc_;
  std::string reg_;
  std::string environment_;  // the variables every command here runs with
  bool installed_ = false;
};

}  // namespace halvex::bench
