/*
 * Builds a column of checkable tool buttons and keeps items_ as the one record that ties an index
 * to its button, page number and image. A user click goes through the lambda made in AddItem,
 * while a selection made from code goes straight to SetSelectedItem and raises no signal. Items
 * are appended and not removed, so an index handed out by AddItem stays valid.
 */
#include "settings_applet/form/side_bar.h"

#include <QPainter>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>

namespace halvex::applet {
namespace {

// The two pictures of the image list: a plain disc for an item, a lit one for the selected.
QIcon MakeImage(const QColor& color) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::white, 2));
  painter.setBrush(color);
  painter.drawEllipse(4, 4, 24, 24);
  return QIcon(pixmap);
}

}  // namespace

TSideBar::TSideBar(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(4, 4, 4, 4);
  layout_->setSpacing(2);
  // Keeps the buttons at the top. With n items the stretch sits at layout position n, which is
  // where AddItem inserts.
  layout_->addStretch(1);
  images_[0] = MakeImage(QColor(0x80, 0xc0, 0xc0));
  images_[1] = MakeImage(QColor(0xff, 0xc0, 0x40));
  // Without the automatic fill the widget would not paint the Window colour set below.
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(0x00, 0x80, 0x80));  // teal
  setPalette(pal);
}

int TSideBar::AddItem(const QString& caption, int custom_data) {
  const int index = ItemCount();
  auto* button = new QToolButton(this);
  button->setText(caption);
  button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  button->setIconSize(QSize(24, 24));
  button->setAutoRaise(true);
  button->setCheckable(true);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  button->setIcon(images_[0]);
  // Before the stretch at the end.
  layout_->insertWidget(index, button);
  items_.push_back(Item{button, custom_data, 0});
  connect(button, &QToolButton::clicked, this, [this, index] {
    SetSelectedItem(index);
    emit ItemClick(index);
  });
  return index;
}

QString TSideBar::ItemCaption(int item) const { return items_.at(item).button->text(); }

void TSideBar::SetItemCaption(int item, const QString& caption) {
  items_.at(item).button->setText(caption);
}

void TSideBar::SetItemHint(int item, const QString& hint) {
  items_.at(item).button->setToolTip(hint);
}

int TSideBar::ItemCustomData(int item) const { return items_.at(item).custom_data; }

int TSideBar::ItemLargeImage(int item) const { return items_.at(item).large_image; }

void TSideBar::SetItemLargeImage(int item, int image) {
  Item& it = items_.at(item);
  // Every value but 1 becomes 0, which keeps the index inside the two-element images_.
  it.large_image = image == 1 ? 1 : 0;
  it.button->setIcon(images_[it.large_image]);
}

QToolButton* TSideBar::ItemButton(int item) const { return items_.at(item).button; }

void TSideBar::SetSelectedItem(int item) {
  selected_ = item;
  // A click on a checkable button toggles it first, so clicking the selected item unchecks it and
  // this pass checks it again. With -1 no button matches and all are cleared.
  for (int i = 0; i < ItemCount(); ++i) items_[i].button->setChecked(i == item);
}

}  // namespace halvex::applet
