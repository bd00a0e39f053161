// The settings form at its design size: every text of every page is shown whole, in the
// default Russian texts and in an English language file.
#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <set>
#include <string>
#include <vector>

#include "settings_applet/form/config_form.h"
#include "settings_applet/language/language_form.h"
#include "settings_applet/module/cpl_main.h"
#include "tests/settings_applet/module/module_test_support.h"

namespace halvex::testing {
namespace {

using applet::TfmConfig;

class PageLayoutTest : public AppletTest {
 protected:
  // The form in the language of `lang_id`, shown at its design size.
  TfmConfig& ShowForm(int lang_id) {
    applet::CurrentLanguageId = lang_id;
    form_ = std::make_unique<TfmConfig>(nullptr, applet::InstallFormLanguage);
    form_->show();
    return *form_;
  }

  // What of the texts shown with `page` is not whole: a control that does not lie within its
  // parent or is squeezed below the room its layout needs, a label whose text (wrapped where the
  // label wraps) needs more room than the label has or has a line starting with a blank, a
  // button whose caption is wider than the button.
  std::set<std::string> CutTexts(TfmConfig& form, int page) {
    form.pcTabs->setCurrentIndex(page);
    QApplication::processEvents();
    std::set<std::string> cut;
    auto size = [](const QSize& s) {
      return std::to_string(s.width()) + "x" + std::to_string(s.height());
    };
    for (QWidget* widget : form.findChildren<QWidget*>()) {
      if (!widget->isVisible() || widget->isWindow()) continue;
      const std::string name = widget->objectName().toStdString();
      if (!widget->parentWidget()->rect().contains(widget->geometry())) {
        cut.insert(name + " lies outside its parent");
      }
      if (widget->layout() != nullptr) {
        const QSize needed = widget->layout()->minimumSize();
        if (needed.width() > widget->width() || needed.height() > widget->height()) {
          cut.insert(name + " needs " + size(needed) + ", has " + size(widget->size()));
        }
      }
      const QFontMetrics metrics(widget->font());
      if (auto* label = qobject_cast<QLabel*>(widget)) {
        const QString text = label->text();
        const QRect room = label->contentsRect();
        const QRect needed = metrics.boundingRect(QRect(0, 0, room.width(), 100000),
                                                  label->wordWrap() ? Qt::TextWordWrap : 0, text);
        if (needed.width() > room.width() || needed.height() > room.height()) {
          cut.insert(name + " \"" + text.toStdString() + "\" needs " + size(needed.size()) +
                     ", has " + size(room.size()));
        }
        const QStringList lines = text.split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
          if (!lines[i].isEmpty() && lines[i][0].isSpace()) {
            cut.insert(name + " \"" + text.toStdString() + "\": a line starts with a blank");
          }
        }
      } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        if (metrics.horizontalAdvance(button->text()) > button->contentsRect().width()) {
          cut.insert(name + " \"" + button->text().toStdString() + "\" is wider than its button");
        }
      }
    }
    return cut;
  }

  std::unique_ptr<TfmConfig> form_;
};

TEST_F(PageLayoutTest, EveryTextIsWholeAtTheDesignSize) {
  WriteLanguageFile("Halvex_Mervo_Config_en.ini", EnglishLanguageFile());
  for (int lang_id : {25, 9}) {
    TfmConfig& form = ShowForm(lang_id);
    ASSERT_EQ(applet::CurrentLanguageId, lang_id);
    EXPECT_EQ(form.size(), QSize(561, 541));
    for (int page = 0; page < form.pcTabs->count(); ++page) {
      for (const std::string& cut : CutTexts(form, page)) {
        ADD_FAILURE() << "language " << lang_id << ", page " << page << ": " << cut;
      }
    }
    form.hide();
  }
}

}  // namespace
}  // namespace halvex::testing
