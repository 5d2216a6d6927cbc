// Where View > Devices and Findings opens, on a desk of two offscreen screens:
// 1600x1000 and, to its right, 1024x768. The window opens beside the main
// window and wholly on the main window's screen; at its default size the
// device table shows every column whole, "Last seen" included; it counts in
// the right number.
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "analysis/network_analysis.h"
#include "diag/message_box.h"
#include "filtering/frame_step.h"
#include "tests/ui/ui_test_support.h"
#include "ui/devices_window.h"
#include "ui/main_window.h"
#include "ui/window_placement.h"

using namespace talvik;
using namespace talvik::test;

namespace {

const QRect kWide(0, 0, 1600, 1000);
const QRect kSmall(1600, 0, 1024, 768);

// The recorded third-party traffic through the per-frame step into an
// analysis, as File > Analyse Capture Files reads it.
AnalysisReport RecordedReport() {
  const CaptureSettings settings;
  NetworkAnalysis analysis;
  FrameStep step(settings, nullptr);
  step.AddObserver(&analysis);
  for (const CapturedFrame& frame : ReadCaptureFile(RecordedCapture()).frames) {
    step.Step(frame.data, frame.ts_sec * 1'000'000 + frame.ts_usec);
  }
  return analysis.Report();
}

QScreen* ScreenAt(const QRect& area) {
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen->geometry() == area) return screen;
  }
  return nullptr;
}

}  // namespace

class WindowPlacementTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<UiTestEnvironment> env_;
  std::unique_ptr<ScriptedMessageBoxes> boxes_;

  // The main window where a window manager would put it, then the Devices
  // and Findings window opened from it.
  DevicesWindow* OpenBeside(CTalvikDlg& window, QScreen* screen, const QPoint& corner) {
    window.setScreen(screen);
    window.move(corner);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return nullptr;
    window.OnDevicesAndFindings();
    DevicesWindow* devices = window.devices_window();
    return QTest::qWaitForWindowExposed(devices) ? devices : nullptr;
  }

 private slots:
  void init() {
    env_ = std::make_unique<UiTestEnvironment>();
    boxes_ = std::make_unique<ScriptedMessageBoxes>();
    SetApplicationTitle("talvik");
  }
  void cleanup() {
    boxes_.reset();
    env_.reset();
  }

  void theDeskHasTwoScreens() {
    QVERIFY2(ScreenAt(kWide) != nullptr, "the offscreen platform did not take the screen layout");
    QVERIFY(ScreenAt(kSmall) != nullptr);
  }

  // The placement alone: right of the anchor when it fits, else left, else
  // moved in from the screen's edge; never past the screen, never larger.
  void placesBesideWithinTheScreen() {
    const QSize devices(1240, 640);
    struct Case {
      const char* name;
      QRect anchor;
      QSize size;
      QRect expected;
    };
    const Case cases[] = {
        {"room on the right", {0, 100, 300, 400}, devices, {308, 100, 1240, 640}},
        {"room on the left only", {1290, 100, 300, 400}, devices, {42, 100, 1240, 640}},
        {"no room: over the anchor, at the right edge", {462, 244, 676, 513}, devices, {360, 244, 1240, 640}},
        {"low anchor: lifted onto the screen", {0, 900, 300, 100}, devices, {308, 360, 1240, 640}},
        {"larger than the screen: shrunk to it", {0, 0, 300, 400}, {2000, 1200}, {0, 0, 1600, 1000}},
    };
    for (const Case& c : cases) {
      QCOMPARE(PlaceBeside(c.anchor, c.size, kWide), c.expected);
    }
    // On a screen that does not start at the origin.
    QCOMPARE(PlaceBeside({1700, 50, 676, 513}, devices, kSmall), QRect(1600, 50, 1024, 640));
  }

  // On the 1600-pixel screen, with the main window in the middle as a window
  // manager centres it: the window is wholly on that screen, its columns
  // at their content's width, "Last seen" whole.
  void opensWhollyOnTheScreenWithEveryColumnWhole() {
    CTalvikDlg window;
    QScreen* wide = ScreenAt(kWide);
    QVERIFY(wide != nullptr);
    const QPoint centred = kWide.center() - QPoint(window.width() / 2, window.height() / 2);
    DevicesWindow* devices = OpenBeside(window, wide, centred);
    QVERIFY(devices != nullptr);
    QVERIFY2(wide->availableGeometry().contains(devices->frameGeometry()),
             qPrintable(QString("%1,%2 %3x%4").arg(devices->frameGeometry().x()).arg(devices->frameGeometry().y())
                            .arg(devices->frameGeometry().width()).arg(devices->frameGeometry().height())));

    devices->ShowReport(RecordedReport(), "bacnet-peers.pcap");
    QTableView* table = devices->device_view();
    const QHeaderView* header = table->horizontalHeader();
    const QAbstractItemView* view = table;
    QTRY_COMPARE(table->horizontalScrollBar()->maximum(), 0);
    for (int column = 0; column < DeviceTableModel::kColumnCount; ++column) {
      const int content = std::max(view->sizeHintForColumn(column), header->sectionSizeHint(column));
      QVERIFY2(header->sectionSize(column) >= content,
               qPrintable(QString("column %1: %2 < %3").arg(column).arg(header->sectionSize(column)).arg(content)));
    }
    QVERIFY(wide->availableGeometry().contains(devices->frameGeometry()));

    // The recorded traffic has one error finding, and many of the others.
    const QString summary = devices->summary_label()->text();
    QVERIFY2(summary.contains("1 error, ") && summary.contains(" warnings, "), qPrintable(summary));
    QVERIFY2(summary.contains("19 devices, 21 findings"), qPrintable(summary));

    // A report of one device with one finding and one frame.
    AnalysisReport one;
    one.frames = 1;
    one.bacnet_frames = 1;
    StationReport station;
    station.device = DeviceInfo{1001, 260, 1476, 0};
    one.stations.push_back(station);
    Finding finding;
    finding.severity = Severity::kWarning;
    one.findings.push_back(finding);
    devices->Clear("one");
    devices->ShowReport(one, "one");
    QVERIFY2(devices->summary_label()->text().startsWith("one: 1 device, 1 finding (0 errors, 1 warning, 0 info); 1 frame,"),
             qPrintable(devices->summary_label()->text()));
  }

  // On the small screen the window opens there, shrunk to it.
  void opensOnTheScreenOfTheMainWindow() {
    CTalvikDlg window;
    QScreen* small = ScreenAt(kSmall);
    QVERIFY(small != nullptr);
    DevicesWindow* devices = OpenBeside(window, small, kSmall.topLeft() + QPoint(100, 80));
    QVERIFY(devices != nullptr);
    QVERIFY2(small->availableGeometry().contains(devices->frameGeometry()),
             qPrintable(QString("%1,%2 %3x%4").arg(devices->frameGeometry().x()).arg(devices->frameGeometry().y())
                            .arg(devices->frameGeometry().width()).arg(devices->frameGeometry().height())));
    QCOMPARE(devices->screen(), small);
  }
};

// The offscreen platform's screens come from a configuration file named
// before the application starts.
int main(int argc, char** argv) {
  const QString config = QDir::temp().filePath(QString("talvik-screens-%1.json").arg(QCoreApplication::applicationPid()));
  {
    std::ofstream file(config.toStdString());
    file << R"({"screens": [)"
         << R"({"name": "wide", "x": 0, "y": 0, "width": 1600, "height": 1000, "logicalDpi": 96},)"
         << R"({"name": "small", "x": 1600, "y": 0, "width": 1024, "height": 768, "logicalDpi": 96}]})";
  }
  qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
  int status = 0;
  {
    QApplication app(argc, argv);
    WindowPlacementTest test;
    status = QTest::qExec(&test, argc, argv);
  }
  std::remove(config.toStdString().c_str());
  return status;
}

#include "test_window_placement.moc"
