// The main window driven through its real widgets: start-up with and without
// settings.ini, a monitoring run on the loopback adapter from the buttons,
// the ways of leaving, Browse and the filter editor's button.
#include <arpa/inet.h>
#include <fcntl.h>
#include <pcap/dlt.h>
#include <unistd.h>

#include <fstream>

#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>

#include "diag/logs.h"
#include "diag/message_box.h"
#include "ui/about_dialog.h"
#include "web/url_opener.h"
#include "web/web_request_slot.h"
#include "web/web_service_client.h"
#include "tests/support/mstp_ring_simulator.h"
#include "tests/ui/ui_test_support.h"
#include "ui/filter_editor.h"
#include "ui/main_window.h"
#include "ui/save_file_dialog.h"

using namespace talvik;
using namespace talvik::test;

namespace {

std::unique_ptr<CTalvikDlg> OpenWindow(DiscoverySources sources = SystemDiscoverySources()) {
  auto window = std::make_unique<CTalvikDlg>(nullptr, std::move(sources));
  window->show();
  if (!QTest::qWaitForWindowExposed(window.get())) qWarning("main window not exposed");
  return window;
}

// Waits for the first tick of the discovery timer to fill the list.
bool WaitForAdapters(CTalvikDlg& window) {
  // Returns true only once the one-shot discovery timer has stopped and at least one row is
  // listed, polling for up to 5000 ms. When enumeration fails the list stays empty, so this times
  // out and returns false; failedEnumerationIsReported therefore waits on the timer alone.
  return QTest::qWaitFor([&] { return !window.discovery_timer().isActive() && window.adapter_list()->topLevelItemCount() > 0; },
                         5000);
}

// Matches on hidden column 3, which holds the adapter's name as the core knows it, while column 2
// holds the caption the user sees ("All adapters", "eth6 (down)"). Returns the first match from
// the top, or nullptr when the name is not listed.
QTreeWidgetItem* AdapterItem(CTalvikDlg& window, const QString& name) {
  for (int i = 0; i < window.adapter_list()->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = window.adapter_list()->topLevelItem(i);
    if (item->text(3) == name) return item;
  }
  return nullptr;
}

// Scrolls first because visualItemRect gives no usable point for a row outside the viewport. The
// click lands on the viewport at the row's centre, so selection goes through the same signals as a
// user's click.
void ClickAdapter(CTalvikDlg& window, QTreeWidgetItem* item) {
  QTreeWidget* list = window.adapter_list();
  list->scrollToItem(item);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
}

// The list widget catches up with the core's list when events are handled.
QStringList Lines(QListWidget* list) {
  QCoreApplication::processEvents();
  QStringList lines;
  // Texts are collected from row 0 down; in these tests row 0 holds the newest message.
  for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
  return lines;
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
  // Binary mode keeps the "\r\n" line ends byte for byte. The temporary stream is flushed and
  // closed at the end of the statement, before any window reads the file.
  std::ofstream(path, std::ios::binary) << text;
}

// Sources with the named adapters in this enumeration order, each with an
// address of its own; `down` are neither up nor running; `serial_ports` in
// place of the system's.
DiscoverySources FakeSources(const QStringList& names, const QStringList& down,
                             std::vector<std::string> serial_ports = {}) {
  // Adapters are built in the order of `names`; the list later shows them reversed.
  std::vector<EnumeratedAdapter> adapters;
  for (int i = 0; i < names.size(); ++i) {
    EnumeratedAdapter adapter{names[i].toStdString(), "", {}, false};
    adapter.ipv4_addresses.push_back(htonl(0x0A000001u + static_cast<std::uint32_t>(i)));
    // Names in `down` get both flags cleared; all others get both set.
    adapter.up = adapter.running = !down.contains(names[i]);
    adapters.push_back(adapter);
  }
  // Starting from the system sources keeps every other member real; only enumeration and the
  // serial port list are replaced.
  DiscoverySources sources = SystemDiscoverySources();
  // Both lambdas capture their vectors by value, so they stay valid after this function returns.
  // Every call reports success with empty error text and the same list.
  sources.enumerate_adapters = [adapters] { return AdapterEnumeration{true, "", adapters}; };
  sources.list_serial_ports = [serial_ports] { return serial_ports; };
  return sources;
}

// A pseudo-terminal pair standing in for an RS-485 adapter: the test writes
// into the master, the window captures from the other end by its path
// (libserialport does not list pseudo-terminals, so the test names it).
class PseudoTerminal {
 public:
  PseudoTerminal() {
    // If any of the three steps fails, path_ stays empty, which startOnASerialPortCapturesMstp
    // checks before using it.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    // The name from ptsname is copied into path_ straight away, so later calls cannot change it.
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) path_ = ptsname(master_);
  }
  ~PseudoTerminal() {
    // Only the master descriptor is owned here; closing it ends the pair.
    if (master_ >= 0) close(master_);
  }
  // Copying is deleted so the descriptor is closed exactly once.
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  int master() const { return master_; }
  const std::string& path() const { return path_; }

 private:
  int master_ = -1;
  std::string path_;
};

// True only when all four run-time-locked controls match `enabled`. Exit and Start/Stop are left
// out because they stay usable during a run.
bool RunControlsEnabled(CTalvikDlg& window, bool enabled) {
  return window.browse_button()->isEnabled() == enabled && window.output_path_box()->isEnabled() == enabled &&
         window.create_filter_button()->isEnabled() == enabled && window.adapter_list()->isEnabled() == enabled;
}

}  // namespace

// QtTest runs each private slot as a test function, calling init before it and cleanup after it.
// Functions with a `_data` twin run once per row.
class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  // Recreated for every test function. Its dir() is where settings.ini, log.pcap and Debuglog.txt
  // are looked for.
  std::unique_ptr<UiTestEnvironment> env_;
  // Records message boxes instead of showing them; texts() and boxes() list them in the order they
  // were raised.
  std::unique_ptr<ScriptedMessageBoxes> boxes_;

  std::filesystem::path SettingsFile() const { return env_->dir() / "settings.ini"; }

  // Selects "lo" and starts a run from the buttons; false (with the reason)
  // when this machine does not let the test capture.
  bool StartRunOnLoopback(CTalvikDlg& window, QString* why_not) {
    // Each early return fills `why_not`, so the caller can QSKIP with a reason instead of failing.
    if (!WaitForAdapters(window)) {
      *why_not = "no adapters listed";
      return false;
    }
    QTreeWidgetItem* lo = AdapterItem(window, "lo");
    if (!lo) {
      *why_not = "no loopback adapter";
      return false;
    }
    ClickAdapter(window, lo);
    // Checks the core's global settings rather than the list selection, because Start opens
    // whatever DeviceName holds.
    if (GlobalCaptureSettings().DeviceName != "lo") {
      *why_not = "clicking the adapter did not select it";
      return false;
    }
    QTest::mouseClick(window.start_stop_button(), Qt::LeftButton);
    // monitoring() stays false when the capture could not be opened.
    if (!window.run().monitoring()) {
      *why_not = "the loopback adapter cannot be opened for capture here (needs root or cap_net_raw)";
      return false;
    }
    return true;
  }

 private slots:
  // The live runs capture on a loopback of this test's own (when the system
  // permits one), so no other program's traffic reaches them.
  void initTestCase() { EnterOwnNetworkNamespace(); }

  // The title set here is the caption checked in startWithoutAdapterIsRefused. The frame counter
  // is reset so one test's frames do not carry into the next.
  void init() {
    env_ = std::make_unique<UiTestEnvironment>();
    boxes_ = std::make_unique<ScriptedMessageBoxes>();
    SetApplicationTitle("talvik");
    ResetFramesSinceFlushForTesting();
  }
  void cleanup() {
    // Teardown runs in reverse of init: the default file chooser is restored, then the boxes and
    // the environment are destroyed.
    SetSaveFileChooser({});
    boxes_.reset();
    env_.reset();
  }

  void layoutShowsTheControlsInOrder() {
    auto window = OpenWindow();
    QCOMPARE(window->windowTitle(), QString("Talvik"));
    QStringList groups;
    for (QGroupBox* group : window->findChildren<QGroupBox*>()) groups << group->title();
    // findChildren returns the group boxes in creation order, and the titles are compared exactly
    // as the window shows them.
    QCOMPARE(groups, QStringList({"Network Device:", "Ouput", "Log"}));
    QCOMPARE(window->browse_button()->text(), QString("Browse"));
    QCOMPARE(window->create_filter_button()->text(), QString("Create a Filter"));
    QCOMPARE(window->start_stop_button()->text(), QString("Start"));
    QCOMPARE(window->exit_button()->text(), QString("Exit"));
    // Being the default button, Exit takes Return unless another button has focus;
    // returnPressesTheFocusedButton covers that case.
    QVERIFY(window->exit_button()->isDefault());
    QCOMPARE(window->quit_action()->text(), QString("Quit"));
    QCOMPARE(window->about_action()->text(), QString("About"));
    QCOMPARE(window->check_updates_action()->text(), QString("Check for updates"));
    // The compiled-in resources reach the program through the static library.
    QVERIFY(QFile::exists(":/window/talvik.png"));
    QVERIFY(!window->windowIcon().isNull());

    // Top to bottom: banner, adapters, output path, messages, buttons.
    auto top = [&](QWidget* w) { return w->mapTo(window.get(), QPoint(0, 0)).y(); };
    QVERIFY(top(window->banner()) < top(window->adapter_list()));
    QVERIFY(top(window->adapter_list()) < top(window->output_path_box()));
    // The output box and Browse share a row, as Create a Filter and Exit do at the bottom.
    QCOMPARE(top(window->output_path_box()), top(window->browse_button()));
    QVERIFY(top(window->output_path_box()) < top(window->message_list()));
    QVERIFY(top(window->message_list()) < top(window->start_stop_button()));
    QCOMPARE(top(window->create_filter_button()), top(window->exit_button()));
    // Same width for banner, adapter list and message list, as laid out.
    QCOMPARE(window->banner()->width(), window->adapter_list()->width());
    QCOMPARE(window->message_list()->width(), window->adapter_list()->width());
  }

  void startupWithoutSettingsFile() {
    QVERIFY(!std::filesystem::exists(SettingsFile()));
    auto window = OpenWindow();
    // The unreadable-file values.
    const CaptureSettings& s = GlobalCaptureSettings();
    QCOMPARE(s.enable_filter_apdu_type, 1);
    QCOMPARE(s.enable_filter_apdu_object_type, 1);
    QCOMPARE(s.filter_apdu_object_instance, 3001);
    QCOMPARE(s.DeviceName, std::string());
    QCOMPARE(window->output_path_box()->text(), QString("log.pcap"));

    QTreeWidget* list = window->adapter_list();
    QCOMPARE(list->columnCount(), 4);
    QCOMPARE(list->headerItem()->text(0), QString("ID"));
    QCOMPARE(list->headerItem()->text(1), QString("IP Address"));
    QCOMPARE(list->headerItem()->text(2), QString("Name"));
    QCOMPARE(list->headerItem()->text(3), QString("Description"));
    // The hidden column carries the adapter name that AdapterItem and the rows comparison below
    // read.
    QVERIFY(list->isColumnHidden(3));
    QCOMPARE(list->columnWidth(0), 25);
    QCOMPARE(list->columnWidth(1), 103);
    QCOMPARE(list->columnWidth(2), 500);
    QVERIFY(window->banner_timer().isActive());
    QCOMPARE(window->banner_timer().interval(), CTalvikDlg::kBannerPeriodMs);

    QVERIFY(WaitForAdapters(*window));
    // Discovery runs once: after the first fill the timer does not restart.
    QVERIFY(!window->discovery_timer().isActive());
    // The list mirrors the core's rows, in their order.
    const auto& rows = window->adapters().rows();
    QCOMPARE(list->topLevelItemCount(), static_cast<int>(rows.size()));
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      QCOMPARE(list->topLevelItem(i)->text(3), QString::fromStdString(rows[static_cast<std::size_t>(i)].name));
    }
    QTreeWidgetItem* lo = AdapterItem(*window, "lo");
    QVERIFY(lo);
    QCOMPARE(lo->text(1), QString("127.0.0.1"));
    // With no remembered name, no row is selected.
    QVERIFY(list->selectedItems().isEmpty());
    QVERIFY(boxes_->texts().isEmpty());
  }

  void startupWithSettingsFileSelectsRememberedAdapter() {
    // The remembered name is "LO" while the list holds "lo", so the selection below shows that
    // names are matched without regard to case.
    WriteText(SettingsFile(),
              "[Talvik]\r\nDeviceName=LO\r\nenable_filter_apdu_type=0\r\nfilter_apdu_object_instance=77\r\n");
    auto window = OpenWindow();
    QCOMPARE(GlobalCaptureSettings().filter_apdu_object_instance, 77);
    QCOMPARE(GlobalCaptureSettings().enable_filter_apdu_type, 0);
    QCOMPARE(GlobalCaptureSettings().enable_filter_apdu_object_type, 0);  // initial value, key missing
    QVERIFY(WaitForAdapters(*window));
    const QList<QTreeWidgetItem*> selected = window->adapter_list()->selectedItems();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.front()->text(3), QString("lo"));
    // The core's selected row equals the widget's row index, so the two lists line up row for row.
    QCOMPARE(window->adapters().selected_row(), window->adapter_list()->indexOfTopLevelItem(selected.front()));
    QVERIFY(boxes_->texts().isEmpty());
  }

  // A machine's worth of adapters, more than the list shows at once.
  void adapterListShowsTheUsableAdapters_data() {
    QTest::addColumn<QString>("remembered");
    QTest::addColumn<int>("selectedRow");  // -1: nothing selected
    // eth0 is enumerated first, so after the reversal it sits at row 9, out of view at the list's
    // initial scroll.
    QTest::newRow("first enumerated adapter, below the fold") << "eth0" << 9;
    // "any" is placed after the real adapters, at row 10.
    QTest::newRow("all adapters") << "any" << 10;
    // eth9 is not among the fake adapters.
    QTest::newRow("absent") << "eth9" << -1;
  }

  void adapterListShowsTheUsableAdapters() {
    QFETCH(QString, remembered);
    QFETCH(int, selectedRow);
    WriteText(SettingsFile(), "[Talvik]\r\nDeviceName=" + remembered.toStdString() + "\r\n");
    // Seventeen names go in and eleven come out. bluetooth-monitor, nflog, nfqueue, both dbus
    // entries and usbmon0 are dropped, while the down adapters stay, marked "(down)".
    auto window = OpenWindow(FakeSources({"eth0", "any", "lo", "ifb0", "bluetooth-monitor", "nflog", "nfqueue",
                                          "dbus-system", "dbus-session", "usbmon0", "eth1", "eth2", "eth3", "eth4",
                                          "eth5", "eth6", "eth7"},
                                         {"ifb0", "eth6"}));
    QVERIFY(WaitForAdapters(*window));
    QTreeWidget* list = window->adapter_list();
    QStringList names, captions;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      names << list->topLevelItem(i)->text(3);
      captions << list->topLevelItem(i)->text(2);
    }
    // The last enumerated on top, as always; "any" below the real adapters.
    QCOMPARE(names, QStringList({"eth7", "eth6", "eth5", "eth4", "eth3", "eth2", "eth1", "ifb0", "lo", "eth0",
                                 "any"}));
    QCOMPARE(captions, QStringList({"eth7", "eth6 (down)", "eth5", "eth4", "eth3", "eth2", "eth1", "ifb0 (down)",
                                    "lo", "eth0", "All adapters"}));
    // The ID column is the zero-based enumeration position: eth7 is the seventeenth name, so it
    // gets 16, and "any" (the second name) gets 1.
    QCOMPARE(list->topLevelItem(0)->text(0), QString("16"));
    QCOMPARE(list->topLevelItem(10)->text(0), QString("1"));  // its own enumeration id

    QCOMPARE(window->adapters().selected_row(), selectedRow);
    if (selectedRow < 0) {
      QVERIFY(list->selectedItems().isEmpty());
      // Focus alone must not put the first row forward.
      window->activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(window.get()));
      // Moving focus to the output box and tabbing back gives the list a genuine focus-in, which
      // must not make any row current.
      window->output_path_box()->setFocus(Qt::TabFocusReason);
      list->setFocus(Qt::TabFocusReason);
      QVERIFY(list->hasFocus());
      QVERIFY(list->currentItem() == nullptr);
      // The remembered name stays in the settings even though no row matches it.
      QCOMPARE(GlobalCaptureSettings().DeviceName, remembered.toStdString());
      // Start still opens the remembered name, and its refusal asks for another adapter.
      QTest::mouseClick(window->start_stop_button(), Qt::LeftButton);
      QCOMPARE(boxes_->texts().size(), 1);
      QVERIFY2(boxes_->texts().front().startsWith(
                   "Error. The network device eth9 does not exist.\nPlease select a different network card."),
               qPrintable(boxes_->texts().front()));
      return;
    }
    QTreeWidgetItem* item = list->topLevelItem(selectedRow);
    QCOMPARE(list->selectedItems(), QList<QTreeWidgetItem*>({item}));
    // The remembered row was scrolled into view, and row 0 was scrolled out of it.
    QVERIFY(list->viewport()->rect().contains(list->visualItemRect(item)));
    QVERIFY(!list->viewport()->rect().contains(list->visualItemRect(list->topLevelItem(0))));
    QVERIFY(boxes_->texts().isEmpty());
  }

  // A serial port is listed for MS/TP; the baud rate shows beside the list
  // only while one is selected, starts as settings.ini says (38400 for a
  // missing or unusable value) and goes back into it at Exit, last.
  void serialPortOffersTheBaudRate_data() {
    QTest::addColumn<QString>("savedBaud");  // empty: no key
    QTest::addColumn<int>("shownBaud");
    QTest::newRow("no key") << "" << 38400;
    QTest::newRow("saved") << "115200" << 115200;
    QTest::newRow("not an MS/TP rate") << "1234" << 38400;
  }

  void serialPortOffersTheBaudRate() {
    QFETCH(QString, savedBaud);
    QFETCH(int, shownBaud);
    const std::string port = "/dev/ttyUSB0";
    // The mstp_baud key is written only when the data row gives a value.
    WriteText(SettingsFile(), "[Talvik]\r\nDeviceName=" + port + "\r\n" +
                                  (savedBaud.isEmpty() ? "" : "mstp_baud=" + savedBaud.toStdString() + "\r\n"));
    // One network adapter and one serial port; the serial row is listed below eth0.
    auto window = OpenWindow(FakeSources({"eth0"}, {}, {port}));
    QVERIFY(WaitForAdapters(*window));
    QTreeWidget* list = window->adapter_list();
    QCOMPARE(list->topLevelItemCount(), 2);
    QTreeWidgetItem* serial = list->topLevelItem(1);
    QCOMPARE(serial->text(2), QString("Serial port /dev/ttyUSB0 (BACnet MS/TP)"));
    QCOMPARE(serial->text(3), QString::fromStdString(port));
    // The remembered port is selected at start-up, so the baud box is already shown.
    QCOMPARE(list->selectedItems(), QList<QTreeWidgetItem*>({serial}));

    QComboBox* baud = window->baud_box();
    QVERIFY(baud->isVisible());
    QCOMPARE(baud->currentText(), QString::number(shownBaud));
    QStringList rates;
    for (int i = 0; i < baud->count(); ++i) rates << baud->itemText(i);
    QCOMPARE(rates, QStringList({"9600", "19200", "38400", "57600", "76800", "115200"}));
    // Beside the list, which makes room for it.
    const auto left = [&](QWidget* w) { return w->mapTo(window.get(), QPoint(0, 0)).x(); };
    // The baud box sits to the right of the list, and the list shrinks below the banner's width to
    // make room.
    QVERIFY(left(list) + list->width() <= left(baud));
    QVERIFY(list->width() < window->banner()->width());

    // Selecting a network adapter hides the baud box and gives the list back its full width.
    ClickAdapter(*window, list->topLevelItem(0));
    QCOMPARE(GlobalCaptureSettings().DeviceName, std::string("eth0"));
    QVERIFY(!baud->isVisible());
    QCOMPARE(list->width(), window->banner()->width());
    ClickAdapter(*window, list->topLevelItem(1));
    QVERIFY(baud->isVisible());

    // Changing the combo box updates the global settings at once; Exit then writes the value out.
    baud->setCurrentIndex(baud->findText("19200"));
    QCOMPARE(GlobalCaptureSettings().mstp_baud, 19200);
    QTest::mouseClick(window->exit_button(), Qt::LeftButton);
    const std::string saved = ReadFileBytes(SettingsFile());
    // mstp_baud must be the last key, followed by the blank line that ends the file.
    QVERIFY2(saved.ends_with("filter_apdu_type_mstp_control=1\r\nmstp_baud=19200\r\n\r\n"), saved.c_str());
    QVERIFY(boxes_->texts().isEmpty());
  }

  // Start on a serial port captures MS/TP through the core's run: the
  // ring's frames land in the output file as link type 165 records.
  void startOnASerialPortCapturesMstp() {
    PseudoTerminal pty;
    // A QVERIFY, not a skip: the test fails outright if no pseudo-terminal can be opened.
    QVERIFY(!pty.path().empty());
    auto window = OpenWindow(FakeSources({"eth0"}, {}, {pty.path()}));
    QVERIFY(WaitForAdapters(*window));
    ClickAdapter(*window, window->adapter_list()->topLevelItem(1));
    QCOMPARE(GlobalCaptureSettings().DeviceName, pty.path());
    // The rate matches the simulated ring's `options.baud` below.
    window->baud_box()->setCurrentIndex(window->baud_box()->findText("19200"));
    QTest::mouseClick(window->start_stop_button(), Qt::LeftButton);
    // On failure, the recorded message boxes are shown as the reason.
    QVERIFY2(window->run().monitoring(), qPrintable(boxes_->texts().join('\n')));
    // The baud box is locked for the length of the run and unlocked by Stop.
    QVERIFY(!window->baud_box()->isEnabled());

    test::MstpRingOptions options;
    options.baud = 19200;
    const test::MstpRingStream stream = test::SimulateMstpRing(options);
    QVERIFY(test::PlayMstpStream(pty.master(), stream));
    // Waits up to 5 s until every frame the simulator produced has been saved.
    QVERIFY(QTest::qWaitFor([&] { return window->run().saved_packets() >= static_cast<int>(stream.frames.size()); }, 5000));
    QTest::mouseClick(window->start_stop_button(), Qt::LeftButton);
    QVERIFY(!window->run().monitoring());
    QVERIFY(window->baud_box()->isEnabled());

    const CaptureFile file = ReadCaptureFile(env_->dir() / "log.pcap");
    QCOMPARE(file.link_type, DLT_BACNET_MS_TP);
    std::vector<Bytes> frames;
    for (const CapturedFrame& frame : file.frames) frames.push_back(frame.data);
    // The frames must match byte for byte and in the same order.
    QVERIFY(frames == stream.frames);
  }

  void failedEnumerationIsReported() {
    DiscoverySources sources = SystemDiscoverySources();
    sources.enumerate_adapters = [] { return AdapterEnumeration{false, "no permission", {}}; };
    auto window = OpenWindow(sources);
    // WaitForAdapters would time out on the empty list, so only the timer is awaited.
    QTRY_VERIFY(!window->discovery_timer().isActive());
    QCOMPARE(window->adapter_list()->topLevelItemCount(), 0);
    // The exact text is compared; the enumeration's own error text ("no permission") does not
    // appear in it.
    QCOMPARE(boxes_->texts(),
             QStringList({"Error. Can not find any devices, Are you sure that Winpap is installed ?"}));
  }

  void selectingAnAdapterRemembersIt() {
    auto window = OpenWindow();
    QVERIFY(WaitForAdapters(*window));
    QTreeWidgetItem* lo = AdapterItem(*window, "lo");
    QVERIFY(lo);
    ClickAdapter(*window, lo);
    QCOMPARE(GlobalCaptureSettings().DeviceName, std::string("lo"));
    QVERIFY(boxes_->texts().isEmpty());  // it has an address and is not wireless
  }

  void startWithoutAdapterIsRefused() {
    auto window = OpenWindow();
    QVERIFY(WaitForAdapters(*window));
    QTest::mouseClick(window->start_stop_button(), Qt::LeftButton);
    QCOMPARE(boxes_->texts(), QStringList({"Error. No network device selected"}));
    // The caption is the application title set in init.
    QCOMPARE(boxes_->boxes().front().caption, std::string("talvik"));
    QCOMPARE(window->start_stop_button()->text(), QString("Start"));
    QVERIFY(RunControlsEnabled(*window, true));
    QVERIFY(!window->drain_timer().isActive());
    // A refused start writes nothing to the message list.
    QCOMPARE(window->message_list()->count(), 0);
  }

  void fullRunOnLoopbackFromTheButtons() {
    auto window = OpenWindow();
    QVERIFY(WaitForAdapters(*window));
    // Text typed into the box is not the path in use.
    window->output_path_box()->setText("typed.pcap");
    BackgroundTraffic traffic;
    QString why_not;
    if (!StartRunOnLoopback(*window, &why_not)) QSKIP(qPrintable(why_not));

    QCOMPARE(window->start_stop_button()->text(), QString("Stop"));
    QVERIFY(RunControlsEnabled(*window, false));
    QVERIFY(window->exit_button()->isEnabled());
    QVERIFY(window->start_stop_button()->isEnabled());
    QVERIFY(window->drain_timer().isActive());
    // While monitoring, the drain timer fires every 500 ms.
    QCOMPARE(window->drain_timer().interval(), 500);
    // Messages are listed newest first, each with its sequence number.
    QCOMPARE(Lines(window->message_list()),
             QStringList({"  2. Monitoring network", "  1. Connecting to Network device  lo"}));
    // Starting puts the path in use back in the box, replacing the typed text.
    QCOMPARE(window->output_path_box()->text(), QString("log.pcap"));

    constexpr int kFrames = 5;
    LoopbackSender sender;
    QVERIFY(sender.SendWhoIs(kFrames));
    QVERIFY(QTest::qWaitFor([&] { return window->run().saved_packets() >= kFrames; }, 5000));
    QCoreApplication::processEvents();
    // The status line follows the engine's counts on the drain tick.
    const auto kept_shown = [&] {
      const QString status = window->run_status()->currentMessage();
      return status.contains(QStringLiteral("Kept: %1 ").arg(window->run().statistics().frames_kept)) &&
             status.contains(QStringLiteral("Output: %1 bytes").arg(window->run().output().current_bytes())) &&
             status.contains(QStringLiteral("Dropped by the kernel: 0"));
    };
    QVERIFY(QTest::qWaitFor(kept_shown, 2000));
    // Every message of the ticks so far is in Debuglog.txt once the tick ends.
    QVERIFY(!DebugLogBlockMode());
    const std::string logged = ReadFileBytes(env_->dir() / "Debuglog.txt");
    int saved_entries = 0;
    // Counts each occurrence of "Packet saved", searching again one character past the last hit.
    for (std::size_t at = logged.find("Packet saved"); at != std::string::npos;
         at = logged.find("Packet saved", at + 1)) {
      ++saved_entries;
    }
    QCOMPARE(saved_entries, window->run().saved_packets());
    // Anything over the 24-byte pcap file header means at least one record was written.
    QVERIFY(window->run().output().current_bytes() > 24);
    QVERIFY(window->message_list()->count() > 2);
    // The list never holds more than 11 lines, as messageListMirrorsTheCore also shows.
    QVERIFY(window->message_list()->count() <= 11);
    QVERIFY(window->message_list()->item(0)->text().contains("Packet saved"));

    QTest::mouseClick(window->start_stop_button(), Qt::LeftButton);
    // The count is read after Stop, so it includes frames drained while stopping.
    const int saved = window->run().saved_packets();
    QCOMPARE(window->start_stop_button()->text(), QString("Start"));
    QVERIFY(RunControlsEnabled(*window, true));
    QVERIFY(!window->drain_timer().isActive());
    QCoreApplication::processEvents();
    QVERIFY(window->message_list()->item(0)->text().endsWith(". Stoped monitoring"));
    QCOMPARE(boxes_->texts(), QStringList({QString("%1 Packets Saved\nFile: log.pcap").arg(saved)}));
    QCOMPARE(MessageBoxIcon(boxes_->boxes().front().type), kMbIconInformation);
    QVERIFY(window->run_status()->currentMessage().isEmpty());

    const CaptureFile file = ReadCaptureFile(env_->dir() / "log.pcap");
    // Link type 1 is Ethernet framing; the snapshot length of 1518 caps each record.
    QCOMPARE(file.link_type, 1);
    QCOMPARE(file.snapshot_length, 1518);
    QCOMPARE(static_cast<int>(file.frames.size()), saved);
    // Other programs may use the loopback adapter too: ours are told by port.
    QCOMPARE(CountFramesFromPort(file, sender.port()), kFrames);
    // The typed path never becomes the output, and Stop writes no settings.
    QVERIFY(!std::filesystem::exists(env_->dir() / "typed.pcap"));
    QVERIFY(!std::filesystem::exists(SettingsFile()));
  }

  void exitSavesSettings() {
    auto window = OpenWindow();
    QVERIFY(WaitForAdapters(*window));
    // The in-memory change must appear in the file written at Exit.
    GlobalCaptureSettings().filter_bacnetip_port = 47809;
    QTest::mouseClick(window->exit_button(), Qt::LeftButton);
    QVERIFY(!window->isVisible());
    QCOMPARE(window->result(), int(QDialog::Accepted));
    QVERIFY(std::filesystem::exists(SettingsFile()));
    const std::string saved = ReadFileBytes(SettingsFile());
    // An rfind from position 0 checks that the file starts with the section header.
    QVERIFY(saved.rfind("[Talvik]", 0) == 0);
    QVERIFY(saved.find("filter_bacnetip_port=47809") != std::string::npos);
  }

  void otherWaysOfLeaving_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("saves");
    QTest::newRow("File > Quit") << "quit" << true;
    QTest::newRow("Enter in the output box") << "enter" << true;
    QTest::newRow("close box") << "close" << false;
    QTest::newRow("Esc") << "escape" << false;
  }

  void otherWaysOfLeaving() {
    QFETCH(QString, how);
    QFETCH(bool, saves);
    auto window = OpenWindow();
    QVERIFY(WaitForAdapters(*window));
    // An absolute path is typed, so the comparison below does not depend on the working directory.
    window->output_path_box()->setText(QString::fromStdString((env_->dir() / "typed.pcap").string()));
    if (how == "quit") {
      window->quit_action()->trigger();
    } else if (how == "enter") {
      window->output_path_box()->setFocus();
      QTest::keyClick(window->output_path_box(), Qt::Key_Return);
    } else if (how == "close") {
      QVERIFY(window->close());
    } else {
      QTest::keyClick(window.get(), Qt::Key_Escape);
    }
    QVERIFY(!window->isVisible());
    // Quit and Enter accept the dialog and save settings; the close box and Esc reject it without
    // saving.
    QCOMPARE(window->result(), int(saves ? QDialog::Accepted : QDialog::Rejected));
    QCOMPARE(std::filesystem::exists(SettingsFile()), saves);
    // The OK action takes the typed path into output_path; Cancel does not.
    QCOMPARE(window->run().output_path() == (env_->dir() / "typed.pcap").string(), saves);
  }

  void leavingDuringRunClosesTheCapture_data() {
    QTest::addColumn<bool>("exit");
    QTest::newRow("Exit") << true;
    QTest::newRow("close box") << false;
  }

  void leavingDuringRunClosesTheCapture() {
    QFETCH(bool, exit);
    auto window = OpenWindow();
    BackgroundTraffic traffic;
    QString why_not;
    if (!StartRunOnLoopback(*window, &why_not)) QSKIP(qPrintable(why_not));
    constexpr int kFrames = 3;
    LoopbackSender sender;
    QVERIFY(sender.SendWhoIs(kFrames));
    // The frames are sent but not yet drained, so the closing path itself must get them into the
    // file.
    QTest::qWait(50);  // into the kernel's buffer; no drain tick yet
    if (exit) {
      QTest::mouseClick(window->exit_button(), Qt::LeftButton);
    } else {
      QVERIFY(window->close());
    }
    QVERIFY(!window->isVisible());
    // Leaving by either route stops monitoring.
    QVERIFY(!window->run().monitoring());
    // No "Packets Saved" box; what was captured is in the closed file.
    QVERIFY(boxes_->texts().isEmpty());
    // Only Exit writes settings.ini.
    QCOMPARE(std::filesystem::exists(SettingsFile()), exit);
    const CaptureFile file = ReadCaptureFile(env_->dir() / "log.pcap");
    QCOMPARE(file.link_type, 1);
    // All three frames reach the closed file even though no drain tick ran.
    QCOMPARE(CountFramesFromPort(file, sender.port()), kFrames);
  }

  void browse_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("taken");
    QTest::newRow("accepted") << "/tmp/talvik-browse/run one.pcap" << true;
    QTest::newRow("cancelled") << "" << false;
    // A path whose only separator is its first character is refused, as is a bare name below; both
    // leave the output at log.pcap.
    QTest::newRow("only separator first") << "/capture.pcap" << false;
    QTest::newRow("no folder") << "capture.pcap" << false;
  }

  void browse() {
    QFETCH(QString, chosen);
    QFETCH(bool, taken);
    auto window = OpenWindow();
    int calls = 0;
    // Replaces the file dialog; each call is counted, and the window must be passed as its parent.
    SetSaveFileChooser([&](QWidget* parent) {
      ++calls;
      Q_ASSERT(parent == window.get());
      return chosen;
    });
    // The box's text is never taken as the path; only the chooser's answer can change it.
    window->output_path_box()->setText("typed, not taken");
    QTest::mouseClick(window->browse_button(), Qt::LeftButton);
    QCOMPARE(calls, 1);
    // When the choice is refused or cancelled, the path in use stays at the default.
    const QString expected = taken ? chosen : QString("log.pcap");
    QCOMPARE(QString::fromStdString(window->run().output_path()), expected);
    QCOMPARE(window->output_path_box()->text(), expected);
  }

  // Return on a focused button presses that button, not Exit.
  void returnPressesTheFocusedButton() {
    auto window = OpenWindow();
    int calls = 0;
    SetSaveFileChooser([&](QWidget*) {
      ++calls;
      // Returning an empty string is taken as a cancel.
      return QString();
    });
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    window->browse_button()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window->browse_button(), Qt::Key_Return);
    QCOMPARE(calls, 1);
    // The window stays open, so Exit, the default button, was not pressed.
    QVERIFY(window->isVisible());
  }

  void messageListScrollsOnlyWhenFull() {
    auto window = OpenWindow();
    window->messages().AddMessage("one line");
    QCoreApplication::processEvents();
    QVERIFY(!window->message_list()->verticalScrollBar()->isVisible());
    for (int i = 0; i < 10; ++i) window->messages().AddMessage("more");
    QCoreApplication::processEvents();
    // QTRY is used because the scroll bar can appear only after a later layout pass.
    QTRY_VERIFY(window->message_list()->verticalScrollBar()->isVisible());
  }

  void createFilterRunsTheEditor_data() {
    QTest::addColumn<bool>("ok");
    QTest::newRow("OK") << true;
    QTest::newRow("Cancel") << false;
  }

  void createFilterRunsTheEditor() {
    QFETCH(bool, ok);
    auto window = OpenWindow();
    // A copy, so Cancel can be checked against the value the editor started from.
    const CaptureSettings before = GlobalCaptureSettings();
    bool seen = false;
    // The hook runs for each modal dialog that opens; dialogs that are not the filter sheet are
    // ignored.
    WhenModalOpens([&](QWidget* dialog) {
      auto* sheet = qobject_cast<TreePropertySheet*>(dialog);
      if (!sheet) return;
      seen = true;
      QCOMPARE(sheet->windowTitle(), QString("Filter"));
      QCOMPARE(sheet->parentWidget(), window.get());
      // The port field is found by its object name.
      auto* port = sheet->findChild<QLineEdit*>("filter_bacnetip_port");
      port->setText("1234");
      QTest::mouseClick(ok ? sheet->OkButton() : sheet->CancelButton(), Qt::LeftButton);
    });
    QTest::mouseClick(window->create_filter_button(), Qt::LeftButton);
    QVERIFY(seen);
    QCOMPARE(GlobalCaptureSettings().filter_bacnetip_port, ok ? 1234 : before.filter_bacnetip_port);
    // The editor changes the settings only in memory; no settings.ini is written.
    QVERIFY(!std::filesystem::exists(SettingsFile()));
  }

  void messageListMirrorsTheCore() {
    auto window = OpenWindow();
    window->run().set_output_path("in use.pcap");
    window->output_path_box()->setText("typed");
    // "%d" is kept literally in the text, so messages are not treated as format strings.
    for (int i = 1; i <= 12; ++i) window->messages().AddMessage("line %d " + std::to_string(i));
    QCoreApplication::processEvents();
    QCOMPARE(window->message_list()->count(), 11);
    QCOMPARE(window->message_list()->item(0)->text(), QString(" 12. line %d 12"));
    QCOMPARE(window->message_list()->item(10)->text(), QString("  2. line %d 2"));
    // After events are handled, the box shows the path in use, not the typed text.
    QCOMPARE(window->output_path_box()->text(), QString("in use.pcap"));
    window->messages().ClearMessages();
    QCoreApplication::processEvents();
    QCOMPARE(window->message_list()->count(), 0);
  }

  // The web-service wait holds the window's thread for seconds; frames that
  // arrive meanwhile are drained on the timer's period all the same.
  void captureKeepsDrainingWhileAWebRequestIsAwaited() {
    auto window = OpenWindow();
    BackgroundTraffic traffic;
    QString why_not;
    if (!StartRunOnLoopback(*window, &why_not)) QSKIP(qPrintable(why_not));
    constexpr int kFrames = 5;
    LoopbackSender sender;
    QVERIFY(sender.SendWhoIs(kFrames));
    // A request in flight that never answers: the wait runs its full time
    // without the event loop, so no timer tick can drain.
    WebRequestSlot& slot = TheWebRequestSlot();
    // The slot's status is saved and restored so nothing after this test sees it changed.
    const WebResult before = slot.status.load();
    slot.status.store(WebResult::Pending);
    const WebResult waited = CWebServiceClient::WaitForResult(1);
    slot.status.store(before);
    QCOMPARE(waited, WebResult::NoAnswer);
    // No events are processed between the wait and this check, so the frames must already have
    // been saved while the wait held the thread.
    QVERIFY(window->run().saved_packets() >= kFrames);
    // Stops the run so the window is not left capturing.
    QTest::mouseClick(window->start_stop_button(), Qt::LeftButton);
  }

  // The banner, its click and Help > About reach the maker features.
  void bannerAndAboutAreWiredIn() {
    std::vector<std::string> opened;
    // URLs are recorded instead of being opened.
    SetUrlOpener([&](const std::string& address) { opened.push_back(address); });
    auto window = OpenWindow();
    QVERIFY(!window->banner()->pixmap().isNull());
    QVERIFY(window->banner_timer().isActive());
    QCOMPARE(window->adapter_list()->viewport()->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(window->banner(), Qt::LeftButton);
    QCOMPARE(opened.size(), std::size_t{1});
    // Only the suffix is checked: the banner's address ends with the ref parameter that carries
    // the program's name and version.
    QVERIFY(QString::fromStdString(opened[0]).endsWith("?ref=Talvik(1.02aC)"));

    bool about_box = false;
    WhenModalOpens([&](QWidget* dialog) {
      about_box = qobject_cast<CAboutDlg*>(dialog) != nullptr;
      // The About box is rejected as soon as it opens, so trigger() returns.
      static_cast<QDialog*>(dialog)->reject();
    });
    window->about_action()->trigger();
    QVERIFY(about_box);
    // Restores the default opener for the tests that follow.
    SetUrlOpener({});
  }
};

// Creates the application object and runs every private slot of MainWindowTest.
QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
