#include "common/zorvat_res_lib.h"

#include <dlfcn.h>

#include <atomic>

#include "common/module_path.h"

namespace halvex {
namespace {

std::atomic<void*> g_res_lib_handle{nullptr};

}  // namespace

ZorvatResLib::ZorvatResLib() : ZorvatResLib(ProgramFolder()) {}

ZorvatResLib::ZorvatResLib(const std::string& folder) {
  // A path with a slash keeps dlopen from searching elsewhere; dlopen reports failures only
  // through dlerror, which is left unread: the library's absence is not an error.
  std::string path = folder + "ZorvatRes.so";
  if (path.find('/') == std::string::npos) path = "./" + path;
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) dlerror();
  g_res_lib_handle.store(handle_);
}

ZorvatResLib::~ZorvatResLib() {
  if (handle_ == nullptr) return;
  void* expected = handle_;
  g_res_lib_handle.compare_exchange_strong(expected, nullptr);
  dlclose(handle_);  // a failure is ignored
}

void* ResLibHandle() { return g_res_lib_handle.load(); }

std::string TranslateText(const std::string& text) { return text; }

}  // namespace halvex
