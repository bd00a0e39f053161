// Figures of processes that the export benchmark reads from /proc: CPU seconds and peak
// resident memory of a process, and the CPU seconds of the database server's processes that
// serve the system's sessions.
#pragma once

#include <map>
#include <string>

#include "tests/fixtures/postgres_cluster.h"

namespace halvex::bench {

// User and system CPU seconds of the process so far (0 when it is gone).
double ProcessCpuSeconds(int pid);
// Its peak resident memory (VmHWM) in MB (0 when it is gone).
double PeakMemoryMb(int pid);

// CPU seconds so far of each server process that serves a session of the system (application
// name "halvex") and meets the SQL condition `where` on pg_stat_activity, by process id.
std::map<int, double> ServerCpu(const testing::PostgresCluster& cluster,
                                const std::string& where = "true");

// The server's main process (the parent of its checkpointer), or 0.
int ServerMainPid(const testing::PostgresCluster& cluster);
// User and system CPU seconds of the ended server processes that the main process `pid` has
// reaped: a session that has ended counts here.
double EndedChildrenCpuSeconds(int pid);

}  // namespace halvex::bench
