// The checks of the settings form before a save: the number fields and the ranges their readers
// can use, and the account values; OK and the start buttons store nothing a check refuses.
#include <QLineEdit>
#include <QSpinBox>
#include <QStackedWidget>
#include <QString>
#include <algorithm>
#include <climits>

#include "common/settings.h"
#include "settings_applet/controls/zorvat_edit.h"
#include "settings_applet/form/account_value_check.h"
#include "settings_applet/form/config_form.h"
#include "settings_applet/form/side_bar.h"
#include "settings_applet/form/str_to_int.h"

namespace halvex::applet {
namespace {

// The largest number of `digits` decimal digits (REQUIRES: 0..9).
int32_t LargestOfDigits(int digits) {
  int32_t largest = 0;
  for (int i = 0; i < digits; ++i) largest = largest * 10 + 9;
  return largest;
}

}  // namespace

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
    int32_t greatest = f.greatest;
    bool in_range = false;
    if (auto* spin = qobject_cast<QSpinBox*>(f.field)) {
      in_range = spin->value() >= f.least && spin->value() <= greatest;
    } else {
      auto* edit = qobject_cast<QLineEdit*>(f.field);
      // A field of a few digits takes no more than they can show (more when it shows a longer
      // stored value, which a save keeps).
      if (edit->maxLength() < 10) {
        greatest = std::min(greatest, LargestOfDigits(edit->maxLength()));
      }
      try {
        const int32_t value = StrToInt(edit->text().toStdString());
        in_range = value >= f.least && value <= greatest;
      } catch (const EConvertError&) {
        // No number at all (or none of 32 bits) is out of range too.
      }
    }
    if (!in_range) {
      ShowField(f.field);
      ShowMessageDlg(OutOfRangeMessage(f.name, f.least, greatest), TMsgDlgType::mtWarning, mbOK);
      return false;
    }
  }
  return true;
}

bool TfmConfig::CheckAccountValues() {
  struct Field {
    QLineEdit* field;
    const std::string& name;
  };
  const Field kFields[] = {
      {edSMTPLogin, Texts.rstrSMTPLoginName},
      {edSMTPPass, Texts.rstrSMTPPassName},
      {edPOP3Login, Texts.rstrPOP3LoginName},
      {edPOP3Pass, Texts.rstrPOP3PassName},
  };
  for (const Field& f : kFields) {
    const TAccountValueCheck check = CheckAccountText(f.field->text().toStdString());
    if (check.fault == TAccountValueCheck::kNone) continue;
    const QString name = QString::fromStdString(f.name);
    const QString message = check.fault == TAccountValueCheck::kTooLong
                                ? QString::fromStdString(Texts.rstrAccountValueTooLong)
                                      .arg(name, QString::number(kMaxAccountValueLength))
                                : QString::fromStdString(Texts.rstrAccountValueCharacter)
                                      .arg(name, QString::fromStdString(check.character));
    // The login and password of the SMTP account are off while it logs in without them; a
    // value that must be mended is shown all the same.
    f.field->setEnabled(true);
    ShowField(f.field);
    ShowMessageDlg(message.toStdString(), TMsgDlgType::mtWarning, mbOK);
    return false;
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
