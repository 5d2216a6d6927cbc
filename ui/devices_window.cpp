/*
 * Builds the Devices and Findings window, its two Qt table models fed from an AnalysisReport, and
 * a background reading of capture files. ShowReport copies the report, rebuilds the findings model
 * wholesale while keeping the selected finding and scroll position, then updates the device model
 * in place so the sorting proxy keeps order and selection, and finally writes the summary line.
 * AnalyseFiles starts one std::thread running AnalyseCaptureFiles; progress and the result come
 * back to the GUI thread through queued invokeMethod calls, and FinishAnalysis joins the thread
 * before showing the result. The window and the worker share cancel_requested_, which the
 * destructor also sets before it joins. Export and Capture only work from report_ and the device
 * table's current selection.
 */
#include "ui/devices_window.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "analysis/analysis_report.h"
#include "capture/file_analysis.h"
#include "filtering/device_filter.h"
#include "diag/message_box.h"
#include "ui/window_placement.h"

namespace talvik {
namespace {

// The starting size in pixels, before PlaceBeside or WidenForColumns change it.
constexpr int kDefaultWidth = 1240;
constexpr int kDefaultHeight = 640;
// The progress bar runs from 0 to this, so the worker scales done/total into thousandths: 3 done
// of 8 gives 3 * 1000 / 8 = 375.
constexpr int kProgressSteps = 1000;
// How often the analysis of files tells its progress.
constexpr auto kProgressPeriod = std::chrono::milliseconds(100);

// fromStdString reads the bytes as UTF-8.
QString Text(const std::string& text) { return QString::fromStdString(text); }

QString Milliseconds(const std::optional<double>& ms) {
  // An absent time gives an empty cell; a present one shows one decimal, so 12.345 becomes "12.3".
  return ms ? QString::number(*ms, 'f', 1) : QString();
}

// Local time, as the clock on the wall shows it during a run.
QString LocalTime(std::int64_t time_us) {
  // Microseconds are divided down to milliseconds, so the sub-millisecond part is dropped (1500 µs
  // shows as 1 ms), and fromMSecsSinceEpoch gives local time by default.
  return QDateTime::fromMSecsSinceEpoch(time_us / 1000).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// "1 error", "2 errors".
QString Counted(std::uint64_t count, const char* one, const char* many) {
  // Only a count of exactly 1 takes the singular, so zero reads "0 errors".
  return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

// The window manager's frame around `window`: none before it is shown.
QMargins FrameMargins(const QWidget& window) {
  const QRect frame = window.frameGeometry();
  const QRect inner = window.geometry();
  // Each side is the distance between the outer and inner rectangles: a frame spanning x 100..899
  // around an inner 108..891 gives 8 on the left and 8 on the right.
  return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
          frame.bottom() - inner.bottom()};
}

QIcon SeverityIcon(Severity severity) {
  QStyle* style = QApplication::style();
  switch (severity) {
    case Severity::kError: return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case Severity::kWarning: return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case Severity::kInfo: break;
  }
  // Info breaks out of the switch to reach this line, and so does any value the switch does not
  // list.
  return style->standardIcon(QStyle::SP_MessageBoxInformation);
}

}  // namespace

QString FindingTitle(Check check) {
  const std::string_view title = RowOf(check).title;
  // The title is a string_view with no promise of a terminating zero, so its length is passed
  // explicitly.
  return QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
}

// --- DeviceTableModel -------------------------------------------------------

void DeviceTableModel::Update(const AnalysisReport& report) {
  // Report stations that pass InDeviceTable either overwrite their existing row or are collected
  // in `fresh`, so all new ones can be inserted in a single beginInsertRows block.
  std::vector<const StationReport*> fresh;
  for (const StationReport& station : report.stations) {
    if (!InDeviceTable(station)) continue;
    const auto it = row_of_.find(station.address);
    if (it == row_of_.end()) {
      fresh.push_back(&station);
    } else {
      // Indices stored in row_of_ stay valid because rows are only ever appended; Clear empties
      // both containers together.
      rows_[static_cast<std::size_t>(it->second)] = station;
    }
  }
  // Stations never leave an analysis: the figures change in place, new
  // stations come at the end.
  if (!rows_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1));
  // With no new stations nothing is left to do: the dataChanged above already covers every
  // existing row.
  if (fresh.empty()) return;
  const int first = rowCount();
  // The new rows occupy first through first + n - 1; with 4 rows already present and 2 fresh, they
  // are rows 4 and 5. The begin call has to come before the push_backs so the proxy sees a
  // consistent count.
  beginInsertRows({}, first, first + static_cast<int>(fresh.size()) - 1);
  for (const StationReport* station : fresh) {
    // The size before push_back is the index the station is about to get.
    row_of_.emplace(station->address, static_cast<int>(rows_.size()));
    rows_.push_back(*station);
  }
  endInsertRows();
}

void DeviceTableModel::Clear() {
  // Rows are removed here, which Update never does, so attached views are told through a full
  // reset.
  beginResetModel();
  rows_.clear();
  row_of_.clear();
  endResetModel();
}

int DeviceTableModel::rowCount(const QModelIndex& parent) const {
  // A valid parent has no children, which keeps the model a flat table.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DeviceTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant DeviceTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const StationReport& s = station(index.row());
  const auto column = static_cast<Column>(index.column());
  // Address and Last seen are left-aligned text; every other column holds a number and is
  // right-aligned.
  if (role == Qt::TextAlignmentRole) {
    return column == kAddress || column == kLastSeen ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                                                     : QVariant(Qt::AlignRight | Qt::AlignVCenter);
  }
  // Only display text and the sort key are provided; every other role gets an empty QVariant.
  if (role != Qt::DisplayRole && role != kSortRole) return {};
  const bool sorting = role == kSortRole;
  // Under kSortRole, counts are returned as numbers so the proxy compares them numerically (10
  // after 9, not before it as text would).
  auto count = [sorting](std::uint64_t value) { return sorting ? QVariant(qulonglong(value)) : QVariant(QString::number(value)); };
  auto ms = [sorting](const std::optional<double>& value) {
    // A missing time sorts as -1, below any real one.
    return sorting ? QVariant(value.value_or(-1.0)) : QVariant(Milliseconds(value));
  };
  switch (column) {
    case kInstance:
      // The instance is unsigned, so -1 for a station with no device sorts before every real
      // instance.
      if (sorting) return s.device ? qlonglong(s.device->instance) : qlonglong(-1);
      return s.device ? QString::number(s.device->instance) : QString();
    case kAddress:
      // Local stations by IP address and port, then routed ones by network and MAC.
      if (sorting) {
        // The key is text: the routed flag first (0 before 1), then the network padded to five
        // digits so text order follows numeric order (42 becomes "00042" and sorts before 1000 as
        // "01000"), then the MAC.
        return QStringLiteral("%1 %2 %3")
            .arg(s.address.routed ? 1 : 0)
            .arg(s.address.network, 5, 10, QLatin1Char('0'))
            .arg(Text(MacHex(s.address)));
      }
      return Text(StationText(s.address));
    case kVendor:
      if (sorting) return s.device ? qlonglong(s.device->vendor_id) : qlonglong(-1);
      return s.device ? QString::number(s.device->vendor_id) : QString();
    case kRequests: return count(s.requests_received);
    case kAnswered: return count(s.answered);
    case kUnanswered: return count(s.unanswered);
    case kRetries: return count(s.retries_received);
    case kErrors: return count(s.errors_sent);
    case kRejects: return count(s.rejects_sent);
    case kAborts: return count(s.aborts_sent);
    case kMedian: return ms(s.response.median_ms);
    case kP95: return ms(s.response.p95_ms);
    case kLastSeen:
      // A station never seen sorts as -1, ahead of every timestamp.
      if (sorting) return qlonglong(s.last_seen_us.value_or(-1));
      return s.last_seen_us ? LocalTime(*s.last_seen_us) : QString();
    // kColumnCount only marks the end of the enum; it is not a real column and falls through to an
    // empty QVariant.
    case kColumnCount: break;
  }
  return {};
}

QVariant DeviceTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  // Indexed by Column, so this order has to match the enum; kTips below follows the same order.
  static const char* const kTitles[kColumnCount] = {"Instance", "Address", "Vendor", "Requests", "Answered",
                                                    "Unanswered", "Retries", "Errors", "Rejects", "Aborts",
                                                    "Median ms", "P95 ms", "Last seen"};
  static const char* const kTips[kColumnCount] = {
      "The device instance its I-Am announced",
      "Its B/IP address, or the network and MAC behind a router",
      "The vendor ID its I-Am announced",
      "Confirmed requests it received (retries not counted)",
      "Requests it received and answered",
      "Requests it received and left without an answer within the APDU timeout",
      "Requests sent to it a second time",
      "Error PDUs it sent",
      "Reject PDUs it sent",
      "Abort PDUs it sent",
      "Median time it took to answer",
      "95th percentile of the time it took to answer",
      "When it last sent a frame",
  };
  // The range check comes before any array access, so a stray section yields an empty QVariant.
  if (section < 0 || section >= kColumnCount) return {};
  if (role == Qt::DisplayRole) return QString::fromLatin1(kTitles[section]);
  if (role == Qt::ToolTipRole) return QString::fromLatin1(kTips[section]);
  return {};
}

// --- FindingsModel ----------------------------------------------------------

void FindingsModel::Update(const AnalysisReport& report) {
  // Only stations that announced a device get an instance, which is used below to label each
  // finding's stations.
  std::map<StationAddress, std::uint32_t> instance_of;
  for (const StationReport& station : report.stations) {
    if (station.device) instance_of.emplace(station.address, station.device->instance);
  }
  // Findings are replaced wholesale, so row identity is not kept across updates; ShowReport finds
  // the old selection again through RowOf.
  beginResetModel();
  findings_ = report.findings;
  devices_.clear();
  for (const Finding& finding : findings_) {
    QStringList who;
    for (const StationAddress& station : finding.stations) {
      const auto it = instance_of.find(station);
      const QString address = Text(StationText(station));
      // A known station reads "1001 at <address>"; an unknown one shows just its address.
      who << (it != instance_of.end() ? QStringLiteral("%1 at %2").arg(it->second).arg(address) : address);
    }
    if (finding.stations.empty()) {
      // A finding with no stations names its instances instead, as "device 1001".
      for (std::uint32_t instance : finding.instances) who << QStringLiteral("device %1").arg(instance);
    }
    // devices_ runs parallel to findings_: one joined cell per finding, built here once rather
    // than on every data() call.
    devices_.push_back(who.join(QStringLiteral("; ")));
  }
  endResetModel();
}

int FindingsModel::RowOf(Check check, const std::vector<StationAddress>& stations) const {
  for (std::size_t i = 0; i < findings_.size(); ++i) {
    // A linear search in which the stations must match exactly, order included; the first match
    // wins.
    if (findings_[i].check == check && findings_[i].stations == stations) return static_cast<int>(i);
  }
  return -1;
}

int FindingsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(findings_.size());
}

int FindingsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant FindingsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const Finding& f = finding(index.row());
  // This is built on every call but used only by the kDetails column.
  const QString details = Text(f.text + " " + f.advice);
  switch (static_cast<Column>(index.column())) {
    case kFinding:
      if (role == Qt::DisplayRole) return FindingTitle(f.check);
      if (role == Qt::DecorationRole) return SeverityIcon(f.severity);
      // The tooltip reads "<severity name>: <check identifier>".
      if (role == Qt::ToolTipRole) return Text(std::string(SeverityName(f.severity)) + ": " + std::string(CheckIdentifier(f.check)));
      break;
    case kDevices:
      if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return devices_[static_cast<std::size_t>(index.row())];
      break;
    case kCount:
      if (role == Qt::DisplayRole) return QString::number(f.count);
      if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      break;
    case kDetails:
      if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return details;
      break;
    case kColumnCount: break;
  }
  return {};
}

QVariant FindingsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Only display titles are given here; unlike the device table, these headers have no tooltips.
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const kTitles[kColumnCount] = {"Finding", "Devices", "Count", "What happened and what to do"};
  return section >= 0 && section < kColumnCount ? QString::fromLatin1(kTitles[section]) : QVariant();
}

// --- DevicesWindow ----------------------------------------------------------

DevicesWindow::DevicesWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("devicesWindow"));
  setWindowTitle(QStringLiteral("Devices and Findings - Talvik"));
  resize(kDefaultWidth, kDefaultHeight);

  summary_ = new QLabel(this);
  summary_->setObjectName(QStringLiteral("summary"));
  summary_->setWordWrap(true);
  summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  // Findings sit above devices; stretch factors 2 and 3 give the findings 2/5 of any extra height,
  // and neither pane can be collapsed to nothing.
  auto* splitter = new QSplitter(Qt::Vertical, this);
  splitter->setChildrenCollapsible(false);
  splitter->addWidget(MakeFindingsPanel());
  splitter->addWidget(MakeDevicesPanel());
  splitter->setStretchFactor(0, 2);
  splitter->setStretchFactor(1, 3);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(summary_);
  layout->addWidget(splitter, 1);
  layout->addLayout(MakeButtonRow());

  // These connections must follow the Make* calls, because the button and view pointers are null
  // until those calls run.
  connect(cancel_, &QPushButton::clicked, this, &DevicesWindow::CancelAnalysis);
  connect(capture_only_, &QPushButton::clicked, this, &DevicesWindow::OnCaptureOnly);
  connect(export_, &QPushButton::clicked, this, &DevicesWindow::OnExport);
  connect(findings_view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &DevicesWindow::OnFindingSelected);
  // Any change to the device selection re-checks whether Capture only has anything to capture.
  connect(device_view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &DevicesWindow::UpdateButtons);
  // Clear needs every widget and model in place; it sets the placeholder summary and the first
  // button states.
  Clear(QStringLiteral("No capture yet: Start a run, or File > Analyse Capture Files."));
}

QWidget* DevicesWindow::MakeFindingsPanel() {
  auto* findings_panel = new QWidget(this);
  auto* findings_layout = new QVBoxLayout(findings_panel);
  findings_layout->setContentsMargins(0, 0, 0, 0);
  // The & makes Alt+F a shortcut, and setBuddy below sends focus from it to the list.
  auto* findings_caption = new QLabel(QStringLiteral("&Findings, worst first:"), findings_panel);
  findings_model_ = new FindingsModel(this);
  findings_view_ = new QTreeView(findings_panel);
  findings_view_->setObjectName(QStringLiteral("findings"));
  findings_view_->setModel(findings_model_);
  findings_view_->setRootIsDecorated(false);
  findings_view_->setUniformRowHeights(true);
  findings_view_->setAllColumnsShowFocus(true);
  findings_view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Only one finding can be selected, which matches ShowFindingDetails and ShowReport reading just
  // the first selected row.
  findings_view_->setSelectionMode(QAbstractItemView::SingleSelection);
  findings_view_->header()->setStretchLastSection(true);
  findings_caption->setBuddy(findings_view_);
  details_ = new QLabel(findings_panel);
  details_->setObjectName(QStringLiteral("details"));
  details_->setWordWrap(true);
  details_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Three lines are reserved up front so the panel keeps a steady height as details of different
  // lengths come and go.
  details_->setMinimumHeight(details_->fontMetrics().lineSpacing() * 3);
  details_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  findings_layout->addWidget(findings_caption);
  findings_layout->addWidget(findings_view_, 1);
  findings_layout->addWidget(details_);
  return findings_panel;
}

QWidget* DevicesWindow::MakeDevicesPanel() {
  auto* devices_panel = new QWidget(this);
  auto* devices_layout = new QVBoxLayout(devices_panel);
  devices_layout->setContentsMargins(0, 0, 0, 0);
  auto* devices_caption = new QLabel(
      QStringLiteral("&Devices: requests, answered, unanswered and retries are those the device received; errors, "
                     "rejects and aborts those it sent."),
      devices_panel);
  devices_caption->setWordWrap(true);
  device_model_ = new DeviceTableModel(this);
  device_proxy_ = new QSortFilterProxyModel(this);
  device_proxy_->setSourceModel(device_model_);
  device_proxy_->setSortRole(DeviceTableModel::kSortRole);
  // Sorting uses kSortRole so columns compare as numbers; dynamic sorting re-sorts whenever Update
  // emits dataChanged or inserts rows.
  device_proxy_->setDynamicSortFilter(true);
  device_view_ = new QTableView(devices_panel);
  device_view_->setObjectName(QStringLiteral("devices"));
  device_view_->setModel(device_proxy_);
  device_view_->setSortingEnabled(true);
  // Rows start ordered by instance, which puts stations without a device (key -1) at the top.
  device_view_->sortByColumn(DeviceTableModel::kInstance, Qt::AscendingOrder);
  device_view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Several devices can be selected at once for Capture only.
  device_view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  device_view_->setAlternatingRowColors(true);
  device_view_->setShowGrid(false);
  device_view_->setWordWrap(false);
  device_view_->verticalHeader()->hide();
  // Each row is one text line high plus 6 pixels.
  device_view_->verticalHeader()->setDefaultSectionSize(device_view_->fontMetrics().height() + 6);
  device_view_->horizontalHeader()->setStretchLastSection(true);
  device_view_->horizontalHeader()->setHighlightSections(false);
  devices_caption->setBuddy(device_view_);
  devices_layout->addWidget(devices_caption);
  devices_layout->addWidget(device_view_, 1);
  return devices_panel;
}

// The progress bar and Cancel of an analysis of files, then the buttons.
QHBoxLayout* DevicesWindow::MakeButtonRow() {
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("progress"));
  progress_->setRange(0, kProgressSteps);
  // The bar and Cancel stay hidden until AnalyseFiles shows them; FinishAnalysis hides them again.
  progress_->hide();
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->hide();
  capture_only_ = new QPushButton(QStringLiteral("Capture &only these devices"), this);
  capture_only_->setToolTip(QStringLiteral("The next run keeps only the traffic of the selected devices"));
  export_ = new QPushButton(QStringLiteral("&Export..."), this);
  export_->setToolTip(QStringLiteral("Save the device table as CSV, or the whole report as JSON"));
  auto* close = new QPushButton(QStringLiteral("Close"), this);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(progress_, 1);
  buttons->addWidget(cancel_);
  buttons->addStretch(0);
  buttons->addWidget(capture_only_);
  buttons->addWidget(export_);
  buttons->addWidget(close);
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  return buttons;
}

DevicesWindow::~DevicesWindow() {
  // The flag is set before joining so a running AnalyseCaptureFiles, which holds a pointer to it,
  // can stop early instead of reading every file while the destructor waits.
  cancel_requested_ = true;
  JoinWorker();
}

void DevicesWindow::JoinWorker() {
  // The joinable check lets both FinishAnalysis and the destructor call this, in either order, and
  // makes it harmless when no thread was ever started.
  if (worker_.joinable()) worker_.join();
}

void DevicesWindow::Clear(const QString& source) {
  source_ = source;
  // The findings model is fed this emptied report rather than cleared separately.
  report_ = {};
  device_model_->Clear();
  findings_model_->Update(report_);
  // Column widths are refitted on the next report that has rows.
  columns_fitted_ = false;
  summary_->setText(source);
  ShowFindingDetails();
  UpdateButtons();
}

void DevicesWindow::ShowReport(const AnalysisReport& report, const QString& source) {
  source_ = source;
  report_ = report;

  // The findings are few and come anew: the selected one is found again by
  // its check and stations, the scroll position put back.
  std::optional<std::pair<Check, std::vector<StationAddress>>> selected;
  // The selection is remembered by check and stations, not by row number, because the findings
  // model is rebuilt and rows may move.
  if (const QModelIndexList rows = findings_view_->selectionModel()->selectedRows(); !rows.isEmpty()) {
    const Finding& finding = findings_model_->finding(rows.front().row());
    selected.emplace(finding.check, finding.stations);
  }
  const int findings_scroll = findings_view_->verticalScrollBar()->value();
  {
    // Blocking signals keeps the reset and reselection from triggering ShowFindingDetails halfway
    // through; details are refreshed once, near the end.
    const QSignalBlocker block(findings_view_->selectionModel());
    findings_model_->Update(report_);
    if (selected) {
      const int row = findings_model_->RowOf(selected->first, selected->second);
      // If that finding is gone, nothing is selected and the details text falls back to its
      // prompt.
      if (row >= 0) {
        findings_view_->selectionModel()->select(findings_model_->index(row, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      }
    }
  }
  findings_view_->verticalScrollBar()->setValue(findings_scroll);

  // An in-place update lets the sorting proxy keep the user's device selection.
  device_model_->Update(report_);
  // Columns are fitted only once per source, the first time the table has rows, so later live
  // snapshots do not override widths the user has changed.
  if (!columns_fitted_ && device_model_->rowCount() > 0) {
    device_view_->resizeColumnsToContents();
    // The details column is left out because it stretches to fill the remaining width.
    for (int column : {FindingsModel::kFinding, FindingsModel::kDevices, FindingsModel::kCount}) {
      findings_view_->resizeColumnToContents(column);
    }
    WidenForColumns();
    columns_fitted_ = true;
  }

  std::array<std::uint64_t, 3> by_severity{};
  // The counts are indexed by the severity's numeric value; the labels below read index 0 as
  // errors, 1 as warnings and 2 as info.
  for (const Finding& finding : report_.findings) ++by_severity[static_cast<std::size_t>(finding.severity)];
  // The result reads like "<source>: 3 devices, 2 findings (1 error, 0 warnings, 1 info); 500
  // frames, 420 BACnet/IP, <from> to <to>."
  QString text = source + QStringLiteral(": ") +
                 Counted(static_cast<std::uint64_t>(device_model_->rowCount()), "device", "devices") +
                 QStringLiteral(", ") + Counted(report_.findings.size(), "finding", "findings");
  if (!report_.findings.empty()) {
    text += QStringLiteral(" (%1, %2, %3 info)")
                .arg(Counted(by_severity[0], "error", "errors"), Counted(by_severity[1], "warning", "warnings"))
                .arg(by_severity[2]);
  }
  text += QStringLiteral("; %1, %2 BACnet/IP").arg(Counted(report_.frames, "frame", "frames")).arg(report_.bacnet_frames);
  // The time range is shown only when both ends are known.
  if (report_.first_time_us && report_.last_time_us) {
    text += QStringLiteral(", %1 to %2").arg(LocalTime(*report_.first_time_us), LocalTime(*report_.last_time_us));
  }
  summary_->setText(text + QLatin1Char('.'));
  ShowFindingDetails();
  UpdateButtons();
}

void DevicesWindow::PlaceBeside(const QWidget& anchor) {
  // This window gets the frame the window manager gave the anchor.
  const QMargins frame = FrameMargins(anchor);
  // Grown by the anchor's margins, the window's inner size becomes a frame size to place; it is
  // shrunk again for resize, which takes the inner size, while move takes the frame's top-left.
  const QRect placed = talvik::PlaceBeside(anchor.frameGeometry(), size().grownBy(frame),
                                           anchor.screen()->availableGeometry());
  resize(placed.size().shrunkBy(frame));
  move(placed.topLeft());
}

// The device table's columns at their content width, the last one's too: the
// window grows to show them all, as far as its screen allows, and stays on it.
void DevicesWindow::WidenForColumns() {
  // Nothing is done while hidden, maximized or full screen, when the window's size is not this
  // code's to change.
  if (!isVisible() || isMaximized() || isFullScreen()) return;
  const QHeaderView* header = device_view_->horizontalHeader();
  const int last = DeviceTableModel::kColumnCount - 1;
  // The target is the view's two borders plus a scroll bar, plus the current widths of all columns
  // but the last, plus the last column's content hint; the last column stretches, so its current
  // width says nothing about its content.
  int wanted = 2 * device_view_->frameWidth() +
               device_view_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, device_view_);
  for (int column = 0; column < last; ++column) wanted += header->sectionSize(column);
  const QAbstractItemView* view = device_view_;  // where the content's width is public
  wanted += std::max(view->sizeHintForColumn(last), header->sectionSizeHint(last));
  // The window grows by as many pixels as the view lacks.
  const int missing = wanted - device_view_->width();
  if (missing <= 0) return;
  const QRect available = screen()->availableGeometry();
  const QMargins frame = FrameMargins(*this);
  const int frame_width = frame.left() + frame.right();
  // Growth is capped by the screen: with 1920 available, a 16-pixel frame, width 1240 and 900
  // missing, the result is min(2140, 1904) = 1904.
  const int new_width = std::min(width() + missing, available.width() - frame_width);
  const QPoint corner = frameGeometry().topLeft();
  resize(new_width, height());
  const int right = corner.x() + new_width + frame_width - 1;
  // If the right edge would pass the screen, the window moves left to end exactly at it: at corner
  // x 800, width 1240, frame 16 and screen right 1919, the edge is 2055, so x becomes 1920 - 1240
  // - 16 = 664.
  if (right > available.right()) move(available.right() + 1 - new_width - frame_width, corner.y());
}

void DevicesWindow::OnFindingSelected() { ShowFindingDetails(); }

void DevicesWindow::ShowFindingDetails() {
  const QModelIndexList rows = findings_view_->selectionModel()->selectedRows();
  if (rows.isEmpty()) {
    // An empty selection shows one of two messages, depending on whether there are any findings at
    // all.
    details_->setText(report_.findings.empty() ? QStringLiteral("No findings: every check passed so far.")
                                               : QStringLiteral("Select a finding to read what happened and what to do."));
    return;
  }
  const Finding& finding = findings_model_->finding(rows.front().row());
  // Each part is HTML-escaped so a < or & in the finding text appears literally; the advice starts
  // on its own line.
  details_->setText(QStringLiteral("<b>%1</b> %2<br>%3")
                        .arg(FindingTitle(finding.check).toHtmlEscaped(), Text(finding.text).toHtmlEscaped(),
                             Text(finding.advice).toHtmlEscaped()));
}

void DevicesWindow::UpdateButtons() {
  capture_only_->setEnabled(!SelectedDeviceList().isEmpty());
  // Export stays off while an analysis of files runs and when the report holds no frames.
  export_->setEnabled(!analysing() && report_.frames > 0);
}

QString DevicesWindow::SelectedDeviceList() const {
  DeviceList list;
  for (const QModelIndex& row : device_view_->selectionModel()->selectedRows()) {
    // Selected indices belong to the sorting proxy and must be mapped back to source rows first;
    // each device adds a one-instance range {n, n}, and rows without a device add nothing.
    const StationReport& station = device_model_->station(device_proxy_->mapToSource(row).row());
    if (station.device) list.push_back({station.device->instance, station.device->instance});
  }
  if (list.empty()) return {};
  // Read back through the list parser: sorted, joined into ranges.
  DeviceList tidy;
  std::string error;
  ParseDeviceList(DeviceListText(list), tidy, error);
  return Text(DeviceListText(tidy));
}

void DevicesWindow::OnCaptureOnly() {
  const QString list = SelectedDeviceList();
  if (list.isEmpty()) return;
  emit captureOnlyDevices(list);
}

bool DevicesWindow::ExportTo(const QString& path, QString& error) const {
  // The format follows only the suffix, ignoring case: "r.JSON" is written as JSON, any other name
  // as CSV.
  const bool json = path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive);
  const std::string content = json ? ReportJson(report_) : DeviceTableCsv(report_);
  // QSaveFile writes to a temporary file and replaces the target only on commit; a short write
  // also counts as failure.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(content.data(), static_cast<qint64>(content.size())) != static_cast<qint64>(content.size()) ||
      !file.commit()) {
    error = file.errorString();
    return false;
  }
  return true;
}

void DevicesWindow::OnExport() {
  const QString csv = QStringLiteral("Device table, CSV (*.csv)");
  const QString json = QStringLiteral("Whole report, JSON (*.json)");
  QString chosen_filter = csv;
  // CSV is the starting filter, and the dialog writes the user's choice back into chosen_filter.
  QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export"), QStringLiteral("talvik-devices.csv"),
                                              csv + QStringLiteral(";;") + json, &chosen_filter);
  if (path.isEmpty()) return;
  // An extension is added only when the name has none: "report" under the JSON filter becomes
  // "report.json", while "data.txt" is kept as is and written as CSV.
  if (QFileInfo(path).suffix().isEmpty()) path += chosen_filter == json ? QStringLiteral(".json") : QStringLiteral(".csv");
  QString error;
  if (!ExportTo(path, error)) {
    PresentMessageBox(kMbOk | kMbIconExclamation, "Could not write " + path.toStdString() + ": " + error.toStdString());
  }
}

bool DevicesWindow::AnalyseFiles(const QStringList& paths) {
  // worker_ stays joinable until FinishAnalysis joins it, so a second request is refused until the
  // first result has been shown.
  if (analysing() || paths.isEmpty()) return false;
  // The flag is reset because an earlier Cancel may have left it set.
  cancel_requested_ = false;
  QStringList names;
  for (const QString& path : paths) names << QFileInfo(path).fileName();
  Clear(QStringLiteral("Capture files %1").arg(names.join(QStringLiteral(", "))));
  summary_->setText(source_ + QStringLiteral(": reading..."));
  progress_->setValue(0);
  progress_->show();
  cancel_->show();
  UpdateButtons();

  std::vector<std::string> files;
  // encodeName turns paths into local file-system bytes for the reader; decodeName below turns the
  // failed names back.
  for (const QString& path : paths) files.push_back(QFile::encodeName(path).toStdString());
  // The lambda runs off the GUI thread, so it touches no widget; it works on its own copy of
  // `files`.
  worker_ = std::thread([this, files] {
    FileAnalysisOptions options;
    options.cancel = &cancel_requested_;
    options.progress_period = kProgressPeriod;
    // This runs on the worker; the value is posted to the GUI thread, where the bar is set.
    options.progress = [this](std::uint64_t done, std::uint64_t total) {
      const int value = static_cast<int>(done * kProgressSteps / total);
      QMetaObject::invokeMethod(this, [this, value] { progress_->setValue(value); }, Qt::QueuedConnection);
    };
    const FileAnalysisResult result = AnalyseCaptureFiles(files, options);
    QStringList failures;
    for (const FileAnalysisFailure& failure : result.failures) {
      failures << QFile::decodeName(failure.file_name.c_str()) + QStringLiteral(": ") + Text(failure.problem);
    }
    // The report travels to the GUI thread inside a shared_ptr held by the queued lambda.
    auto report = std::make_shared<AnalysisReport>(result.report);
    const QString failed = failures.join(QStringLiteral("; "));
    const bool cancelled = result.cancelled;
    // Posting FinishAnalysis is the thread's last step, so the join inside it waits at most
    // briefly.
    QMetaObject::invokeMethod(
        this, [this, report, failed, cancelled] { FinishAnalysis(report, failed, cancelled); }, Qt::QueuedConnection);
  });
  return true;
}

// Only the flag is set; the worker notices it through options.cancel, and FinishAnalysis still
// runs with `cancelled` set.
void DevicesWindow::CancelAnalysis() { cancel_requested_ = true; }

void DevicesWindow::FinishAnalysis(std::shared_ptr<AnalysisReport> report, const QString& failures, bool cancelled) {
  // Joining first makes analysing() false before UpdateButtons, so Export can turn on again.
  JoinWorker();
  progress_->hide();
  cancel_->hide();
  if (cancelled) {
    Clear(source_ + QStringLiteral(": cancelled."));
  } else {
    ShowReport(*report, source_);
    // A partial read still shows its report, and the names of the files not read in full are
    // appended to the summary.
    if (!failures.isEmpty()) summary_->setText(summary_->text() + QStringLiteral(" Not read whole: ") + failures + QLatin1Char('.'));
  }
  UpdateButtons();
  // The signal is emitted only after the buttons reflect the finished state.
  emit analysisFinished();
}

}  // namespace talvik
