#include "diag/message_box.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace talvik {
namespace {

std::mutex presenter_mutex;
MessageBoxPresenter& Presenter() {
  static MessageBoxPresenter presenter;
  return presenter;
}
std::string& Title() {
  static std::string title = "talvik";
  return title;
}

int DefaultPresenter(int type, const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  switch (type & kMbButtonMask) {
    case kMbYesNo:
    case kMbYesNoCancel:
      return kIdNo;  // nobody to ask: the cautious answer
    default:
      return kIdOk;
  }
}

}  // namespace

int MessageBoxIcon(int type) {
  if ((type & kMbIconMask) != 0) return type & kMbIconMask;
  switch (type & kMbButtonMask) {
    case kMbOk:
    case kMbOkCancel:
      return kMbIconExclamation;
    case kMbYesNoCancel:
    case kMbYesNo:
      return kMbIconQuestion;
    default:
      return 0;
  }
}

void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
  std::lock_guard lock(presenter_mutex);
  Presenter() = std::move(presenter);
}

int PresentMessageBox(int type, const std::string& text) {
  MessageBoxPresenter presenter;
  {
    std::lock_guard lock(presenter_mutex);
    presenter = Presenter();
  }
  if (!presenter) return DefaultPresenter(type, ApplicationTitle(), text);
  return presenter(type, ApplicationTitle(), text);
}

void SetApplicationTitle(std::string title) { Title() = std::move(title); }
const std::string& ApplicationTitle() { return Title(); }

}  // namespace talvik
