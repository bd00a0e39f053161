// A setting stored with another type than the settings contract gives it (common/settings.h),
// for example TimeOutCount as a text: the applet cannot read it, and says which value it is,
// what type it has and must have, and how to mend it with halvex-reg.
//
// Threads: the caller's.
#pragma once

#include <optional>
#include <string>

#include "platform/registry/registry.h"

namespace halvex::applet {

// what() is the registry's own text of a failed read; WrongValueTypeMessage is the message.
class EWrongValueType : public platform::RegistryError {
 public:
  EWrongValueType(std::string key, std::string name, std::string stored_type,
                  std::string contract_type);
  const std::string& key() const { return key_; }  // the key path of the contract
  const std::string& name() const { return name_; }
  const std::string& stored_type() const { return stored_type_; }      // "REG_SZ", ...
  const std::string& contract_type() const { return contract_type_; }  // as halvex-reg takes it

 private:
  std::string key_;
  std::string name_;
  std::string stored_type_;
  std::string contract_type_;
};

// The message of `error` in the language `lang_id` (settings_applet/language).
std::string WrongValueTypeMessage(const EWrongValueType& error, int lang_id);

// The first value of the registry's open key whose stored type its reader cannot take (the
// values of the settings contract only); nullopt when there is none.
std::optional<EWrongValueType> FindWrongValueType(platform::Registry& registry);

// Runs `read`, reads of settings through `registry`, and returns what it returns; a registry
// error that a value of another type in the key then open caused becomes EWrongValueType
// naming it (any other error stays as it is).
template <typename Read>
auto ReadNamingWrongTypes(platform::Registry& registry, Read read) -> decltype(read()) {
  try {
    return read();
  } catch (const platform::RegistryStoreDamaged&) {
    throw;
  } catch (const platform::RegistryAccessDenied&) {
    throw;
  } catch (const platform::RegistryError&) {
    if (std::optional<EWrongValueType> wrong = FindWrongValueType(registry)) throw *wrong;
    throw;
  }
}

}  // namespace halvex::applet
