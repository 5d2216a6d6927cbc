/*
 * Builds and drives the main capture window: fixed-size controls placed in dialog units, a menu
 * bar, and a status bar, all wired to the core objects the window owns (settings record, message
 * list, adapter list, monitoring run and network analysis). The window observes the message and
 * adapter lists and acts as the run's view, so the core calls back into it to fill the adapter
 * rows, refresh the log, enable controls and start or stop the drain timer. Three QTimers feed
 * OnTimer: discovery fires once after startup, the drain timer pulls frames and advances the
 * analysis during a run, and the banner timer rotates the banner through MakerFeatures.
 */
#include "ui/main_window.h"

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QKeySequence>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "capture/serial_port.h"
#include "config/settings_store.h"
#include "diag/logs.h"
#include "diag/message_box.h"
#include "ui/devices_window.h"
#include "ui/dialog_units.h"
#include "ui/filter_editor.h"
#include "ui/save_file_dialog.h"

namespace talvik {
namespace {

// Shown in the description column for the row that stands for all adapters, in place of that row's
// own description.
const std::string kAllAdaptersCaption = "All adapters";

// The client area of the window, in dialog units.
constexpr int kClientWidth = 386;
constexpr int kClientHeight = 268;

// The adapter list, and the room it leaves for the baud rate beside it.
constexpr int kListLeft = 7, kListTop = 78, kListWidth = 372, kListHeight = 58;
// The baud label and box take the last kBaudWidth units of the list's span. kBaudGap separates
// them from the narrowed list (see ShowBaudChoice).
constexpr int kBaudWidth = 62;
constexpr int kBaudGap = 4;

}  // namespace

BannerPicture::BannerPicture(QWidget* parent) : QLabel(parent) {}

void BannerPicture::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  // Emits only for a left-button release inside the label, so pressing on the banner and dragging
  // off it gives no click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

// run_ is handed messages_ and this window as its view. The header declares messages_ and
// adapters_ before run_, so both exist when run_ is built.
CTalvikDlg::CTalvikDlg(QWidget* parent, DiscoverySources sources)
    : QDialog(parent),
      settings_(GlobalCaptureSettings()),
      discovery_sources_(std::move(sources)),
      adapters_(settings_),
      run_(settings_, messages_, this) {
  setObjectName(QStringLiteral("talvikMainWindow"));
  setWindowTitle(QStringLiteral("Talvik"));
  // A top-level window with a minimise box that shows in the task bar.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  BuildMenu();
  BuildControls();
  // MakerFeatures needs the banner, so it is made after BuildControls. It gets the banner timer,
  // whose timeouts arrive at OnTimer as kBannerTimer.
  maker_features_ = std::make_unique<MakerFeatures>(this, banner_, web_client_, std::string(MakerSiteRoot()),
                                                    &banner_timer_);
  SetHandCursor(adapter_list_);
  // Observers are attached before OnInitDialog, so startup warnings and discovered adapters reach
  // the widgets.
  messages_.SetObserver(this);
  adapters_.SetObserver(this);

  // The analysis sees every frame of every run; the saved-count box at Stop
  // names its findings.
  run_.add_observer(&analysis_);
  // An empty string means no note. For example, 1 gives "1 finding (View > Devices and Findings)"
  // and 3 gives "3 findings (...)".
  run_.set_summary_note([this]() -> std::string {
    const std::uint64_t findings = analysis_.Counts().findings;
    if (findings == 0) return {};
    return std::to_string(findings) + (findings == 1 ? " finding" : " findings") +
           " (View > Devices and Findings)";
  });

  // Every timeout is funnelled into OnTimer with an id from the header, so one switch handles all
  // three timers.
  connect(&drain_timer_, &QTimer::timeout, this, [this] { OnTimer(kDrainTimer); });
  connect(&discovery_timer_, &QTimer::timeout, this, [this] { OnTimer(kDiscoveryTimer); });
  connect(&banner_timer_, &QTimer::timeout, this, [this] { OnTimer(kBannerTimer); });
  OnInitDialog();
}

CTalvikDlg::~CTalvikDlg() {
  // The wait callback captures this, so it is cleared first; otherwise a later web wait could
  // touch a destroyed window.
  CWebServiceClient::SetWhileWaiting({});
  // The run closes its file and adapter itself; the lists must not call
  // back into widgets that are going away.
  messages_.SetObserver(nullptr);
  adapters_.SetObserver(nullptr);
}

void CTalvikDlg::BuildMenu() {
  menu_bar_ = new QMenuBar(this);
  QMenu* file = menu_bar_->addMenu(QStringLiteral("File"));
  analyse_files_action_ = file->addAction(QStringLiteral("Analyse Capture Files..."));
  file->addSeparator();
  quit_action_ = file->addAction(QStringLiteral("Quit"));
  QMenu* view = menu_bar_->addMenu(QStringLiteral("View"));
  devices_action_ = view->addAction(QStringLiteral("Devices and Findings..."));
  devices_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
  // The shortcut works wherever the focus is in this window.
  addAction(devices_action_);
  connect(analyse_files_action_, &QAction::triggered, this, &CTalvikDlg::OnAnalyseCaptureFiles);
  connect(devices_action_, &QAction::triggered, this, &CTalvikDlg::OnDevicesAndFindings);
  QMenu* help = menu_bar_->addMenu(QStringLiteral("Help"));
  about_action_ = help->addAction(QStringLiteral("About"));
  check_updates_action_ = help->addAction(QStringLiteral("Check for updates"));
  // Quit takes the same path as Exit: settings are saved and the capture is closed.
  connect(quit_action_, &QAction::triggered, this, &CTalvikDlg::accept);
  connect(about_action_, &QAction::triggered, this, &CTalvikDlg::OnAbout);
  connect(check_updates_action_, &QAction::triggered, this, &CTalvikDlg::OnCheckForUpdates);
}

void CTalvikDlg::BuildControls() {
  auto* client = new QWidget(this);
  const DialogUnits du(font());
  // All geometry below is in dialog units converted by du, so the window scales with its font.
  client->setFixedSize(du.X(kClientWidth), du.Y(kClientHeight));

  // Group boxes first, so that the controls inside them lie on top.
  auto* device_group = new QGroupBox(QStringLiteral("Network Device:"), client);
  device_group->setGeometry(du.Rect(7, 68, 372, 75));
  auto* output_group = new QGroupBox(QStringLiteral("Ouput"), client);
  output_group->setGeometry(du.Rect(7, 145, 372, 31));
  auto* log_group = new QGroupBox(QStringLiteral("Log"), client);
  log_group->setGeometry(du.Rect(7, 177, 372, 67));

  banner_ = new BannerPicture(client);
  banner_->setObjectName(QStringLiteral("banner"));
  banner_->setGeometry(du.Rect(7, 7, 372, 60));
  banner_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  banner_->setAlignment(Qt::AlignCenter);
  connect(banner_, &BannerPicture::clicked, this, &CTalvikDlg::OnBannerClicked);

  adapter_list_ = new QTreeWidget(client);
  adapter_list_->setObjectName(QStringLiteral("adapterList"));
  adapter_list_->setGeometry(du.Rect(kListLeft, kListTop, kListWidth, kListHeight));
  adapter_list_->setRootIsDecorated(false);
  adapter_list_->setUniformRowHeights(true);
  adapter_list_->setSelectionMode(QAbstractItemView::SingleSelection);
  adapter_list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  adapter_list_->setAllColumnsShowFocus(true);
  adapter_list_->header()->setStretchLastSection(false);
  adapter_list_->header()->setMinimumSectionSize(1);  // the "ID" column is 25 pixels
  connect(adapter_list_, &QTreeWidget::itemSelectionChanged, this, &CTalvikDlg::OnAdapterListSelectionChanged);

  // The baud controls start at 7 + 372 - 62 = 317 dialog units, flush with the list's right edge.
  const int baud_left = kListLeft + kListWidth - kBaudWidth;
  baud_label_ = new QLabel(QStringLiteral("Baud rate:"), client);
  baud_label_->setGeometry(du.Rect(baud_left, kListTop, kBaudWidth, 10));
  baud_box_ = new QComboBox(client);
  baud_box_->setObjectName(QStringLiteral("baudRate"));
  baud_box_->setGeometry(du.Rect(baud_left, kListTop + 11, kBaudWidth, 14));
  // Each item keeps its rate as item data, which OnBaudChosen copies into the settings.
  for (const int baud : kMstpBaudRates) baud_box_->addItem(QString::number(baud), baud);
  baud_label_->setBuddy(baud_box_);
  // Both stay hidden until ShowBaudChoice sees a serial adapter selected.
  baud_label_->hide();
  baud_box_->hide();
  connect(baud_box_, &QComboBox::currentIndexChanged, this, &CTalvikDlg::OnBaudChosen);

  output_path_box_ = new QLineEdit(client);
  output_path_box_->setObjectName(QStringLiteral("outputPath"));
  output_path_box_->setGeometry(du.Rect(11, 155, 313, 14));
  browse_button_ = new QPushButton(QStringLiteral("Browse"), client);
  browse_button_->setGeometry(du.Rect(327, 155, 50, 14));
  connect(browse_button_, &QPushButton::clicked, this, &CTalvikDlg::OnBrowse);

  message_list_ = new QListWidget(client);
  message_list_->setObjectName(QStringLiteral("messageList"));
  message_list_->setGeometry(du.Rect(7, 188, 372, 52));
  message_list_->setSortingEnabled(false);

  create_filter_button_ = new QPushButton(QStringLiteral("Create a Filter"), client);
  create_filter_button_->setGeometry(du.Rect(7, 247, 69, 14));
  connect(create_filter_button_, &QPushButton::clicked, this, &CTalvikDlg::OnCreateFilter);
  start_stop_button_ = new QPushButton(QStringLiteral("Start"), client);
  start_stop_button_->setGeometry(du.Rect(180, 247, 50, 14));
  connect(start_stop_button_, &QPushButton::clicked, this, &CTalvikDlg::OnStartStop);
  exit_button_ = new QPushButton(QStringLiteral("Exit"), client);
  exit_button_->setGeometry(du.Rect(329, 247, 50, 14));
  exit_button_->setDefault(true);
  connect(exit_button_, &QPushButton::clicked, this, &CTalvikDlg::accept);

  // Tab order follows the order of the controls in the window.
  setTabOrder(adapter_list_, baud_box_);
  setTabOrder(baud_box_, output_path_box_);
  setTabOrder(output_path_box_, browse_button_);
  setTabOrder(browse_button_, message_list_);
  setTabOrder(message_list_, create_filter_button_);
  setTabOrder(create_filter_button_, start_stop_button_);
  setTabOrder(start_stop_button_, exit_button_);

  // The menu bar is the layout's menu bar, with the client area below it and the status bar at the
  // bottom.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setMenuBar(menu_bar_);
  layout->addWidget(client);
  // The counts of a run in progress, under the Log list; empty when idle.
  run_status_ = new QStatusBar(this);
  run_status_->setObjectName(QStringLiteral("runStatus"));
  run_status_->setSizeGripEnabled(false);
  layout->addWidget(run_status_);
  // The window takes exactly the size its contents ask for and cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void CTalvikDlg::OnInitDialog() {
  // Shows the run's current output path in the box.
  UpdateData(false);
  setWindowIcon(QIcon(QStringLiteral(":/window/talvik.png")));
  LoadSettings(settings_);
  // A settings.ini that is no settings file was left unread and is never
  // written over; the user should know why the filters are the built-in ones.
  if (!SettingsFileRefusal().empty()) AlertAndLog("Warning. %s.", SettingsFileRefusal().c_str());
  {
    // Signals are blocked so that setting the box from the loaded settings does not run
    // OnBaudChosen and write the value straight back.
    const QSignalBlocker block(baud_box_);
    baud_box_->setCurrentIndex(baud_box_->findData(MstpBaudOrDefault(settings_.mstp_baud)));
  }

  QStringList titles;
  // Columns are created one per kAdapterColumns entry. A column with width 0 is hidden but still
  // holds its text.
  for (const AdapterColumn& column : kAdapterColumns) titles << QString::fromLatin1(column.title);
  adapter_list_->setColumnCount(static_cast<int>(titles.size()));
  adapter_list_->setHeaderLabels(titles);
  for (int i = 0; i < adapter_list_->columnCount(); ++i) {
    adapter_list_->headerItem()->setTextAlignment(i, Qt::AlignLeft | Qt::AlignVCenter);
    const int width = kAdapterColumns[i].width;
    if (width == 0) {
      adapter_list_->setColumnHidden(i, true);
    } else {
      adapter_list_->setColumnWidth(i, width);
    }
  }

  maker_features_->SetupBanner();
  // Discovery runs as soon as the event loop does.
  discovery_timer_.start(1);
  maker_features_->SetupWebClient();
  // The web-service wait holds this thread for up to 11 s; a running capture
  // keeps being drained on the drain timer's period meanwhile.
  CWebServiceClient::SetWhileWaiting([this] {
    // Drains only while a run's timer is active, and only if no drain has happened yet or a full
    // period has passed. For example, with a 100 ms period, a callback 40 ms after the last drain
    // does nothing.
    if (drain_timer_.isActive() && (!last_drain_.isValid() || last_drain_.elapsed() >= drain_timer_.interval())) {
      OnTimer(kDrainTimer);
    }
  });
}

void CTalvikDlg::UpdateData(bool save_and_validate) {
  if (save_and_validate) {
    run_.set_output_path(output_path_box_->text().toStdString());
  } else {
    output_path_box_->setText(QString::fromStdString(run_.output_path()));
  }
}

void CTalvikDlg::OnTimer(int id) {
  switch (id) {
    case kDiscoveryTimer:
      discovery_timer_.stop();  // once per program run
      adapters_.DiscoverAdapters(discovery_sources_);
      break;
    case kDrainTimer:
      run_.DrainCapture();
      // An idle network lets requests time out too.
      if (run_.monitoring()) analysis_.AdvanceTo(QDateTime::currentMSecsSinceEpoch() * 1000);
      // Restarted after each drain, so the web-wait callback can tell how long ago the last one
      // was.
      last_drain_.start();
      ShowRunStatus();
      RefreshDevicesWindow();
      break;
    case kBannerTimer:
      RotateBanner();
      break;
    default:
      break;
  }
}

void CTalvikDlg::OnStartStop() {
  if (!run_.monitoring()) {
    // A fresh analysis for the new run, on the port the filter names.
    AnalysisOptions options;
    // A disabled port filter (0) leaves the analysis without a BACnet/IP port; otherwise it uses
    // the filter's port.
    if (settings_.enable_filter_bacnetip_port == 0) {
      options.bip_port.reset();
    } else {
      options.bip_port = static_cast<std::uint16_t>(settings_.filter_bacnetip_port);
    }
    analysis_ = NetworkAnalysis(options);
    // The Devices window may now show this run instead of file results, and RefreshDevicesWindow
    // no longer skips for lack of a run.
    devices_show_run_ = true;
    run_started_ = true;
    // Used only when the device is a serial port.
    run_.set_serial_baud(MstpBaudOrDefault(settings_.mstp_baud));
  }
  // The run decides whether this starts or stops, and reports back through the RunView callbacks.
  run_.OnStartStop();
  // After Stop the window keeps the run's last figures.
  RefreshDevicesWindow();
}

DevicesWindow* CTalvikDlg::devices_window() {
  // Created on first use with this window as parent. When a file analysis ends, Analyse Capture
  // Files comes back on unless a run is going.
  if (devices_window_ == nullptr) {
    devices_window_ = new DevicesWindow(this);
    connect(devices_window_, &DevicesWindow::captureOnlyDevices, this, &CTalvikDlg::CaptureOnlyDevices);
    connect(devices_window_, &DevicesWindow::analysisFinished, this,
            [this] { analyse_files_action_->setEnabled(!run_.monitoring()); });
  }
  return devices_window_;
}

void CTalvikDlg::OnDevicesAndFindings() {
  DevicesWindow* window = devices_window();
  if (!window->isVisible()) {
    // Beside the main window, its top edge level with this one's, wholly on
    // this window's screen.
    window->PlaceBeside(*this);
    RefreshDevicesWindow();
  }
  window->show();
  window->raise();
  window->activateWindow();
}

void CTalvikDlg::OnAnalyseCaptureFiles() {
  // Refused while capturing and while files are already being analysed.
  if (run_.monitoring() || (devices_window_ != nullptr && devices_window_->analysing())) return;
  const QStringList paths = QFileDialog::getOpenFileNames(
      this, QStringLiteral("Analyse Capture Files"), QString(),
      QStringLiteral("Capture files (*.pcap *.pcapng *.cap);;All Files (*)"));
  if (paths.isEmpty()) return;
  OnDevicesAndFindings();
  // The window is shown first; clearing the flag afterwards makes later drains leave the file
  // results in place.
  devices_show_run_ = false;
  analyse_files_action_->setEnabled(false);
  devices_window()->AnalyseFiles(paths);
}

void CTalvikDlg::CaptureOnlyDevices(const QString& device_list) {
  // Turns the device filter on and replaces its list in the shared settings record. The record is
  // written to disk only on accept.
  settings_.enable_filter_bacnet_device = 1;
  settings_.filter_bacnet_device_list = device_list.toStdString();
  messages_.AddMessage("The next run keeps only the traffic of devices " + device_list.toStdString());
}

void CTalvikDlg::RefreshDevicesWindow() {
  // Does nothing unless the window exists and is visible, is set to the live run, a run has been
  // started since launch, and no file analysis is in progress.
  if (devices_window_ == nullptr || !devices_window_->isVisible() || !devices_show_run_ || !run_started_ ||
      devices_window_->analysing()) {
    return;
  }
  const QString source = QStringLiteral("Capture on %1, %2")
                             .arg(QString::fromStdString(settings_.DeviceName),
                                  run_.monitoring() ? QStringLiteral("running") : QStringLiteral("stopped"));
  devices_window_->ShowReport(analysis_.Report(), source);
}

void CTalvikDlg::OnBrowse() {
  const std::string path = ChooseCaptureFile(this).toStdString();
  // Taken only when a folder stands before the file name.
  const std::size_t last_separator = path.rfind('/');
  // A path with a folder before the name, such as "/tmp/a.pcap", is taken. An empty path, a bare
  // "a.pcap", or "/a.pcap" (slash at index 0) is not. Either way the box then shows the run's
  // path.
  if (!path.empty() && last_separator != std::string::npos && last_separator > 0) run_.set_output_path(path);
  UpdateData(false);
}

void CTalvikDlg::OnCreateFilter() {
  FilterEditor editor(settings_, this);
  editor.Run();
}

void CTalvikDlg::OnAbout() { maker_features_->OnAbout(); }

void CTalvikDlg::OnCheckForUpdates() { maker_features_->OnCheckForUpdates(); }

void CTalvikDlg::OnBannerClicked() { maker_features_->OnBannerClicked(); }

void CTalvikDlg::RotateBanner() { maker_features_->RotateBanner(); }

void CTalvikDlg::accept() {
  // Settings are saved, then the capture is shut down, then the box's text is handed to the run
  // before the dialog closes.
  SaveSettings(settings_);
  run_.ShutdownCapture();
  UpdateData(true);
  QDialog::accept();
}

void CTalvikDlg::reject() {
  run_.ShutdownCapture();
  QDialog::reject();
}

void CTalvikDlg::OnAdapterListSelectionChanged() {
  const QList<QTreeWidgetItem*> selected = adapter_list_->selectedItems();
  // -1 when nothing is selected; otherwise the selected row's index among the top-level items.
  adapters_.SelectRow(selected.isEmpty() ? -1 : adapter_list_->indexOfTopLevelItem(selected.front()));
  ShowBaudChoice();
}

void CTalvikDlg::ShowBaudChoice() {
  const bool serial = adapters_.serial_selected();
  const DialogUnits du(font());
  const int width = serial ? kListWidth - kBaudWidth - kBaudGap : kListWidth;
  // With a serial port the list is 372 - 62 - 4 = 306 units wide; otherwise it keeps its full 372.
  adapter_list_->setGeometry(du.Rect(kListLeft, kListTop, width, kListHeight));
  baud_label_->setVisible(serial);
  baud_box_->setVisible(serial);
}

void CTalvikDlg::OnBaudChosen(int index) {
  // index is -1 when the box has no current item; the setting then keeps its old value.
  if (index >= 0) settings_.mstp_baud = baud_box_->itemData(index).toInt();
}

// A tick can add hundreds of thousands of lines; the list widget is brought
// up to date with the core's list once the event loop gets a turn, which is
// also the first moment it could be painted.
void CTalvikDlg::OnMessageAdded(const std::string&, bool) { ScheduleMessageListRefresh(); }

// Clearing is coalesced the same way as additions.
void CTalvikDlg::OnMessagesCleared() { ScheduleMessageListRefresh(); }

void CTalvikDlg::ScheduleMessageListRefresh() {
  // At most one queued refresh is pending, however many lines arrive before the event loop runs.
  if (message_refresh_pending_) return;
  message_refresh_pending_ = true;
  QMetaObject::invokeMethod(this, &CTalvikDlg::RefreshMessageList, Qt::QueuedConnection);
}

void CTalvikDlg::RefreshMessageList() {
  // Cleared first, so a line added during this refresh schedules another one.
  message_refresh_pending_ = false;
  const int lines = static_cast<int>(messages_.size());
  while (message_list_->count() > lines) delete message_list_->takeItem(message_list_->count() - 1);
  while (message_list_->count() < lines) message_list_->addItem(QString());
  // After trimming or padding to the core list's length, every row is rewritten, so lines dropped
  // from the front of the core list shift up correctly.
  for (int i = 0; i < lines; ++i) {
    const std::string& line = messages_.line(static_cast<std::size_t>(i));
    message_list_->item(i)->setText(QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size())));
  }
  // Every new line shows the path in use again.
  if (lines > 0) UpdateData(false);
}

void CTalvikDlg::OnAdaptersCleared() {
  // Signals are blocked so that removing rows does not feed a selection change back into the
  // adapter list.
  const QSignalBlocker block(adapter_list_);
  adapter_list_->clear();
}

void CTalvikDlg::OnAdapterAppended(const AdapterRow& row) {
  const QSignalBlocker block(adapter_list_);
  // "any" keeps its device name in the hidden column, so Start opens it.
  const std::string& caption = row.all_adapters ? kAllAdaptersCaption : row.description;
  auto* item = new QTreeWidgetItem;
  // The four texts fill columns 0 to 3 in this order.
  for (int column = 0; const std::string* text : {&row.id, &row.ip_text, &caption, &row.name}) {
    item->setText(column++, QString::fromLocal8Bit(text->data(), static_cast<qsizetype>(text->size())));
  }
  adapter_list_->addTopLevelItem(item);
}

void CTalvikDlg::OnAdapterSelectionChanged(int row) {
  const QSignalBlocker block(adapter_list_);
  // topLevelItem gives null for -1 or an out-of-range row, which takes the else branch.
  if (QTreeWidgetItem* item = adapter_list_->topLevelItem(row)) {
    adapter_list_->setCurrentItem(item);
    item->setSelected(true);
    adapter_list_->scrollToItem(item);
  } else {
    // No row at all, not even the focus frame on the first one: Start would
    // not use it.
    adapter_list_->clearSelection();
    adapter_list_->setCurrentItem(nullptr);
  }
  ShowBaudChoice();
}

void CTalvikDlg::SetRunControlsEnabled(bool enabled) {
  // Analyse Capture Files stays off while a file analysis runs, even when the other run controls
  // come on.
  analyse_files_action_->setEnabled(enabled && (devices_window_ == nullptr || !devices_window_->analysing()));
  for (QWidget* control : {static_cast<QWidget*>(browse_button_), static_cast<QWidget*>(output_path_box_),
                           static_cast<QWidget*>(create_filter_button_), static_cast<QWidget*>(adapter_list_),
                           static_cast<QWidget*>(baud_box_)}) {
    control->setEnabled(enabled);
  }
}

void CTalvikDlg::SetStartStopCaption(const std::string& caption) {
  start_stop_button_->setText(QString::fromStdString(caption));
}

void CTalvikDlg::StartDrainTimer(int period_ms) {
  // Restarted here, so the status bar counts time from this start.
  run_clock_.start();
  drain_timer_.start(period_ms);
  ShowRunStatus();
}

void CTalvikDlg::StopDrainTimer() {
  drain_timer_.stop();
  run_status_->clearMessage();
}

void CTalvikDlg::ShowRunStatus() {
  if (!run_.monitoring()) {
    run_status_->clearMessage();
    return;
  }
  const RunStatistics counts = run_.statistics();
  // For example, 3725 s shows as "1:02:05". Minutes and seconds are padded to two digits; hours
  // are not.
  const qint64 seconds = run_clock_.elapsed() / 1000;
  run_status_->showMessage(QStringLiteral("%1:%2:%3   Kept: %4   Output: %5 bytes   Dropped by the kernel: %6")
                               .arg(seconds / 3600)
                               .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                               .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                               .arg(counts.frames_kept)
                               .arg(run_.output().current_bytes())
                               .arg(counts.drops()));
}

}  // namespace talvik
