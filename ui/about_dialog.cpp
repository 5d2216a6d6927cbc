#include "ui/about_dialog.h"

#include <cstdio>

#include <QGroupBox>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>

#include "diag/logs.h"
#include "diag/message_box.h"
#include "ui/dialog_units.h"
#include "web/web_service_client.h"

namespace talvik {
namespace {

constexpr const char* kNoMessageText =
    "No message to send. \nPlease enter some text in to the message field ";
constexpr const char* kTooLongText = "This message is too long please shorten it and try again";
constexpr const char* kSentText = "Your message has been sent successfully\nThank you.";
constexpr const char* kNotSentText =
    "We were unable to send your message\nYou might not have a connection to the internet at this "
    "moment, please check your connection and try again.\nIf you are still unable to send your "
    "message please manually contact technical support (%s)";
constexpr const char* kUnsentQuestion =
    "There are some messages not sent. \nAre you sure you want to Exit? ";
constexpr const char* kNoticeText =
    "Your comments will be sent anonymously.\nIf you require a response please include some "
    "contact information (Name, Email, Phone number...)";

// The Windows edit control holds line breaks as CR LF; Qt's as LF.
std::string FromControl(const QString& text) {
  QString windows = text;
  windows.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  windows.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  return windows.toStdString();
}

QString ToControl(const std::string& text) {
  QString shown = QString::fromStdString(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return shown;
}

// A read-only box takes the window's background, as the platform draws text
// that cannot be edited, so it does not invite typing.
void ShowAsReadOnly(QPlainTextEdit* box) {
  QPalette palette = box->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  box->setPalette(palette);
}

// The laid-out width was made for another platform's font: grow the button
// about its centre until its whole caption shows.
void WidenToFitCaption(QPushButton* button) {
  const int needed = button->sizeHint().width();
  if (needed <= button->width()) return;
  QRect geometry = button->geometry();
  geometry.setWidth(needed);
  geometry.moveCenter(button->geometry().center());
  button->setGeometry(geometry);
}

qsizetype CharacterCount(const std::string& text) {
  return QString::fromStdString(text).toUcs4().size();
}

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent, std::string site_root)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      site_root_(std::move(site_root)) {
  setWindowTitle(QStringLiteral("About Talvik"));
  const DialogUnits units(font());
  setFixedSize(units.X(286), units.Y(244));

  // Frames first, so that the controls above them come first in the tab order.
  auto* version_group = new QGroupBox(QStringLiteral("Version info"), this);
  version_group->setGeometry(units.Rect(7, 62, 272, 57));
  auto* comments_group = new QGroupBox(QStringLiteral("Comments and Suggestions "), this);
  comments_group->setGeometry(units.Rect(7, 123, 272, 112));
  auto* notice = new QLabel(QString::fromLatin1(kNoticeText), this);
  notice->setWordWrap(true);
  notice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  notice->setGeometry(units.Rect(13, 134, 264, 27));

  comments_box_ = new QPlainTextEdit(this);
  comments_box_->setObjectName(QStringLiteral("comments_box"));
  comments_box_->setGeometry(units.Rect(13, 162, 264, 53));
  comments_box_->setTabChangesFocus(true);

  send_button_ = new QPushButton(QStringLiteral("Send"), this);
  send_button_->setObjectName(QStringLiteral("send_button"));
  send_button_->setGeometry(units.Rect(112, 219, 61, 14));

  web_link_button_ = new QPushButton(QString::fromUtf8(kMakerWebAddressCaption.data(),
                                                       kMakerWebAddressCaption.size()),
                                     this);
  web_link_button_->setObjectName(QStringLiteral("web_link_button"));
  web_link_button_->setGeometry(units.Rect(109, 49, 66, 14));
  WidenToFitCaption(web_link_button_);

  exit_button_ = new QPushButton(QStringLiteral("Exit"), this);
  exit_button_->setObjectName(QStringLiteral("exit_button"));
  exit_button_->setGeometry(units.Rect(227, 219, 50, 14));

  logo_ = new QLabel(this);
  logo_->setObjectName(QStringLiteral("logo"));
  logo_->setGeometry(units.Rect(7, 7, 272, 40));
  logo_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  logo_->setAlignment(Qt::AlignCenter);
  const QPixmap logo(QStringLiteral(":/maker/banner0.png"));
  if (!logo.isNull()) {
    logo_->setPixmap(logo.scaled(logo_->contentsRect().size(), Qt::KeepAspectRatio,
                                 Qt::SmoothTransformation));
  }

  version_box_ = new QPlainTextEdit(this);
  version_box_->setObjectName(QStringLiteral("version_box"));
  version_box_->setGeometry(units.Rect(12, 73, 264, 44));
  version_box_->setReadOnly(true);
  version_box_->setFrameShape(QFrame::NoFrame);
  ShowAsReadOnly(version_box_);
  version_box_->setTabChangesFocus(true);

  connect(send_button_, &QPushButton::clicked, this, &CAboutDlg::OnSend);
  connect(exit_button_, &QPushButton::clicked, this, &CAboutDlg::OnExit);
  connect(web_link_button_, &QPushButton::clicked, this, &CAboutDlg::OnWebLink);

  // Initialisation: the two version lines, then everything into the controls;
  // the comments box, first in the tab order, has the focus.
  char version[256];
  std::snprintf(version, sizeof version, "%s %s%c%c\r\nLast Update: %s\r\n",
                std::string(kProductName).c_str(), std::string(kProductVersionBase).c_str(), 'a',
                'C', std::string(kLastUpdateDate).c_str());
  version_text_ = version;
  PushToControls();
  comments_box_->setFocus();
}

void CAboutDlg::PushToControls() {
  version_box_->setPlainText(ToControl(version_text_));
  comments_box_->setPlainText(ToControl(message_text_));
}

void CAboutDlg::PullFromControls() {
  version_text_ = FromControl(version_box_->toPlainText());
  message_text_ = FromControl(comments_box_->toPlainText());
}

void CAboutDlg::OnSend() {
  PullFromControls();
  if (message_text_.empty()) {
    AlertAndLog("%s", kNoMessageText);
    return;
  }
  if (CharacterCount(message_text_) > kMaxMessageLength) {
    AlertAndLog("%s", kTooLongText);
    return;
  }

  // The request blocks this thread for up to about eleven seconds: paint the
  // caption now, the event loop will not.
  send_button_->setText(QStringLiteral("Please Wait..."));
  send_button_->repaint();
  WebResult result;
  {
    CWebServiceClient client(site_root_);
    client.SetProduct(std::string(kProductName), ProductVersion());
    result = client.SendFeedback(message_text_);
  }
  if (result == WebResult::Success) {
    AlertAndLog("%s", kSentText);
    message_text_.clear();
    PushToControls();
  } else {
    AlertAndLog(kNotSentText, std::string(kSupportEmail).c_str());
  }
  send_button_->setText(QStringLiteral("Send"));
}

void CAboutDlg::OnExit() {
  PullFromControls();
  if (message_text_.empty() || MessageAndLog(kMbYesNo, "%s", kUnsentQuestion) == kIdYes) {
    accept();
  }
}

void CAboutDlg::OnWebLink() {
  CWebServiceClient client(site_root_);
  client.SetProduct(std::string(kProductName), ProductVersion());
  client.Referral();
}

}  // namespace talvik
