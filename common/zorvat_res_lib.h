// The maker's resource library and the few texts of its common units that the system uses.
//
// "ZorvatRes.so" beside the program is loaded at start when it is present and freed at the
// end; a missing or broken library is silent. Nothing takes a resource from it.
#pragma once

#include <string>

namespace halvex {

// Captions of the standard message boxes.
inline constexpr char sCaptionConfirm[] = "Подтверждение";
inline constexpr char sCaptionNotice[] = "Извещение";
inline constexpr char sCaptionError[] = "Ошибка";

// Loads the resource library for the life of the object; the program makes one at the start
// of main. Not copyable. The constructor and destructor run on the main thread before and
// after all other work.
class ZorvatResLib {
 public:
  // Loads folder + "ZorvatRes.so" (folder ends in "/"; by default the program's folder).
  ZorvatResLib();
  explicit ZorvatResLib(const std::string& folder);
  ~ZorvatResLib();
  ZorvatResLib(const ZorvatResLib&) = delete;
  ZorvatResLib& operator=(const ZorvatResLib&) = delete;

  void* handle() const { return handle_; }

 private:
  void* handle_ = nullptr;
};

// The handle of the library loaded by the live ZorvatResLib, or nullptr when there is none or
// loading failed.
void* ResLibHandle();

// The translation hook of the maker's library. No translation module exists in the system, so
// every text comes back unchanged.
std::string TranslateText(const std::string& text);

}  // namespace halvex
