// A property sheet that lists its pages in a tree instead of tabs: a page
// title "A::B" puts page B under the node of page A. Pages keep the order in
// which they were added; the tree is 150 pixels wide; OK and Cancel below.
#pragma once

#include <vector>

#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace talvik {

// One page of the sheet. The data exchange moves the page's working copy into
// its controls (show) or back with validation (store).
class PropertyPage : public QWidget {
  Q_OBJECT

 public:
  explicit PropertyPage(QString title, QWidget* parent = nullptr);

  const QString& title() const { return title_; }
  // True once the page has been shown: from then on its controls take part
  // in the data exchange.
  bool initialised() const { return initialised_; }

  // store = false: working copy to controls. store = true: controls to
  // working copy; false when a value was refused (the page has told the user
  // and put the focus on the offending control).
  virtual bool DataExchange(bool store);
  // Runs once, when the page is first shown; the default is a show exchange.
  virtual void OnInitDialog();

 private:
  friend class TreePropertySheet;
  QString title_;
  bool initialised_ = false;
};

class TreePropertySheet : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kTreeWidth = 150;

  explicit TreePropertySheet(const QString& caption, QWidget* parent = nullptr);

  // The sheet takes ownership.
  void AddPage(PropertyPage* page);
  // Leaving the active page stores it first; a failed store refuses the change.
  bool SetActivePage(int index);

  int PageCount() const { return static_cast<int>(pages_.size()); }
  PropertyPage* Page(int index) const { return pages_.at(static_cast<std::size_t>(index)).page; }
  int ActiveIndex() const { return active_; }
  PropertyPage* ActivePage() const { return active_ < 0 ? nullptr : Page(active_); }
  QTreeWidget* Tree() const { return tree_; }
  QTreeWidgetItem* PageItem(int index) const { return pages_.at(static_cast<std::size_t>(index)).item; }
  QPushButton* OkButton() const;
  QPushButton* CancelButton() const;

  // OK: the active page must store successfully before the sheet closes.
  void accept() override;

 private:
  struct Entry {
    PropertyPage* page;
    QTreeWidgetItem* item;
  };

  QTreeWidgetItem* NodeForPath(const QStringList& path);
  int PageOfItem(QTreeWidgetItem* item) const;
  void OnTreeItemChanged(QTreeWidgetItem* current);
  void SelectItemQuietly(QTreeWidgetItem* item);

  QTreeWidget* tree_;
  QStackedWidget* stack_;
  QDialogButtonBox* buttons_;
  std::vector<Entry> pages_;
  int active_ = -1;
};

}  // namespace talvik
