// THalvexBaseForm: the base of the applet's forms. A dialog on the button-face colour in the
// maker's font, with an action list holding one action, actCtrlDelBlock, that swallows
// Ctrl+Del on forms that keep its shortcut.
//
// Threads: the GUI thread only.
#pragma once

#include <QDialog>

class QAction;

namespace halvex::applet {

class THalvexBaseForm : public QDialog {
  Q_OBJECT

 public:
  explicit THalvexBaseForm(QWidget* parent = nullptr);

  // In the action list acListBaseForm; Ctrl+Del. Bound to nothing: an enabled action takes its
  // shortcut, so the key press goes no further.
  QAction* actCtrlDelBlock;

 protected:
  // The creation step of the base form: the fonts of the direct children.
  void FormCreate();
  void SetChildFontCharsets();
};

}  // namespace halvex::applet
