#include "app/talvik_app.h"

#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

#include "diag/message_box.h"
#include "ui/main_window.h"
#include "ui/maker_features.h"
#include "ui/qt_message_box.h"
#include "web/web_request_slot.h"

namespace talvik {

CTalvikApp::CTalvikApp(int& argc, char** argv) : QApplication(argc, argv) {
  // Every message box is captioned with the program's file name.
  SetApplicationTitle(QFileInfo(applicationFilePath()).completeBaseName().toStdString());
  setWindowIcon(QIcon(QStringLiteral(":/window/talvik.png")));
  InstallQtMessageBoxPresenter();
  InstallDesktopUrlOpener();
}

int CTalvikApp::InitInstance() {
  {
    CTalvikDlg window;
    window.exec();
  }  // the window has closed its capture file and adapter here
  // A web request that outlived its wait may still run on its worker thread;
  // the process's libraries are not torn down under it.
  if (TheWebRequestSlot().busy.load(std::memory_order_acquire)) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace talvik
