// The number fields of the settings form and the ranges their readers can use: OK and the start
// buttons store no number outside them.
#include <QLineEdit>
#include <QSpinBox>
#include <QStackedWidget>
#include <QString>
#include <climits>

#include "common/settings.h"
#include "settings_applet/controls/zorvat_edit.h"
#include "settings_applet/form/config_form.h"
#include "settings_applet/form/side_bar.h"
#include "settings_applet/form/str_to_int.h"

namespace halvex::applet {

bool TfmConfig::CheckNumberRanges() {
  struct Field {
    QWidget* field;
    const std::string& name;
    int32_t least;
    int32_t greatest;
  };
  // In the order in which the values are collected.
  const Field kFields[] = {
      {edSMTPPort, Texts.rstrSMTPPortName, kMinPort, kMaxPort},
      {edPOP3Port, Texts.rstrPOP3PortName, kMinPort, kMaxPort},
      {zorvatedIntervalMervoInSrvc, Texts.rstrIntervalName, kMinCIntervalMervoInSrvc, INT32_MAX},
      {zorvatedTimeOutInterval, Texts.rstrTimeOutIntervalName, kMinTimeOutInterval, INT32_MAX},
      {zorvatedTimeOutCount, Texts.rstrTimeOutCountName, kMinTimeOutCount, kMaxTimeOutCount},
      {seHttpPort, Texts.rstrHttpPortName, kMinPort, kMaxPort},
  };
  for (const Field& f : kFields) {
    bool in_range = false;
    if (auto* spin = qobject_cast<QSpinBox*>(f.field)) {
      in_range = spin->value() >= f.least && spin->value() <= f.greatest;
    } else {
      try {
        const int32_t value = StrToInt(qobject_cast<QLineEdit*>(f.field)->text().toStdString());
        in_range = value >= f.least && value <= f.greatest;
      } catch (const EConvertError&) {
        // No number at all (or none of 32 bits) is out of range too.
      }
    }
    if (!in_range) {
      ShowField(f.field);
      ShowMessageDlg(OutOfRangeMessage(f.name, f.least, f.greatest), TMsgDlgType::mtWarning, mbOK);
      return false;
    }
  }
  return true;
}

std::string TfmConfig::OutOfRangeMessage(const std::string& name, int32_t least,
                                         int32_t greatest) const {
  return QString::fromStdString(Texts.rstrValueOutOfRange)
      .arg(QString::fromStdString(name), QString::number(least), QString::number(greatest))
      .toStdString();
}

void TfmConfig::ShowField(QWidget* field) {
  for (int item = 0; item < sbTabs->ItemCount(); ++item) {
    if (pcTabs->widget(sbTabs->ItemCustomData(item))->isAncestorOf(field)) {
      sbTabs->SetSelectedItem(item);
      sbTabsItemClick(item);
      break;
    }
  }
  field->setFocus();
  if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->selectAll();
  if (auto* spin = qobject_cast<QSpinBox*>(field)) spin->selectAll();
}

}  // namespace halvex::applet
