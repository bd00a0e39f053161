// halvex-reg: the registry editor of the system (see registry_editor/reg_tool.h).
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "registry_editor/reg_tool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return halvex::RunRegTool(args, std::cin, isatty(STDIN_FILENO) != 0, std::cout, std::cerr);
}
