// Takes the pictures of the main window, the filter editor, the About box and
// the Devices and Findings window for docs/ (under Xvfb, or offscreen):
//   xvfb-run ui_window_pictures <output folder>
// The window runs for real in a temporary folder: adapters discovered, "lo"
// selected and, where capture is permitted, a short run with a few frames;
// then a serial port (named here, so the picture is the same on every
// machine) selected with its baud rate beside the list.
#include <cstdio>
#include <filesystem>

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTreeView>
#include <QTest>
#include <QTreeWidget>

#include "diag/message_box.h"
#include "tests/ui/ui_test_support.h"
#include "tests/support/faulty_site.h"
#include "ui/about_dialog.h"
#include "ui/devices_window.h"
#include "ui/filter_editor.h"
#include "ui/main_window.h"

using namespace talvik;

namespace {

bool Save(QWidget& widget, const QString& path) {
  const bool ok = widget.grab().save(path);
  std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  SetApplicationTitle("talvik");
  SetMessageBoxPresenter([](int, const std::string&, const std::string&) { return kIdOk; });
  talvik::test::TempDir dir(true);

  DiscoverySources sources = SystemDiscoverySources();
  sources.list_serial_ports = [] { return std::vector<std::string>{"/dev/ttyUSB0"}; };
  CTalvikDlg window(nullptr, sources);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window) ||
      !QTest::qWaitFor([&] { return window.adapter_list()->topLevelItemCount() > 0; }, 5000)) {
    std::fprintf(stderr, "the window did not list any adapters\n");
    return 1;
  }
  for (int i = 0; i < window.adapter_list()->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = window.adapter_list()->topLevelItem(i);
    if (item->text(3) == "lo") {
      QTreeWidget* list = window.adapter_list();
      list->scrollToItem(item);
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    }
  }
  window.start_stop_button()->click();
  if (window.run().monitoring()) {
    talvik::test::LoopbackSender sender;
    sender.SendWhoIs(4);
    if (!QTest::qWaitFor([&] { return window.run().saved_packets() >= 4; }, 3000)) {
      std::fprintf(stderr, "note: the frames sent were not all captured\n");
    }
    window.start_stop_button()->click();
  }
  QTest::qWait(100);
  bool ok = Save(window, out + "/main-window.png");
  {
    QTreeWidget* list = window.adapter_list();
    QTreeWidgetItem* serial = list->topLevelItem(list->topLevelItemCount() - 1);
    list->scrollToItem(serial);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(serial).center());
    QTest::qWait(100);
    ok = Save(window, out + "/main-window-serial.png") && ok;
  }

  FilterEditor editor(GlobalCaptureSettings(), &window);
  editor.sheet().show();
  if (!QTest::qWaitForWindowExposed(&editor.sheet())) return 1;
  ok = Save(editor.sheet(), out + "/filter-editor.png") && ok;
  for (const auto& [page, name] : {std::pair{3, "message-type"}, std::pair{5, "unconfirmed-services"},
                                    std::pair{6, "services"}, std::pair{7, "object-types"}, std::pair{9, "devices"}}) {
    editor.sheet().Tree()->setCurrentItem(editor.sheet().PageItem(page));
    QTest::qWait(50);
    ok = Save(editor.sheet(), out + "/filter-editor-" + name + ".png") && ok;
  }
  editor.sheet().reject();
  {
    CAboutDlg about(&window);
    about.show();
    if (QTest::qWaitForWindowExposed(&about)) ok = Save(about, out + "/about-box.png") && ok;
  }
  {
    // The Devices and Findings window over the generated site with known
    // faults, read as File > Analyse Capture Files reads it; a finding
    // selected, at the default size and enlarged.
    const std::filesystem::path site = dir.path() / "site-with-faults.pcap";
    talvik::test::WriteFaultySite(site, /*faults=*/true);
    DevicesWindow* devices = window.devices_window();
    window.OnDevicesAndFindings();
    QSignalSpy finished(devices, &DevicesWindow::analysisFinished);
    devices->AnalyseFiles({QString::fromStdString(site.string())});
    // The analysis may end while the window is being exposed.
    if (!QTest::qWaitForWindowExposed(devices) || (finished.isEmpty() && !finished.wait(20000))) return 1;
    devices->findings_view()->selectionModel()->select(
        devices->findings_model()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    devices->device_view()->selectRow(2);
    QTest::qWait(100);
    ok = Save(*devices, out + "/devices-window.png") && ok;
    devices->resize(1400, 900);
    QTest::qWait(100);
    ok = Save(*devices, out + "/devices-window-large.png") && ok;
  }
  window.reject();
  return ok ? 0 : 1;
}
