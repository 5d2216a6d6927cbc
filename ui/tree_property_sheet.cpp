/*
 * Builds a dialog with a tree of page titles beside a stack of page widgets, and OK and Cancel
 * below. Each tree item keeps its page's index in kPageRole, or kNoPage for a node made only as a
 * parent, and pages_ keeps each page with its item in the order added. A change of tree selection
 * goes through SetActivePage, which stores the leaving page before showing the next. A refused
 * store puts the selection back with tree signals blocked, so the change does not re-enter the
 * handler.
 */
#include "ui/tree_property_sheet.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace talvik {
namespace {

constexpr int kPageRole = Qt::UserRole;
constexpr int kNoPage = -1;

}  // namespace

PropertyPage::PropertyPage(QString title, QWidget* parent) : QWidget(parent), title_(std::move(title)) {}

bool PropertyPage::DataExchange(bool /*store*/) { return true; }

void PropertyPage::OnInitDialog() { DataExchange(false); }

TreePropertySheet::TreePropertySheet(const QString& caption, QWidget* parent)
    : QDialog(parent),
      tree_(new QTreeWidget(this)),
      stack_(new QStackedWidget(this)),
      buttons_(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this)) {
  setWindowTitle(caption);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  tree_->setHeaderHidden(true);
  tree_->setColumnCount(1);
  tree_->setFixedWidth(kTreeWidth);
  tree_->setRootIsDecorated(true);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setObjectName(QStringLiteral("pageTree"));
  stack_->setObjectName(QStringLiteral("pageStack"));

  auto* body = new QHBoxLayout;
  body->addWidget(tree_);
  body->addWidget(stack_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(body, 1);
  layout->addWidget(buttons_);
  // The fixed-size constraint makes the dialog take its layout's size hint and keeps the user from
  // resizing it.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(buttons_, &QDialogButtonBox::accepted, this, &TreePropertySheet::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &TreePropertySheet::reject);
  connect(tree_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem*) { OnTreeItemChanged(current); });
}

QPushButton* TreePropertySheet::OkButton() const { return buttons_->button(QDialogButtonBox::Ok); }
QPushButton* TreePropertySheet::CancelButton() const { return buttons_->button(QDialogButtonBox::Cancel); }

QTreeWidgetItem* TreePropertySheet::NodeForPath(const QStringList& path) {
  QTreeWidgetItem* parent = nullptr;
  for (const QString& level : path) {
    QTreeWidgetItem* found = nullptr;
    // Each level is looked up by its text among the current node's children, starting from the
    // top-level items; the first match wins.
    const int count = parent ? parent->childCount() : tree_->topLevelItemCount();
    for (int i = 0; i < count && !found; ++i) {
      QTreeWidgetItem* child = parent ? parent->child(i) : tree_->topLevelItem(i);
      if (child->text(0) == level) found = child;
    }
    if (!found) {
      // A level no page has claimed yet: a node without a page of its own,
      // which a later page with that exact title takes over.
      found = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
      found->setText(0, level);
      found->setData(0, kPageRole, kNoPage);
      found->setExpanded(true);
    }
    parent = found;
  }
  return parent;
}

void TreePropertySheet::AddPage(PropertyPage* page) {
  // The index is taken before the push, so it equals the new entry's position in pages_. Example:
  // adding "Capture::Filters" first creates a placeholder "Capture" and gives "Filters" index 0; a
  // later page titled "Capture" finds that node and claims it with index 1.
  const int index = PageCount();
  page->setParent(stack_);
  stack_->addWidget(page);
  QTreeWidgetItem* item = NodeForPath(page->title().split(QStringLiteral("::")));
  // A node that already holds a page keeps the first page's index; the later page is still listed
  // in pages_ with that same item.
  if (item->data(0, kPageRole).toInt() == kNoPage) item->setData(0, kPageRole, index);
  pages_.push_back({page, item});
  if (item->parent()) item->parent()->setExpanded(true);
  item->setExpanded(true);
}

int TreePropertySheet::PageOfItem(QTreeWidgetItem* item) const {
  // A node without a page stands for its first descendant that has one.
  while (item) {
    const int index = item->data(0, kPageRole).toInt();
    if (index != kNoPage) return index;
    // Example: a placeholder whose first child holds index 2 gives 2; a null item, or a
    // first-child chain that never reaches an index, gives kNoPage.
    item = item->childCount() ? item->child(0) : nullptr;
  }
  return kNoPage;
}

void TreePropertySheet::SelectItemQuietly(QTreeWidgetItem* item) {
  // With the tree's signals blocked, setting the current item does not call OnTreeItemChanged
  // again.
  const QSignalBlocker block(tree_);
  tree_->setCurrentItem(item);
}

bool TreePropertySheet::SetActivePage(int index) {
  if (index < 0 || index >= PageCount()) return false;
  // Reselecting the active page only restores its tree node; no data exchange runs.
  if (index == active_) {
    SelectItemQuietly(PageItem(index));
    return true;
  }
  // If the leaving page refuses its store, its node is selected again and active_ stays as it was.
  if (PropertyPage* leaving = ActivePage(); leaving && !leaving->DataExchange(true)) {
    SelectItemQuietly(PageItem(active_));
    return false;
  }
  PropertyPage* page = Page(index);
  // active_ and the visible widget change before the page's own set-up runs.
  active_ = index;
  stack_->setCurrentWidget(page);
  SelectItemQuietly(PageItem(index));
  // The first visit runs OnInitDialog once; later visits refresh the controls from the working
  // copy with a show exchange.
  if (!page->initialised_) {
    page->initialised_ = true;
    page->OnInitDialog();
  } else {
    page->DataExchange(false);
  }
  return true;
}

void TreePropertySheet::OnTreeItemChanged(QTreeWidgetItem* current) {
  const int index = PageOfItem(current);
  if (index != kNoPage && SetActivePage(index)) return;
  // With no active page there is no node to go back to, so the selection is left where the user
  // put it.
  if (active_ < 0) return;
  // A click selects its row only after this change has been handled, so the
  // active page's node is selected again once the click is through.
  SelectItemQuietly(PageItem(active_));
  QMetaObject::invokeMethod(
      this, [this] { SelectItemQuietly(PageItem(active_)); }, Qt::QueuedConnection);
}

void TreePropertySheet::accept() {
  // A refused store keeps the sheet open on the active page; with no page active the sheet closes
  // directly.
  if (PropertyPage* page = ActivePage(); page && !page->DataExchange(true)) return;
  QDialog::accept();
}

}  // namespace talvik
