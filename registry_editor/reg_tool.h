// The command line of halvex-reg, the registry editor (the commands of the Windows `reg` tool):
//
//   query  KEY [/v NAME | /ve] [/s]
//   add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]
//   delete KEY [/v NAME | /ve | /va] [/f]
//   export KEY FILE [/y]
//   import FILE
//   protect KEY      unprotect KEY
//
// KEY begins with HKLM or HKEY_LOCAL_MACHINE. TYPE is REG_SZ (the default), REG_EXPAND_SZ,
// REG_MULTI_SZ ("\0" between strings), REG_DWORD and REG_QWORD (decimal or 0x hex), REG_BINARY
// and REG_NONE (hex digits), or REG_ACCOUNT: the plain text of an account value, stored as
// REG_BINARY scrambled with the configured account key and never shown; without /d it is read
// from the standard input (without echo on a terminal), which keeps it out of the process list.
// The store is $HALVEX_REGISTRY, else /var/lib/halvex/registry.db.
//
// Exit code 0 on success, 1 on failure with "ERROR: ..." on `err`; a failed command changes
// nothing (an import is one transaction).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace halvex {

// `args` are the arguments after the program name. `in` gives answers and REG_ACCOUNT texts;
// `interactive` says whether it is a terminal (questions are asked only then).
int RunRegTool(const std::vector<std::string>& args, std::istream& in, bool interactive,
               std::ostream& out, std::ostream& err);

}  // namespace halvex
