// Talvik: records BACnet/IP traffic from a network adapter into a capture file.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <QtGlobal>

#include "app/talvik_app.h"
#include "app/window_options.h"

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

// --help and --version answer without a display; anything else is refused
// in one line. -1 when the window should open.
int AnswerOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const talvik::WindowOption* option = nullptr;
    for (const talvik::WindowOption& candidate : talvik::kWindowOptions) {
      if (argument == std::string("--") + candidate.long_name || argument == std::string("-") + candidate.short_name) {
        option = &candidate;
      }
    }
    if (option == nullptr) {
      // Qt's own options (-platform, -style, ...) stay Qt's.
      if (argument.rfind("--", 0) != 0) continue;
      std::fprintf(stderr, "talvik: unknown option '%s'. See talvik --help\n", argument.c_str());
      return 2;
    }
    if (option->short_name == 'V') {
      std::printf("talvik %s\n", TALVIK_VERSION);
      return 0;
    }
    std::printf("%s\n\n%s\n\n", talvik::kWindowUsage, talvik::kWindowSummary);
    for (const talvik::WindowOption& each : talvik::kWindowOptions) {
      std::printf("  -%c, --%-10s %s\n", each.short_name, each.long_name, each.help);
    }
    return 0;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int status = AnswerOptions(argc, argv); status >= 0) return status;
  previous_handler = qInstallMessageHandler(StartupMessageHandler);
  talvik::CTalvikApp app(argc, argv);
  starting_up = false;
  return app.InitInstance();
}
