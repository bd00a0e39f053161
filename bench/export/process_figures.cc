/*
 * Turns the text of Linux /proc files into numbers, with queries on pg_stat_activity choosing
 * which server processes to look at. CPU figures all pass through one parser of the stat line,
 * where field n of the kernel's numbering sits at index n - 3. Nothing is kept between calls, and
 * the counters are running totals, so the cost of an interval is the difference of two readings.
 */
#include "bench/export/process_figures.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace halvex::bench {

namespace {

// The fields of /proc/PID/stat after the command's name, from field 3 on.
std::vector<std::string> StatFields(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::vector<std::string> fields;
  // The command's name may hold spaces and parentheses itself, so only the last ')' surely ends
  // it: "7 (a) b) S 1" leaves "S 1".
  const size_t end = text.rfind(')');
  if (end == std::string::npos) return fields;
  std::istringstream in(text.substr(end + 2));
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

}  // namespace

double ProcessCpuSeconds(int pid) {
  const std::vector<std::string> fields = StatFields(pid);
  if (fields.size() < 13) return 0;
  // Fields 14 and 15: utime, stime.
  return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

double PeakMemoryMb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The kernel gives the value in kB: "VmHWM: 204800 kB" returns 200.
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

int ServerMainPid(const testing::PostgresCluster& cluster) {
  const int checkpointer = std::atoi(
      cluster.QueryValue("SELECT pid FROM pg_stat_activity WHERE backend_type = 'checkpointer'")
          .c_str());
  const std::vector<std::string> fields = StatFields(checkpointer);
  return fields.size() > 1 ? std::atoi(fields[1].c_str()) : 0;  // field 4: the parent
}

double EndedChildrenCpuSeconds(int pid) {
  const std::vector<std::string> fields = StatFields(pid);
  if (fields.size() < 15) return 0;
  // Fields 16 and 17: cutime, cstime.
  return (std::atof(fields[13].c_str()) + std::atof(fields[14].c_str())) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::map<int, double> ServerCpu(const testing::PostgresCluster& cluster, const std::string& where) {
  std::map<int, double> cpu;
  const std::string pids = cluster.QueryValue(
      "SELECT string_agg(pid::text, ' ') FROM pg_stat_activity WHERE application_name = "
      "'halvex' AND (" +
      where + ")");
  std::istringstream list(pids);
  // A session that ends between the query and this read stays in the map with 0.
  for (int pid; list >> pid;) cpu[pid] = ProcessCpuSeconds(pid);
  return cpu;
}

}  // namespace halvex::bench
