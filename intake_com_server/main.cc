// HalvexExportIn: the COM intake server.
#include <string>
#include <vector>

#include "intake_com_server/intake_server.h"

// Passes the program's call name and the remaining arguments to RunIntakeServer, whose result is
// the exit code.
int main(int argc, char** argv) {
  return halvex::RunIntakeServer(argc > 0 ? argv[0] : "HalvexExportIn",
                                 std::vector<std::string>(argv + 1, argv + argc));
}
