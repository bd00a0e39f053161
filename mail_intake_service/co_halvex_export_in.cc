#include "mail_intake_service/co_halvex_export_in.h"

#include <string>
#include <variant>

#include "common/halvex_export_in_interface.h"
#include "platform/com/com_client.h"

namespace halvex {

namespace {

namespace com = platform::com;

class ComIntakeServer : public IntakeServer {
 public:
  ComIntakeServer() : object_(com::DispatchObject::Create(kHalvexExportInClassId)) {}

  int32_t RequestData(const std::vector<uint8_t>& xml_file) override {
    const com::Variant result = object_->Invoke(kRequestDataDispId, {xml_file});
    if (const int32_t* code = std::get_if<int32_t>(&result)) return *code;
    throw com::ComError(com::kDispETypeMismatch, "RequestData returned no integer");
  }

 private:
  // The apartment is made first and ends last: the object is released before COM is
  // uninitialised on this thread.
  com::Apartment apartment_;
  std::unique_ptr<com::DispatchObject> object_;
};

}  // namespace

std::unique_ptr<IntakeServer> CoHalvexExportIn_::Create() {
  return std::make_unique<ComIntakeServer>();
}

}  // namespace halvex
