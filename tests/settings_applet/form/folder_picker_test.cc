// The folder fields: the pick buttons with their writability test and the check of the working
// folder against the exchange folder, and the default buttons.
#include <QLineEdit>
#include <QToolButton>
#include <filesystem>
#include <optional>

#include "settings_applet/form/folder_probe.h"
#include "settings_applet/form/radio_group.h"
#include "tests/settings_applet/form/form_test_support.h"

namespace halvex::testing {
namespace {

namespace fs = std::filesystem;
using applet::TfmConfig;

constexpr char kReadOnlyMessage[] = "Выбранный каталог не доступен для записи!";
constexpr char kSameFolderMessage[] = "Каталог обмена не может совпадать с рабочим каталогом";

class FolderPickerTest : public FormTest {
 protected:
  FolderPickerTest() {
    TfmConfig& form = Form();
    form.SelectFolder = [this](const std::string& start,
                               const std::string& title) -> std::optional<std::string> {
      starts_.push_back(start);
      titles_.push_back(title);
      return answer_;
    };
  }

  std::string MakeFolder(const std::string& name) {
    const std::string path = dir_.File(name);
    fs::create_directories(path);
    return path;
  }

  std::optional<std::string> answer_;
  std::vector<std::string> starts_;
  std::vector<std::string> titles_;
};

TEST(FolderProbeTest, CreatesAndRemovesItsFileOrFails) {
  TempDir dir;
  EXPECT_TRUE(applet::CanCreateFileIn(dir.path()));
  EXPECT_TRUE(applet::CanCreateFileIn(dir.path() + "/"));
  EXPECT_TRUE(fs::is_empty(dir.path()));  // the probe leaves nothing behind
  EXPECT_FALSE(applet::CanCreateFileIn(dir.File("missing")));
  EXPECT_FALSE(applet::CanCreateFileIn(""));
  // Not even root can create a file in /proc.
  EXPECT_FALSE(applet::CanCreateFileIn("/proc"));
  // A file in place of the folder.
  WriteFileBytes(dir.File("plain"), "x");
  EXPECT_FALSE(applet::CanCreateFileIn(dir.File("plain")));
}

TEST(FolderProbeTest, LeavesAnExistingTempFileUntouched) {
  TempDir dir;
  WriteFileBytes(dir.File("temp.tmp"), "keep me");
  WriteFileBytes(dir.File("temp1.tmp"), "and me");
  EXPECT_TRUE(applet::CanCreateFileIn(dir.path()));
  EXPECT_EQ(ReadFileBytes(dir.File("temp.tmp")), "keep me");
  EXPECT_EQ(ReadFileBytes(dir.File("temp1.tmp")), "and me");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST_F(FolderPickerTest, EveryPickButtonPutsAWritableFolderIntoItsField) {
  TfmConfig& form = Form();
  struct Field {
    QToolButton* pick;
    QLineEdit* field;
  };
  const Field kFields[] = {
      {form.bbtnFolderIn, form.edFolderIn},         {form.bbtnFolderOut, form.edFolderOut},
      {form.bbtnImportLog, form.edImportLog},       {form.bbtnFolderImport, form.edFolderImport},
      {form.bbtnFolderExport, form.edFolderExport}, {form.btnSharingOpen, form.edSharingFolder},
  };
  form.rgTypeChange->SetItemIndex(0);
  form.rgTypeChangeClick();  // the exchange-folder buttons work with the folder method
  int n = 0;
  // Paths longer than the exchange folder's field takes from the keyboard come in whole too.
  for (const std::string& tail : {std::string(), "/" + std::string(250, 'd')}) {
    for (const Field& f : kFields) {
      SCOPED_TRACE(f.pick->objectName().toStdString() + tail.substr(0, 2));
      answer_ = MakeFolder("picked" + std::to_string(n++) + tail);
      f.pick->click();
      EXPECT_EQ(f.field->text().toStdString(), *answer_);
      EXPECT_EQ(titles_.back(), "Выбор каталога");
    }
  }
  EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_F(FolderPickerTest, AFolderThatCannotBeWrittenIsRefused) {
  TfmConfig& form = Form();
  const std::string old_folder = MakeFolder("old");
  form.edFolderIn->setText(QString::fromStdString(old_folder));
  for (const std::string& chosen : {std::string("/proc"), dir_.File("missing")}) {
    SCOPED_TRACE(chosen);
    boxes_.Clear();
    answer_ = chosen;
    form.bbtnFolderInClick();
    EXPECT_EQ(form.edFolderIn->text().toStdString(), old_folder);
    ASSERT_EQ(boxes_.boxes().size(), 1u);
    EXPECT_EQ(boxes_.boxes()[0].text, kReadOnlyMessage);
    EXPECT_EQ(boxes_.boxes()[0].type, applet::TMsgDlgType::mtError);
  }
  // FolderIsWritable itself, as the module may call it.
  boxes_.Clear();
  EXPECT_TRUE(form.FolderIsWritable(old_folder));
  EXPECT_TRUE(boxes_.boxes().empty());
  EXPECT_FALSE(form.FolderIsWritable("/proc"));
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{kReadOnlyMessage});
}

TEST_F(FolderPickerTest, CancelledDialogChangesNothingAndTheDialogStartsAtAnExistingFolder) {
  TfmConfig& form = Form();
  const std::string old_folder = MakeFolder("old");
  form.edFolderOut->setText(QString::fromStdString(old_folder));
  answer_ = std::nullopt;
  form.bbtnFolderOutClick();
  EXPECT_EQ(form.edFolderOut->text().toStdString(), old_folder);
  EXPECT_TRUE(boxes_.boxes().empty());
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_EQ(starts_[0], old_folder);
  // A field naming a folder that is gone starts the dialog with no selection.
  form.edFolderOut->setText(QString::fromStdString(dir_.File("gone")));
  form.bbtnFolderOutClick();
  EXPECT_EQ(starts_[1], "");
}

TEST_F(FolderPickerTest, WorkingAndExchangeFolderMustDiffer) {
  TfmConfig& form = Form();
  const std::string work = MakeFolder("Work");
  const std::string sharing = MakeFolder("Sharing");
  const std::string sharing_other_case = MakeFolder("SHARING");
  form.edFolderExport->setText(QString::fromStdString(work));
  form.edSharingFolder->setText(QString::fromStdString(sharing));

  struct Case {
    void (TfmConfig::*pick)();
    QLineEdit* field;
    std::string chosen;
    std::string field_after;
    bool refused;
  };
  const Case kCases[] = {
      // The exchange folder as working folder: refused.
      {&TfmConfig::bbtnFolderExportClick, form.edFolderExport, sharing, work, true},
      // The working folder as exchange folder: refused.
      {&TfmConfig::btnSharingOpenClick, form.edSharingFolder, work, sharing, true},
      // The current working folder again: accepted.
      {&TfmConfig::bbtnFolderExportClick, form.edFolderExport, work, work, false},
      // The same folder in other letter case counts as another folder.
      {&TfmConfig::bbtnFolderExportClick, form.edFolderExport, sharing_other_case,
       sharing_other_case, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.chosen);
    boxes_.Clear();
    answer_ = c.chosen;
    (form.*c.pick)();
    EXPECT_EQ(c.field->text().toStdString(), c.field_after);
    if (c.refused) {
      EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{kSameFolderMessage});
    } else {
      EXPECT_TRUE(boxes_.boxes().empty());
    }
  }
  // Other folder fields may name the exchange folder.
  boxes_.Clear();
  answer_ = sharing;
  form.bbtnFolderInClick();
  EXPECT_EQ(form.edFolderIn->text().toStdString(), sharing);
  EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_F(FolderPickerTest, DefaultButtonsSetTheDefaultFolders) {
  TfmConfig& form = Form();
  form.InstallPath = dir_.File("install");
  struct Case {
    void (TfmConfig::*clear)();
    QLineEdit* field;
  };
  for (const Case& c : {Case{&TfmConfig::bbtnFolderInClearClick, form.edFolderIn},
                        Case{&TfmConfig::bbtnFolderOutClearClick, form.edFolderOut},
                        Case{&TfmConfig::bbtnImportLogClearClick, form.edImportLog},
                        Case{&TfmConfig::bbtnFolderImportClearClick, form.edFolderImport},
                        Case{&TfmConfig::bbtnFolderExportClearClick, form.edFolderExport}}) {
    (form.*c.clear)();
    EXPECT_EQ(c.field->text().toStdString(), form.InstallPath);
  }
  // The exchange folder: the export service's own default, "Sharing" in its data folder, made
  // when missing, whatever the installation folder; no test runs.
  const std::string sharing = dir_.File("data") + "/HalvexExport_Out/Sharing";
  for (const std::string& install : {dir_.File("install"), std::string()}) {
    form.InstallPath = install;
    form.edSharingFolder->clear();
    form.btnSharingClearClick();
    EXPECT_EQ(form.edSharingFolder->text().toStdString(), sharing);
    EXPECT_TRUE(fs::is_directory(sharing));
  }
  EXPECT_FALSE(fs::exists(dir_.File("install/Sharing")));
  EXPECT_FALSE(fs::exists(dir_.File("data/Sharing")));
  EXPECT_TRUE(boxes_.boxes().empty());
}

}  // namespace
}  // namespace halvex::testing
