// Fuzz target of the request decoder: a decrypted call body goes through the reader and the
// functions as the server runs it; the same bytes also go through the control-key split and
// bounded inflation. Any crash, leak, overflow or undefined behaviour is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/remote_call/compression.h"
#include "platform/remote_call/control_key.h"
#include "platform/remote_call/server_module.h"
#include "platform/remote_call/value_reader.h"
#include "platform/remote_call/value_writer.h"

namespace rc = halvex::platform::remote_call;

namespace {

// Reads every row and field the way the intake functions do.
rc::Value ReadRows(const rc::CallContext&, const rc::Record& params) {
  const rc::DataSet& data = params.Get("data").AsDataSet();
  std::vector<int32_t> ids;
  for (size_t i = 0; i < data.row_count(); ++i) {
    rc::DataSetRow row = data.row(i);
    ids.push_back(row.Integer("RequestID"));
    row.Integer("ClientID");
    row.LargeInt("ClientType");
    row.Text("CardNumber");
    row.Text("Comment");
    row.Text("DateCreate");
  }
  return rc::Value::IntegerArray(ids);
}

rc::ServerModule& Module() {
  static rc::FunctionRegistry functions = [] {
    rc::FunctionRegistry f;
    f.Register("ReceiveLostCardRequest", ReadRows);
    f.Register("ReceiveChangeHolderRequest", ReadRows);
    f.Register("Echo", [](const rc::CallContext&, const rc::Record& p) {
      return rc::Value::FromRecord(p);
    });
    return f;
  }();
  static rc::SteadyClock clock;
  static rc::SystemRandom random;
  static rc::ModuleOptions options = [] {
    rc::ModuleOptions o;
    o.max_inflated = 1u << 20;
    return o;
  }();
  static rc::ServerModule module(options, functions, clock, random);
  return module;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  bool compressible = false;
  std::string results = Module().Execute(input, rc::CallContext{}, compressible);
  if (compressible) rc::MaybeCompress(results);

  // What the reader accepts, the writer writes, and the reader reads back.
  try {
    rc::ValueReader reader(input);
    while (!reader.AtEnd()) {
      rc::Value value = reader.Read();
      std::string wire = rc::WriteValue(value);
      rc::ValueReader again(wire);
      rc::Value back = again.Read();
      if (!again.AtEnd() || rc::WriteValue(back) != wire) __builtin_trap();
    }
  } catch (const rc::ParseError&) {
  }

  for (bool zlib : {false, true}) rc::SplitControlKey(input, zlib, 3);
  try {
    rc::ZlibInflate(input, 1u << 20);
  } catch (const rc::InflateError&) {
  }
  return 0;
}
