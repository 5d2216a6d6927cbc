// The About box: version lines, the maker's logo and web-address button, and
// the anonymous comments form that posts feedback to the maker's script.
#pragma once

#include <string>

#include <QDialog>

#include "web/maker_site.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace talvik {

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  // The longest comment that is sent, in characters (a line break counts two).
  static constexpr int kMaxMessageLength = 1024;

  // `site_root`: where the feedback and the referral go; tests use a local server.
  explicit CAboutDlg(QWidget* parent = nullptr,
                     std::string site_root = std::string(MakerSiteRoot()));

  // Data exchange: the member texts into the controls, or back.
  void PushToControls();
  void PullFromControls();

  // Button handlers: Send, Exit and the web-address button.
  void OnSend();
  void OnExit();
  void OnWebLink();

  // The comments box and the buttons, for the window's tests.
  QPlainTextEdit* comments_box() const { return comments_box_; }
  QPlainTextEdit* version_box() const { return version_box_; }
  QPushButton* send_button() const { return send_button_; }
  QPushButton* exit_button() const { return exit_button_; }
  QPushButton* web_link_button() const { return web_link_button_; }
  QLabel* logo() const { return logo_; }

  const std::string& version_text() const { return version_text_; }
  const std::string& message_text() const { return message_text_; }

 private:
  std::string site_root_;
  std::string version_text_;
  std::string message_text_;

  QPlainTextEdit* comments_box_ = nullptr;
  QPushButton* send_button_ = nullptr;
  QPushButton* web_link_button_ = nullptr;
  QPushButton* exit_button_ = nullptr;
  QLabel* logo_ = nullptr;
  QPlainTextEdit* version_box_ = nullptr;
};

}  // namespace talvik
