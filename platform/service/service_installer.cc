/*
 * Keeps a service's registration as one registry key and turns registry failures into ServiceError
 * for the caller. Removal depends on the lock in the run folder: with no holder the key is deleted
 * at once, otherwise it is only flagged. ServiceHost::Run then calls DeleteServiceKeyIfMarked at
 * its end to finish the job.
 */
#include "platform/service/service_installer.h"

#include <unistd.h>

#include <filesystem>

#include "platform/registry/registry.h"
#include "platform/service/service_account.h"
#include "platform/service/service_error.h"
#include "platform/service/service_paths.h"

namespace halvex::platform {
namespace {

constexpr uint32_t kServiceInteractiveProcess = 0x100;

}  // namespace

void InstallService(const ServiceProperties& properties, const std::string& image_path) {
  // The result is dropped; the call is made for its exception, before the registry is touched.
  RunFilesFor(DefaultRunDir(), properties.name);  // refuses names that cannot name a file
  std::string key = ServiceKeyPath(properties.name);
  Registry registry(RegAccess::kFull);
  // Checked before OpenKey, which is asked to create the key, so that an existing registration is
  // not overwritten.
  if (registry.KeyExists(key)) throw ServiceError(kErrorServiceExists);
  if (!registry.OpenKey(key, true)) throw ServiceError(kErrorAccessDenied);
  try {
    uint32_t type = kServiceWin32OwnProcess;
    if (properties.interactive) type |= kServiceInteractiveProcess;
    registry.WriteInteger("Type", static_cast<int32_t>(type));
    registry.WriteInteger("Start", static_cast<int32_t>(properties.start_type));
    registry.WriteInteger("ErrorControl", static_cast<int32_t>(properties.error_control));
    registry.WriteString("ImagePath", image_path);
    registry.WriteString(
        "DisplayName", properties.display_name.empty() ? properties.name : properties.display_name);
    registry.WriteString("ObjectName", kLocalSystemAccount);
  } catch (const RegistryStoreDamaged& e) {
    // No cleanup is tried in a damaged store, unlike the handler below.
    throw ServiceError(kErrorRegistryCorrupt, e.what());
  } catch (const RegistryError& e) {
    // A half-written key would make the next install fail with kErrorServiceExists, so it is
    // removed before the error is reported.
    registry.CloseKey();
    registry.DeleteKey(key);
    throw ServiceError(kErrorAccessDenied, e.what());
  }
  registry.CloseKey();
}

void UninstallService(const std::string& service_name) {
  std::string key = ServiceKeyPath(service_name);
  Registry registry(RegAccess::kFull);
  if (!registry.KeyExists(key)) throw ServiceError(kErrorServiceDoesNotExist);
  if (LockHolderPid(RunFilesFor(DefaultRunDir(), service_name).lock) != 0) {
    if (!registry.OpenKey(key, false)) throw ServiceError(kErrorAccessDenied);
    try {
      // The other values stay readable, so the manager can still query and control the running
      // service, while Start refuses it as marked for deletion.
      registry.WriteInteger("DeleteFlag", 1);
    } catch (const RegistryStoreDamaged& e) {
      throw ServiceError(kErrorRegistryCorrupt, e.what());
    } catch (const RegistryError& e) {
      throw ServiceError(kErrorAccessDenied, e.what());
    }
    registry.CloseKey();
    return;
  }
  if (!registry.DeleteKey(key)) throw ServiceError(kErrorAccessDenied);
}

void DeleteServiceKeyIfMarked(const std::string& service_name) {
  // Runs as the process ends, where an exception would keep Run from returning its exit code. On
  // failure the key may simply remain.
  try {
    std::string key = ServiceKeyPath(service_name);
    Registry registry(RegAccess::kFull);
    if (!registry.OpenKeyReadOnly(key)) return;
    // The type is tested first, so a DeleteFlag that is not a DWORD counts as unmarked and is
    // never read as an integer.
    bool marked = registry.GetDataType("DeleteFlag") == RegType::kDword &&
                  registry.ReadInteger("DeleteFlag") == 1;
    registry.CloseKey();
    if (marked) registry.DeleteKey(key);
  } catch (...) {
  }
}

std::string CurrentExecutablePath() {
  // On Linux this link names the running binary whatever argv[0] or the working folder says. The
  // error_code form does not throw for a failed read, which gives an empty string instead.
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

}  // namespace halvex::platform
