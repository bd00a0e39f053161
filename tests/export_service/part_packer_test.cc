// The packer of an export run's parts, with a part's document handed over: the document is saved
// and packed on the packer's thread while the run fills its own document anew.
#include "export_service/part_packer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/zip_reader.h"
#include "export_service/sections/xml_document.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex {
namespace {

constexpr char kPassword[] = "part password";

// A part's document as a section leaves it: clients with attributes and text, names outside
// ASCII included.
void FillPart(XmlDocument& document, int clients) {
  const XmlElement root = document.Reset("ClientData");
  document.SetAttribute(root, "EmitentID", "15");
  for (int i = 0; i < clients; ++i) {
    const XmlElement client = document.AddElement(root, "Client");
    document.SetAttribute(client, "ID", std::to_string(i));
    document.SetAttribute(client, "Name", "Клиент №" + std::to_string(i) + " & Co");
    document.SetText(document.AddElement(client, "Note"), "<текст>");
  }
}

// What the package holds of its one member, decrypted.
std::string PackedPart(const std::string& package, std::string* name) {
  ZipReader zip(package);
  ZipEntry entry;
  if (!zip.Next(&entry)) return "";
  *name = entry.name;
  std::string bytes;
  zip.Extract(kPassword, [&bytes](std::string_view piece) { bytes.append(piece); });
  return bytes;
}

// A part is packed as its document stood when it was handed over, whatever the run writes into
// its own document meanwhile; a part file that cannot be written says so, as saving it on the
// run's thread did, and nothing is packed.
TEST(PartPackerTest, PacksTheDocumentAsHandedOverOrSaysWhyItCannotBeWritten) {
  struct Case {
    const char* part;  // in the test's folder
    bool written;
  };
  const Case cases[] = {{"HalvexMervoClientData_1_1.xml", true},
                        {"no such folder/HalvexMervoClientData_1_1.xml", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    testing::TempDir dir;
    const std::string package = dir.File("package.zip");
    const std::string part = dir.File(c.part);
    XmlDocument document;
    FillPart(document, 2000);
    const std::string saved = document.SavedBytes();

    PartPacker packer;
    packer.Start(package, part, kPassword, document.Copy());
    FillPart(document, 3);  // the next part, while this one is saved and packed
    const std::optional<PartPacker::Outcome> done = packer.Finish();

    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->part_file, part);
    EXPECT_EQ(done->written, c.written);
    EXPECT_EQ(done->packed, c.written);
    if (!c.written) {
      EXPECT_EQ(done->reason.rfind("cannot create " + part + ": ", 0), 0u) << done->reason;
      EXPECT_FALSE(std::filesystem::exists(package));
      continue;
    }
    std::string member;
    EXPECT_EQ(PackedPart(package, &member), saved);
    EXPECT_EQ(member, "HalvexMervoClientData_1_1.xml");
    EXPECT_FALSE(packer.Finish().has_value());  // one outcome per part
  }
}

}  // namespace
}  // namespace halvex
