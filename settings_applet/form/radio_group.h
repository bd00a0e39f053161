// TRadioGroup: a framed group of radio buttons, one per item, with the checked item as its
// ItemIndex (-1: none). Clicked is raised when the user checks an item, not when ItemIndex is
// set from code.
//
// Threads: the GUI thread only.
#pragma once

#include <QGroupBox>
#include <QStringList>
#include <vector>

class QButtonGroup;
class QRadioButton;
class QGridLayout;

namespace halvex::applet {

class TRadioGroup : public QGroupBox {
  Q_OBJECT

 public:
  explicit TRadioGroup(QWidget* parent = nullptr);

  // Replaces the items; the item index is kept when it still names an item, else -1.
  void SetItems(const QStringList& items);
  QStringList Items() const;
  int ItemCount() const { return static_cast<int>(buttons_.size()); }
  // REQUIRES: 0 <= index < ItemCount().
  void SetItemCaption(int index, const QString& caption);
  QRadioButton* ItemButton(int index) const { return buttons_.at(index); }
  // Places another control in the group: beside item `beside_item`, or below all items when
  // it is -1.
  void AddControl(QWidget* control, int beside_item = -1);

  int ItemIndex() const;
  // Checks the item; an index beyond the last item checks the last one, one below 0 clears
  // the choice.
  void SetItemIndex(int index);

 signals:
  void Clicked();

 private:
  QGridLayout* layout_;
  int extra_rows_ = 0;  // controls below the items
  QButtonGroup* group_;
  std::vector<QRadioButton*> buttons_;
};

}  // namespace halvex::applet
