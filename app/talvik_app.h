// The application object: creates the main window, runs it modally and ends
// the program when it closes.
#pragma once

#include <QApplication>

namespace talvik {

class CTalvikApp : public QApplication {
 public:
  CTalvikApp(int& argc, char** argv);

  // Start-up: runs the main window; returns the program's exit status.
  int InitInstance();
};

}  // namespace talvik
