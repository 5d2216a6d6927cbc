/*
 * Shows the core's message boxes as QMessageBox dialogs. InstallQtMessageBoxPresenter registers
 * ShowQtMessageBox as the presenter. ShowQtMessageBox maps the type word's icon part through
 * IconOf and its button part to a table of Qt buttons and return codes. It then runs the box
 * modally over the active window and turns the button pressed back into a code.
 */
#include "ui/qt_message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <vector>

#include "diag/message_box.h"

namespace talvik {
namespace {

QMessageBox::Icon IconOf(int type) {
  // An icon value with no match here gives a box without an icon.
  switch (MessageBoxIcon(type)) {
    case kMbIconStop:
      return QMessageBox::Critical;
    case kMbIconQuestion:
      return QMessageBox::Question;
    case kMbIconExclamation:
      return QMessageBox::Warning;
    case kMbIconInformation:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

int ShowQtMessageBox(int type, const std::string& caption, const std::string& text) {
  // The texts were written for CR LF line ends; Qt wants plain line feeds.
  QString body = QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
  body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));

  QMessageBox box(IconOf(type), QString::fromLocal8Bit(caption.c_str()), body, QMessageBox::NoButton,
                  QApplication::activeWindow());
  // Plain text keeps anything in the message that looks like markup from being rendered.
  box.setTextFormat(Qt::PlainText);
  struct Choice {
    QMessageBox::StandardButton button;
    int code;
  };
  std::vector<Choice> choices;
  // Each choice pairs a Qt button with the code returned for it; an unknown button part gives an
  // OK-only box.
  switch (type & kMbButtonMask) {
    case kMbOkCancel:
      choices = {{QMessageBox::Ok, kIdOk}, {QMessageBox::Cancel, kIdCancel}};
      break;
    case kMbYesNoCancel:
      choices = {{QMessageBox::Yes, kIdYes}, {QMessageBox::No, kIdNo}, {QMessageBox::Cancel, kIdCancel}};
      break;
    case kMbYesNo:
      choices = {{QMessageBox::Yes, kIdYes}, {QMessageBox::No, kIdNo}};
      break;
    default:
      choices = {{QMessageBox::Ok, kIdOk}};
      break;
  }
  for (const Choice& choice : choices) box.addButton(choice.button);
  // The first choice, OK or Yes, becomes the default button for Enter.
  box.setDefaultButton(choices.front().button);
  box.exec();
  const QMessageBox::StandardButton pressed = box.standardButton(box.clickedButton());
  for (const Choice& choice : choices) {
    if (choice.button == pressed) return choice.code;
  }
  // Closed without a button (Esc on a box without Cancel): the box's own
  // answer, as the system box gives for OK-only and Yes/No boxes.
  const int buttons = type & kMbButtonMask;
  if (buttons == kMbOk) return kIdOk;
  // For example, a Yes/No box closed from its title bar returns kIdNo, and any other box without
  // OK alone returns kIdCancel.
  return buttons == kMbYesNo ? kIdNo : kIdCancel;
}

}  // namespace

void InstallQtMessageBoxPresenter() { SetMessageBoxPresenter(ShowQtMessageBox); }

}  // namespace talvik
