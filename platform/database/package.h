// A package component: reads the package variables of SCHEMA.PACKAGE (names.h maps a variable
// GV_X to the function schema."package$gv_x"()).
#pragma once

#include <string>
#include <string_view>

#include "platform/database/component.h"
#include "platform/database/value.h"

namespace halvex::platform::db {

class Session;

class Package : public Component {
 public:
  explicit Package(Session* session, ComponentOwner* owner = nullptr, std::string name = "");

  void SetSession(Session* session) { session_ = session; }
  Session* GetSession() const { return session_; }
  void SetPackageName(std::string name) { package_name_ = std::move(name); }
  const std::string& PackageName() const { return package_name_; }

  // The variable's value. Throws DbError: kCompile when the schema, package or variable does
  // not exist or a name is not a plain identifier.
  Value GetVariable(std::string_view variable);

 private:
  Session* session_;
  std::string package_name_;
};

}  // namespace halvex::platform::db
