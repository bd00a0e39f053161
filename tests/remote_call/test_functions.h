// The two intake functions as the recorded peer had them: each answers with the RequestIDs of
// the rows it received, reading the data set "data" row by row with fields by name.
#pragma once

#include <string>

#include "platform/remote_call/function_registry.h"

namespace halvex::testing {

namespace rc = halvex::platform::remote_call;

inline rc::Value RequestIds(const rc::CallContext&, const rc::Record& params) {
  const rc::DataSet& data = params.Get("data").AsDataSet();
  std::vector<int32_t> ids;
  for (size_t i = 0; i < data.row_count(); ++i) ids.push_back(data.row(i).Integer("RequestID"));
  return rc::Value::IntegerArray(ids);
}

// A lost-card call of `rows` rows of two fields, serialised.
inline std::string LostCardCall(int rows) {
  std::string call =
      "FC=ReceiveLostCardRequest;RE=1;data:DS=2;RequestID:I,0,F;CardNumber:S,0,F;ROWS=" +
      std::to_string(rows) + ";";
  for (int i = 1; i <= rows; ++i) call += "AR=2;I=" + std::to_string(i) + ";T=4\"0001\";";
  return call;
}

inline rc::FunctionRegistry IntakeFunctions() {
  rc::FunctionRegistry functions;
  functions.Register("ReceiveLostCardRequest", RequestIds);
  functions.Register("ReceiveChangeHolderRequest", RequestIds);
  return functions;
}

}  // namespace halvex::testing
