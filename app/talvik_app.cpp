#include "app/talvik_app.h"

#include <QFileInfo>

#include "diag/message_box.h"
#include "ui/main_window.h"
#include "ui/maker_features.h"
#include "ui/qt_message_box.h"

namespace talvik {

CTalvikApp::CTalvikApp(int& argc, char** argv) : QApplication(argc, argv) {
  // Every message box is captioned with the program's file name.
  SetApplicationTitle(QFileInfo(applicationFilePath()).completeBaseName().toStdString());
  setWindowIcon(QIcon(QStringLiteral(":/window/talvik.png")));
  InstallQtMessageBoxPresenter();
  InstallDesktopUrlOpener();
}

int CTalvikApp::InitInstance() {
  CTalvikDlg window;
  window.exec();
  return 0;
}

}  // namespace talvik
