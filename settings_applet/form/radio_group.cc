#include "settings_applet/form/radio_group.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QRadioButton>

namespace halvex::applet {

TRadioGroup::TRadioGroup(QWidget* parent)
    : QGroupBox(parent), layout_(new QGridLayout(this)), group_(new QButtonGroup(this)) {
  group_->setExclusive(true);
  layout_->setVerticalSpacing(2);
  layout_->setColumnStretch(1, 1);
  // buttonClicked comes only from the user (or click()), never from setChecked.
  connect(group_, &QButtonGroup::idClicked, this, [this](int) { emit Clicked(); });
}

void TRadioGroup::SetItems(const QStringList& items) {
  const int index = ItemIndex();
  for (QRadioButton* button : buttons_) {
    group_->removeButton(button);
    delete button;
  }
  buttons_.clear();
  for (int i = 0; i < items.size(); ++i) {
    auto* button = new QRadioButton(items[i], this);
    group_->addButton(button, i);
    layout_->addWidget(button, i, 0);
    buttons_.push_back(button);
  }
  SetItemIndex(index < ItemCount() ? index : -1);
}

void TRadioGroup::AddControl(QWidget* control, int beside_item) {
  control->setParent(this);
  if (beside_item >= 0) {
    layout_->addWidget(control, beside_item, 1);
  } else {
    // Far below, so that items added later never meet it.
    layout_->addWidget(control, 1000 + extra_rows_++, 0, 1, 2);
  }
}

QStringList TRadioGroup::Items() const {
  QStringList items;
  for (QRadioButton* button : buttons_) items << button->text();
  return items;
}

void TRadioGroup::SetItemCaption(int index, const QString& caption) {
  buttons_.at(index)->setText(caption);
}

int TRadioGroup::ItemIndex() const { return group_->checkedId(); }

void TRadioGroup::SetItemIndex(int index) {
  // As the platform's radio group: beyond the last item is the last item, so a stored choice
  // the group does not list is shown, and written back, as one it does.
  if (index >= ItemCount()) index = ItemCount() - 1;
  if (index >= 0) {
    buttons_[index]->setChecked(true);
    return;
  }
  // An exclusive group cannot uncheck its last button; lift the rule for the moment.
  group_->setExclusive(false);
  for (QRadioButton* button : buttons_) button->setChecked(false);
  group_->setExclusive(true);
}

}  // namespace halvex::applet
