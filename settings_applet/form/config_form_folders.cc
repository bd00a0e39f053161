// The folder fields of the settings form: the pick buttons with the writability test, and the
// default buttons.
#include <QLineEdit>
#include <filesystem>
#include <system_error>

#include "common/data_folders.h"
#include "common/sharing_folder.h"
#include "settings_applet/form/config_form.h"
#include "settings_applet/form/folder_probe.h"

namespace halvex::applet {
namespace {

// A folder is put into its field whole: the field's length limit holds back typing, and a path
// cut short would name another folder.
void ShowFolder(QLineEdit& field, const std::string& folder) {
  const QString text = QString::fromStdString(folder);
  if (text.size() > field.maxLength()) field.setMaxLength(static_cast<int>(text.size()));
  field.setText(text);
}

}  // namespace

void CreateDefaultSharingFolder() {
  try {
    CreateDataFolder(DefaultSharingFolder());
  } catch (const std::exception&) {
    // The folder's next pick or the export run shows why it cannot be used.
  }
}

void TfmConfig::PickFolder(QLineEdit* field, QLineEdit* other) {
  std::string start = field->text().toStdString();
  std::error_code error;
  if (!std::filesystem::is_directory(start, error)) start.clear();
  const std::optional<std::string> chosen =
      SelectFolder ? SelectFolder(start, Texts.rstrDirSelect) : std::nullopt;
  if (chosen) {
    // Exact texts: the same folder in other letter case counts as another folder.
    if (other != nullptr && *chosen == other->text().toStdString()) {
      ShowMessageDlg(Texts.rstrSameExchangeFolder, TMsgDlgType::mtError, mbOK);
    } else if (FolderIsWritable(*chosen)) {
      ShowFolder(*field, *chosen);
    }
  }
  raise();
  activateWindow();
}

bool TfmConfig::FolderIsWritable(const std::string& folder) {
  if (CanCreateFileIn(folder)) return true;
  ShowMessageDlg(Texts.rstrSelectDirisReadOnly, TMsgDlgType::mtError, mbOK);
  return false;
}

void TfmConfig::bbtnFolderInClick() { PickFolder(edFolderIn, nullptr); }
void TfmConfig::bbtnFolderOutClick() { PickFolder(edFolderOut, nullptr); }
void TfmConfig::bbtnImportLogClick() { PickFolder(edImportLog, nullptr); }
void TfmConfig::bbtnFolderImportClick() { PickFolder(edFolderImport, nullptr); }
void TfmConfig::bbtnFolderExportClick() { PickFolder(edFolderExport, edSharingFolder); }
void TfmConfig::btnSharingOpenClick() { PickFolder(edSharingFolder, edFolderExport); }

void TfmConfig::bbtnFolderInClearClick() {
  edFolderIn->setText(QString::fromStdString(InstallPath));
}
void TfmConfig::bbtnFolderOutClearClick() {
  edFolderOut->setText(QString::fromStdString(InstallPath));
}
void TfmConfig::bbtnImportLogClearClick() {
  edImportLog->setText(QString::fromStdString(InstallPath));
}
void TfmConfig::bbtnFolderImportClearClick() {
  edFolderImport->setText(QString::fromStdString(InstallPath));
}
void TfmConfig::bbtnFolderExportClearClick() {
  edFolderExport->setText(QString::fromStdString(InstallPath));
}

// The default is the export service's own, the folder it delivers to without the setting.
void TfmConfig::btnSharingClearClick() {
  ShowFolder(*edSharingFolder, DefaultSharingFolder());
  CreateDefaultSharingFolder();
}

}  // namespace halvex::applet
