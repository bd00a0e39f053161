#include "bench/export/process_figures.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace halvex::bench {

double ProcessCpuSeconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());  // utime, stime
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double PeakMemoryMb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

std::map<int, double> ServerCpu(const testing::PostgresCluster& cluster, const std::string& where) {
  std::map<int, double> cpu;
  const std::string pids = cluster.QueryValue(
      "SELECT string_agg(pid::text, ' ') FROM pg_stat_activity WHERE application_name = "
      "'halvex' AND (" +
      where + ")");
  std::istringstream list(pids);
  for (int pid; list >> pid;) cpu[pid] = ProcessCpuSeconds(pid);
  return cpu;
}

}  // namespace halvex::bench
