// halvex-reg: the registry editor of the system (see platform/registry/reg_tool.h).
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "platform/registry/reg_tool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return halvex::platform::RunRegTool(args, std::cin, isatty(STDIN_FILENO) != 0, std::cout,
                                      std::cerr);
}
