// Talvik: records BACnet/IP traffic from a network adapter into a capture file.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <QtGlobal>

#include "app/talvik_app.h"

namespace {

// Until the application object stands, Qt's complaints about a missing
// display are held back: without a display the program says so in one line
// and ends, instead of aborting with a screenful of plugin diagnostics.
bool starting_up = true;
QtMessageHandler previous_handler = nullptr;

void StartupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (!starting_up) {
    if (previous_handler) previous_handler(type, context, message);
    return;
  }
  if (type == QtFatalMsg) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr,
                 "talvik: cannot open a window: no usable display (DISPLAY=%s); "
                 "run it on a desktop, or under xvfb-run\n",
                 display && *display ? display : "not set");
    std::fflush(stderr);
    _exit(1);
  }
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  // The platform plugin's own failure lines lead up to the fatal message.
  if (std::strncmp(context.category ? context.category : "", "qt.qpa", 6) == 0) return;
  if (previous_handler) previous_handler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  previous_handler = qInstallMessageHandler(StartupMessageHandler);
  talvik::CTalvikApp app(argc, argv);
  starting_up = false;
  return app.InitInstance();
}
