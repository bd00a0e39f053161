#include "platform/com/com_client.h"

#include <cstdio>

namespace halvex::platform::com {

ComError::ComError(int32_t hresult, const std::string& text)
    : std::runtime_error(text), hresult_(hresult) {}

std::string HResultText(int32_t hresult) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<uint32_t>(hresult));
  return text;
}

std::string BusNameForClassId(const std::string&) { throw ComError(kEFail, "not built yet"); }

Apartment::Apartment() { throw ComError(kEFail, "not built yet"); }
Apartment::~Apartment() = default;

std::unique_ptr<DispatchObject> DispatchObject::Create(const std::string&) {
  throw ComError(kEFail, "not built yet");
}
DispatchObject::~DispatchObject() = default;
int32_t DispatchObject::GetIdOfName(const std::string&) { throw ComError(kEFail, "not built yet"); }
Variant DispatchObject::Invoke(int32_t, const std::vector<Variant>&) {
  throw ComError(kEFail, "not built yet");
}

}  // namespace halvex::platform::com
