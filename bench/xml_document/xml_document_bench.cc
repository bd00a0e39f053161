// How fast a ClientData part is built (rows with their formats, the size test before each
// row) and saved as windows-1251 bytes, compared with copying the same bytes.
//
//   build-*/bench/xml_document/xml_document_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "export_service/sections/value_format.h"
#include "export_service/sections/xml_document.h"

namespace halvex {
namespace {

constexpr size_t kPartLimit = 1500000;  // the default part size, in characters

struct Names {
  explicit Names(XmlDocument& d)
      : client(d.Intern("Client")),
        trns(d.Intern("TRNs")),
        trn(d.Intern("TRN")),
        data_type(d.Intern("DataType")),
        total(d.Intern("DataTypeTotal")) {
    for (const char* f :
         {"Trn_GUID",        "EmitentID",      "POSID",        "TerminalID",     "Card_Number",
          "Date_Of",         "ServiceID",      "CurrencyID",   "Amount",         "Cost_On_POS",
          "Cost_Client",     "Price_On_POS",   "Price_Client", "Delta_Price",    "Delta_Cost",
          "Pos_Delta_Price", "Pos_Delta_Cost", "Trn_Number",   "Discount_Value", "Discount_Type",
          "AccTrnComment"}) {
      fields.push_back(d.Intern(f));
    }
  }
  XmlName client, trns, trn, data_type, total;
  std::vector<XmlName> fields;
};

// Builds one part the way the ClientData section does: clients with attributes, a TRNs
// container per client, each row's children formatted from typed values, the size test
// before every row. Returns the rows written.
size_t BuildPart(XmlDocument& doc, const Names& n, size_t limit) {
  doc.Reset("ClientData");
  doc.SetAttribute(doc.root(), "EmitentID", "15");
  doc.SetAttribute(doc.root(), "FilialNum", "1");
  doc.SetAttribute(doc.root(), "CurrDate", FormatXmlDateTime(DateTime(41074.657)));
  size_t rows = 0;
  for (int64_t id = 1; doc.Length() < limit; ++id) {
    XmlElement client = doc.AddElement(doc.root(), n.client);
    doc.SetAttribute(client, "ID", FormatInt(FieldValue::Integer(id)));
    doc.SetAttribute(client, "Name", "ООО \"Ромашка & партнёры\" № " + std::to_string(id));
    XmlElement trns = doc.AddElement(client, n.trns);
    doc.SetAttribute(trns, n.data_type, "1");
    for (int r = 0; r < 20 && doc.Length() < limit; ++r, ++rows) {
      XmlElement trn = doc.AddElement(trns, n.trn);
      const double amount = 10.5 + r * 1.25;
      size_t f = 0;
      doc.AddTextElement(trn, n.fields[f++], "7d9f0c2e4b1a48f3a2c6e1d0b9f8a7c6");
      for (int k = 0; k < 3; ++k) {
        doc.AddTextElement(trn, n.fields[f++], FormatInt(FieldValue::Integer(1000 + k * r)));
      }
      doc.AddTextElement(trn, n.fields[f++], "7800123456789012");
      doc.AddTextElement(trn, n.fields[f++],
                         FormatDt(FieldValue::At(DateTime(41074.5 + r / 1440.0))));
      doc.AddTextElement(trn, n.fields[f++], FormatInt(FieldValue::Integer(95)));
      doc.AddTextElement(trn, n.fields[f++], FormatInt(FieldValue::Integer(643)));
      for (int k = 0; k < 9; ++k) {
        doc.AddTextElement(trn, n.fields[f++], FormatNum(FieldValue::Float(amount * (k + 1))));
      }
      doc.AddTextElement(trn, n.fields[f++], FormatInt(FieldValue::Integer(r % 4)));
      doc.AddTextElement(trn, n.fields[f++], FormatNum(FieldValue::Float(2.5)));
      doc.AddTextElement(trn, n.fields[f++], FormatInt(FieldValue::Integer(1)));
      doc.AddTextElement(trn, n.fields[f++], "Заправка АИ-95, чек № 12");
    }
    doc.SetAttribute(trns, n.data_type, "3");
    doc.SetAttribute(trns, n.total, "20");
  }
  return rows;
}

void BM_BuildPart(benchmark::State& state) {
  XmlDocument doc;
  Names names(doc);
  size_t rows = 0;
  for (auto _ : state) rows += BuildPart(doc, names, kPartLimit);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.ByteLength()));
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BuildPart)->Unit(benchmark::kMillisecond);

void BM_SavePart(benchmark::State& state) {
  XmlDocument doc;
  Names names(doc);
  BuildPart(doc, names, kPartLimit);
  std::string out;
  for (auto _ : state) {
    out.clear();
    doc.AppendSaved(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_SavePart)->Unit(benchmark::kMicrosecond);

// The floor for saving: copying the same number of bytes.
void BM_CopySameBytes(benchmark::State& state) {
  XmlDocument doc;
  Names names(doc);
  BuildPart(doc, names, kPartLimit);
  const std::string src = doc.SavedBytes();
  std::string out(src.size(), '\0');
  for (auto _ : state) {
    std::memcpy(out.data(), src.data(), src.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_CopySameBytes)->Unit(benchmark::kMicrosecond);

// What the size test would cost if it serialised the root before every row: quadratic in the
// part size (shown at a small limit; at the default limit it takes minutes).
void BM_BuildPartSerialisingEachTest(benchmark::State& state) {
  XmlDocument doc;
  Names names(doc);
  const size_t limit = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    doc.Reset("ClientData");
    XmlElement trns = doc.AddElement(doc.AddElement(doc.root(), names.client), names.trns);
    while (doc.Xml().size() < limit) {
      XmlElement trn = doc.AddElement(trns, names.trn);
      for (const XmlName& f : names.fields) doc.AddTextElement(trn, f, "12345,5");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.ByteLength()));
}
BENCHMARK(BM_BuildPartSerialisingEachTest)
    ->Arg(64 << 10)
    ->Arg(256 << 10)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvex

BENCHMARK_MAIN();
