// A small local server for the COM layer's tests: class kEchoClassId, whose objects tell what
// arrived. Dispatch ids: 1 "Echo" (returns its one argument as it came), 2 "TypeOf" (the
// argument's kind: "empty", "int", "string", "bytes"), 3 "ObjectCount" (objects alive in this
// process), 4 "ProcessId". Creation fails with E_UNEXPECTED while the file named by
// $HALVEX_TEST_ECHO_FAIL exists. -Embedding as the intake server has it.
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "platform/com/local_server.h"
#include "tests/com/echo_class.h"

namespace com = halvex::platform::com;

namespace {

int g_objects = 0;

class EchoObject : public com::DispatchTarget {
 public:
  EchoObject() { ++g_objects; }
  ~EchoObject() override { --g_objects; }

  int32_t GetIdOfName(const std::string& name) override {
    static const char* const kNames[] = {"Echo", "TypeOf", "ObjectCount", "ProcessId"};
    for (int i = 0; i < 4; ++i) {
      if (strcasecmp(name.c_str(), kNames[i]) == 0) return i + 1;
    }
    throw com::ComError(com::kDispEUnknownName, "Unknown name " + name);
  }

  com::Variant Invoke(int32_t dispid, const std::vector<com::Variant>& args) override {
    switch (dispid) {
      case 1:
        return args.at(0);
      case 2: {
        static const char* const kKinds[] = {"empty", "int", "string", "bytes"};
        return std::string(kKinds[args.at(0).index()]);
      }
      case 3:
        return g_objects;
      case 4:
        return static_cast<int32_t>(getpid());
      default:
        throw com::ComError(com::kDispEMemberNotFound, "Member not found");
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  bool embedding = false;
  for (int i = 1; i < argc; ++i) {
    if (strcasecmp(argv[i], "-Embedding") == 0) embedding = true;
  }
  try {
    com::LocalServer server(
        halvex::testing::kEchoClassId,
        []() -> std::unique_ptr<com::DispatchTarget> {
          const char* fail = std::getenv("HALVEX_TEST_ECHO_FAIL");
          if (fail != nullptr && std::filesystem::exists(fail)) {
            throw std::runtime_error("Echo object refused");
          }
          return std::make_unique<EchoObject>();
        },
        embedding);
    server.Run();
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  return 0;
}
