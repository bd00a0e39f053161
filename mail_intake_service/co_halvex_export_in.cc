#include "mail_intake_service/co_halvex_export_in.h"

#include <string>
#include <variant>

#include "common/halvex_export_in_interface.h"
#include "platform/com/com_client.h"

namespace halvex {

namespace {

namespace com = platform::com;

IntakeServerError ServerError(const com::ComError& e) {
  return IntakeServerError("The intake server cannot be called: " + com::HResultText(e.hresult()) +
                           " " + e.what());
}

class ComIntakeServerClient : public IntakeServerClient {
 public:
  ComIntakeServerClient() { Create(); }

  int32_t RequestData(const std::vector<uint8_t>& xml_file) override {
    try {
      if (!object_) Create();
      // A view, not a copy: the document lives through the call.
      const com::ByteArray document(nullptr, xml_file.data(), xml_file.size());
      const com::Variant result = object_->Invoke(kRequestDataDispId, {document});
      if (const int32_t* code = std::get_if<int32_t>(&result)) return *code;
    } catch (const com::ComError& e) {
      // The object went with its server or with the connection; never call it again. The
      // document is not handed over a second time here: the server may have stored part of it.
      if (e.hresult() == com::kRpcEDisconnected) object_.reset();
      throw ServerError(e);
    }
    throw IntakeServerError("The intake server's RequestData returned no integer");
  }

 private:
  void Create() {
    try {
      object_ = com::DispatchObject::Create(kHalvexExportInClassId);
    } catch (const com::ComError& e) {
      throw ServerError(e);
    }
  }

  // The apartment is made first and ends last: the object is released before COM is
  // uninitialised on this thread.
  com::Apartment apartment_;
  std::unique_ptr<com::DispatchObject> object_;
};

}  // namespace

std::unique_ptr<IntakeServerClient> CoHalvexExportIn_::Create() {
  try {
    return std::make_unique<ComIntakeServerClient>();
  } catch (const com::ComError& e) {
    throw ServerError(e);  // the bus cannot be reached
  }
}

}  // namespace halvex
