// TSideBar: the column of large buttons at the left of the settings form that selects its
// pages (one group, its title hidden). Each item has a caption, a hint and CustomData, the
// index of the page it selects; the selected item shows image 1, the others image 0.
//
// Threads: the GUI thread only.
#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>
#include <vector>

class QToolButton;
class QVBoxLayout;

namespace halvex::applet {

class TSideBar : public QWidget {
  Q_OBJECT

 public:
  explicit TSideBar(QWidget* parent = nullptr);

  // Appends an item; returns its index.
  int AddItem(const QString& caption, int custom_data);
  int ItemCount() const { return static_cast<int>(items_.size()); }
  // REQUIRES: 0 <= item < ItemCount().
  QString ItemCaption(int item) const;
  void SetItemCaption(int item, const QString& caption);
  void SetItemHint(int item, const QString& hint);
  int ItemCustomData(int item) const;
  // The large image index an item shows (0 or 1).
  int ItemLargeImage(int item) const;
  void SetItemLargeImage(int item, int image);
  // The button of an item (for tests and hints).
  QToolButton* ItemButton(int item) const;

  int SelectedItem() const { return selected_; }
  // Selects an item without raising ItemClick.
  void SetSelectedItem(int item);

 signals:
  // A click on an item (after it became the selected item).
  void ItemClick(int item);

 private:
  struct Item {
    QToolButton* button = nullptr;
    int custom_data = 0;
    int large_image = 0;
  };

  QVBoxLayout* layout_;
  std::vector<Item> items_;
  int selected_ = -1;
  QIcon images_[2];  // the image list: an item, the selected item
};

}  // namespace halvex::applet
