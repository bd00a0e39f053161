#include "settings_applet/form/halvex_base_form.h"

#include <QAction>
#include <QFont>
#include <QWidget>

namespace halvex::applet {

THalvexBaseForm::THalvexBaseForm(QWidget* parent)
    : QDialog(parent), actCtrlDelBlock(new QAction(this)) {
  setObjectName("THalvexBaseForm");
  QFont font("MS Sans Serif");
  font.setPixelSize(11);
  setFont(font);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Button));
  setPalette(pal);

  actCtrlDelBlock->setObjectName("actCtrlDelBlock");
  actCtrlDelBlock->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
  actCtrlDelBlock->setShortcutContext(Qt::WindowShortcut);
  addAction(actCtrlDelBlock);
  FormCreate();
}

void THalvexBaseForm::FormCreate() { SetChildFontCharsets(); }

void THalvexBaseForm::SetChildFontCharsets() {
  // Qt fonts have no character set of their own (text is Unicode); what is left of the rule is
  // that the direct children take the form's font.
  for (QObject* child : children()) {
    if (auto* widget = qobject_cast<QWidget*>(child)) widget->setFont(font());
  }
}

}  // namespace halvex::applet
