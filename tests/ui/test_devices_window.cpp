// View > Devices and Findings, driven with Qt Test on the generated site with
// known faults: the window shows the faulty devices and the findings the
// analysis raises, keeps sorting and selection through an update, exports
// what the reports write, and hands the selected devices to the next run.
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include <map>
#include <set>

#include "analysis/analysis_report.h"
#include "filtering/frame_step.h"
#include "analysis/network_analysis.h"
#include "diag/message_box.h"
#include "tests/support/faulty_site.h"
#include "tests/ui/ui_test_support.h"
#include "ui/devices_window.h"
#include "ui/main_window.h"

using namespace talvik;
using namespace talvik::test;

namespace {

// The site's frames, the first `count` of them, through the per-frame step
// into an analysis, as a run feeds it.
AnalysisReport SiteReport(std::size_t count = SIZE_MAX) {
  const CaptureSettings settings;
  NetworkAnalysis analysis;
  FrameStep step(settings, nullptr);
  step.AddObserver(&analysis);
  const std::vector<SiteFrame> frames = FaultySite(/*faults=*/true);
  for (std::size_t i = 0; i < frames.size() && i < count; ++i) step.Step(frames[i].frame, frames[i].time_us);
  return analysis.Report();
}

// The instance shown in each row of the view, top to bottom.
std::vector<QString> ShownColumn(const DevicesWindow& window, int column) {
  std::vector<QString> cells;
  const QAbstractItemModel* model = window.device_view()->model();
  for (int row = 0; row < model->rowCount(); ++row) cells.push_back(model->index(row, column).data().toString());
  return cells;
}

int ShownRowOfInstance(const DevicesWindow& window, const QString& instance) {
  const std::vector<QString> instances = ShownColumn(window, DeviceTableModel::kInstance);
  for (std::size_t i = 0; i < instances.size(); ++i) {
    if (instances[i] == instance) return static_cast<int>(i);
  }
  return -1;
}

void SelectInstances(DevicesWindow& window, const QStringList& instances) {
  QTableView* view = window.device_view();
  view->clearSelection();
  for (const QString& instance : instances) {
    const int row = ShownRowOfInstance(window, instance);
    QVERIFY2(row >= 0, qPrintable(instance));
    view->selectionModel()->select(view->model()->index(row, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
}

}  // namespace

class DevicesWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<UiTestEnvironment> env_;
  std::unique_ptr<ScriptedMessageBoxes> boxes_;

 private slots:
  // The live runs capture on a loopback of this test's own (when the system
  // permits one), so no other program's traffic reaches them.
  void initTestCase() { EnterOwnNetworkNamespace(); }

  void init() {
    env_ = std::make_unique<UiTestEnvironment>();
    boxes_ = std::make_unique<ScriptedMessageBoxes>();
    SetApplicationTitle("talvik");
  }
  void cleanup() {
    boxes_.reset();
    env_.reset();
  }

  // File > Analyse Capture Files' work: the generated capture read in the
  // worker thread fills the window with what the analysis finds in it.
  void showsTheFaultyDevicesAndFindingsOfACaptureFile() {
    const std::filesystem::path file = env_->dir() / "site.pcap";
    WriteFaultySite(file, /*faults=*/true);
    DevicesWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy finished(&window, &DevicesWindow::analysisFinished);
    QVERIFY(window.AnalyseFiles({QString::fromStdString(file.string())}));
    QVERIFY(window.analysing());
    QVERIFY(!window.AnalyseFiles({QString::fromStdString(file.string())}));  // one at a time
    QVERIFY(!finished.isEmpty() || finished.wait(20000));
    QVERIFY(!window.analysing());
    QVERIFY(window.progress_bar()->isHidden());

    // The same as the analysis of the frames in this thread.
    const AnalysisReport expected = SiteReport();
    QCOMPARE(ReportJson(window.report()), ReportJson(expected));

    // The faulty devices, each with its figures.
    std::map<QString, int> row_of;
    const std::vector<QString> instances = ShownColumn(window, DeviceTableModel::kInstance);
    for (std::size_t i = 0; i < instances.size(); ++i) row_of[instances[i]] = static_cast<int>(i);
    for (const char* instance : {"100", "1001", "1002", "1003", "1004", "1005", "5010"}) {
      QVERIFY2(row_of.count(instance) == 1, instance);
    }
    const QAbstractItemModel* shown = window.device_view()->model();
    auto cell = [&](const char* instance, int column) { return shown->index(row_of[instance], column).data().toString(); };
    QCOMPARE(cell("1002", DeviceTableModel::kAddress), QString("192.168.1.21:47808"));
    QCOMPARE(cell("1002", DeviceTableModel::kUnanswered), QString("10"));
    QCOMPARE(cell("1003", DeviceTableModel::kMedian), QString("1920.0"));
    QCOMPARE(cell("1003", DeviceTableModel::kP95), QString("2340.0"));
    QCOMPARE(cell("1004", DeviceTableModel::kRetries), QString("6"));
    QCOMPARE(cell("1005", DeviceTableModel::kRejects), QString("4"));
    QCOMPARE(cell("1005", DeviceTableModel::kAborts), QString("2"));
    QCOMPARE(cell("1005", DeviceTableModel::kErrors), QString("6"));
    QCOMPARE(cell("5010", DeviceTableModel::kAddress), QString("net 5 mstp 10"));
    QVERIFY(!cell("1001", DeviceTableModel::kLastSeen).isEmpty());

    // The findings, worst first, with the devices named by instance and address.
    FindingsModel* findings = window.findings_model();
    QCOMPARE(findings->rowCount(), static_cast<int>(expected.findings.size()));
    QVERIFY(findings->rowCount() >= 10);
    std::set<QString> titles;
    for (int row = 0; row < findings->rowCount(); ++row) {
      titles.insert(findings->index(row, FindingsModel::kFinding).data().toString());
      if (row > 0) QVERIFY(findings->finding(row - 1).severity <= findings->finding(row).severity);
      QVERIFY(!findings->index(row, FindingsModel::kFinding).data(Qt::DecorationRole).isNull());
    }
    for (const char* title : {"Unanswered requests", "Slow responses", "Request retries", "Rejects", "Aborts",
                              "Errors", "Who-Is storm", "Duplicate device instance", "Duplicate network number",
                              "Low hop count", "BVLC NAK", "Duplicate BBMD"}) {
      QVERIFY2(titles.count(title) == 1, title);
    }
    const int unanswered = findings->RowOf(Check::kUnansweredRequests, findings->finding(0).stations);
    QVERIFY(unanswered >= 0);
    bool named = false;
    for (int row = 0; row < findings->rowCount(); ++row) {
      if (findings->finding(row).check != Check::kUnansweredRequests) continue;
      QCOMPARE(findings->index(row, FindingsModel::kDevices).data().toString(), QString("1002 at 192.168.1.21:47808"));
      QCOMPARE(findings->index(row, FindingsModel::kCount).data().toString(), QString("10"));
      named = true;
    }
    QVERIFY(named);
    QVERIFY(window.summary_label()->text().contains(QString("%1 findings").arg(expected.findings.size())));
    // A finding selected: its sentence and what to do below the list.
    window.findings_view()->selectionModel()->select(findings->index(0, 0),
                                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QVERIFY(window.details_label()->text().contains(QString::fromStdString(expected.findings[0].advice).toHtmlEscaped()));
  }

  // During a run the window follows the drain tick: an update keeps the
  // column sorted on, its order, the selection and the scroll position.
  void sortingSelectionAndScrollSurviveAnUpdate() {
    const std::vector<SiteFrame> frames = FaultySite(true);
    DevicesWindow window;
    // Short enough that the table scrolls.
    window.device_view()->setFixedHeight(120);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.ShowReport(SiteReport(frames.size() / 3), "Capture on lo, running");

    // Sorted by Unanswered, most first, as a click on the header does.
    QHeaderView* header = window.device_view()->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(DeviceTableModel::kUnanswered) + 5, header->height() / 2));
    if (header->sortIndicatorOrder() != Qt::DescendingOrder) {
      QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                        QPoint(header->sectionViewportPosition(DeviceTableModel::kUnanswered) + 5, header->height() / 2));
    }
    QCOMPARE(header->sortIndicatorSection(), int(DeviceTableModel::kUnanswered));
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    SelectInstances(window, {"1003", "1005"});
    QScrollBar* scroll = window.device_view()->verticalScrollBar();
    QVERIFY(QTest::qWaitFor([&] { return scroll->maximum() > 0; }, 2000));
    scroll->setValue(scroll->maximum());
    const int scrolled = scroll->value();

    window.ShowReport(SiteReport(), "Capture on lo, running");
    QTest::qWait(20);  // the view lays itself out again, as after a tick
    QCOMPARE(header->sortIndicatorSection(), int(DeviceTableModel::kUnanswered));
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    const std::vector<QString> unanswered = ShownColumn(window, DeviceTableModel::kUnanswered);
    for (std::size_t i = 1; i < unanswered.size(); ++i) QVERIFY(unanswered[i - 1].toULongLong() >= unanswered[i].toULongLong());
    QCOMPARE(unanswered.front(), QString("10"));  // device 1002 rose to the top
    QCOMPARE(window.SelectedDeviceList(), QString("1003,1005"));
    QCOMPARE(scroll->value(), scrolled);
  }

  // Export writes what the reports write: the device table as CSV, the
  // whole report as the report JSON.
  void exportWritesWhatTheReportWrites() {
    DevicesWindow window;
    const AnalysisReport report = SiteReport();
    window.ShowReport(report, "Capture files site.pcap");
    QVERIFY(window.export_button()->isEnabled());
    QString error;
    const std::filesystem::path json = env_->dir() / "report.json";
    const std::filesystem::path csv = env_->dir() / "devices.csv";
    QVERIFY(window.ExportTo(QString::fromStdString(json.string()), error));
    QVERIFY(window.ExportTo(QString::fromStdString(csv.string()), error));
    QCOMPARE(ReadFileBytes(json), ReportJson(report));
    const std::string table = ReadFileBytes(csv);
    QCOMPARE(table, DeviceTableCsv(report));
    // One line per row of the window's table, under the header.
    QCOMPARE(static_cast<int>(std::count(table.begin(), table.end(), '\n')), window.device_model()->rowCount() + 1);
    QVERIFY(table.find("\r\n1002,192.168.1.21:47808,192.168.1.21,47808,,c0a80115bac0,260,30,20,10,") !=
            std::string::npos);
    // A folder that is not there: the system's words.
    QVERIFY(!window.ExportTo(QString::fromStdString((env_->dir() / "missing" / "x.csv").string()), error));
    QVERIFY(!error.isEmpty());
  }

  // The menus, the window beside the main one, and "Capture only these
  // devices" setting the device filter of the next run.
  void viewMenuOpensTheWindowAndSelectedDevicesFilterTheNextRun() {
    CTalvikDlg main;
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    QMenuBar* bar = main.findChild<QMenuBar*>();
    QVERIFY(bar);
    QStringList menus;
    for (QAction* action : bar->actions()) menus << action->text();
    QCOMPARE(menus, QStringList({"File", "View", "Help"}));
    QCOMPARE(main.devices_action()->text(), QString("Devices and Findings..."));
    QCOMPARE(main.devices_action()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_D));
    QCOMPARE(main.analyse_files_action()->text(), QString("Analyse Capture Files..."));

    main.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&main));
    QTest::keyClick(&main, Qt::Key_D, Qt::ControlModifier);
    DevicesWindow* window = main.devices_window();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(window->isWindow());
    QVERIFY(!window->isModal());
    // Wholly on the main window's screen (test_window_placement has where).
    QVERIFY(main.screen()->availableGeometry().contains(window->frameGeometry()));

    window->ShowReport(SiteReport(), "Capture files site.pcap");
    QVERIFY(!window->capture_only_button()->isEnabled());
    SelectInstances(*window, {"1004", "1002", "1003"});
    QVERIFY(window->capture_only_button()->isEnabled());
    QTest::mouseClick(window->capture_only_button(), Qt::LeftButton);
    QCOMPARE(GlobalCaptureSettings().enable_filter_bacnet_device, 1);
    QCOMPARE(GlobalCaptureSettings().filter_bacnet_device_list, std::string("1002-1004"));
  }

  // A live run on the loopback adapter (where this machine lets the test
  // capture): the window follows the drain tick, keeps the last figures
  // after Stop, and the saved-count box names the findings.
  void liveRunFindingsReachTheWindowAndTheStopSummary() {
    CTalvikDlg main;
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    if (!QTest::qWaitFor([&] { return main.adapter_list()->topLevelItemCount() > 0; }, 5000)) QSKIP("no adapters");
    QTreeWidgetItem* lo = nullptr;
    for (int i = 0; i < main.adapter_list()->topLevelItemCount(); ++i) {
      if (main.adapter_list()->topLevelItem(i)->text(3) == "lo") lo = main.adapter_list()->topLevelItem(i);
    }
    if (lo == nullptr) QSKIP("no loopback adapter");
    main.adapter_list()->setCurrentItem(lo);
    lo->setSelected(true);
    main.OnDevicesAndFindings();
    DevicesWindow* window = main.devices_window();
    main.OnStartStop();
    if (!main.run().monitoring()) QSKIP("the loopback adapter cannot be opened for capture here (needs cap_net_raw)");
    // Twelve Who-Is without a range within a minute: a Who-Is storm.
    LoopbackSender sender;
    QVERIFY(sender.SendWhoIs(12));
    QVERIFY(QTest::qWaitFor([&] { return window->findings_model()->rowCount() == 1; }, 5000));
    QCOMPARE(window->findings_model()->finding(0).check, Check::kGlobalWhoIs);
    QVERIFY(window->summary_label()->text().contains("running"));
    main.OnStartStop();
    QVERIFY(!main.run().monitoring());
    QCOMPARE(window->findings_model()->rowCount(), 1);
    QVERIFY(window->summary_label()->text().contains("stopped"));
    QCOMPARE(boxes_->texts().size(), 1);
    QVERIFY2(boxes_->texts().front().endsWith("\n1 finding (View > Devices and Findings)"),
             qPrintable(boxes_->texts().front()));
  }
};

QTEST_MAIN(DevicesWindowTest)
#include "test_devices_window.moc"
