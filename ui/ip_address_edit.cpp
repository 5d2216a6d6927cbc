/*
 * Builds an IPv4 entry widget from four borderless QLineEdit fields with dot labels between them,
 * all inside a read-only, unfocusable QLineEdit that draws the single outer frame. Each field has
 * an OctetValidator, so it holds at most three digits and any value above 255 is rewritten to 255.
 * The widget filters key presses on every field: period or space jumps forward, and Backspace at
 * the start of a field jumps back. A textEdited handler emits fieldChanged and moves focus on once
 * a third digit is typed at the end of a field.
 */
#include "ui/ip_address_edit.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>

namespace talvik {
namespace {

// Digits only, at most three; a value above 255 becomes 255, as the address
// boxes of other desktop programs do it.
class OctetValidator : public QValidator {
 public:
  using QValidator::QValidator;
  // Rejects the whole input if it is longer than three characters or has any non-digit, so pasting
  // "1.2" or "-5" is refused. An empty field is Acceptable. Typing "300" rewrites the text in
  // place to "255" and puts the cursor after it.
  State validate(QString& input, int& position) const override {
    if (input.size() > 3) return Invalid;
    for (const QChar c : input) {
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return Invalid;
    }
    if (!input.isEmpty() && input.toInt() > 255) {
      input = QStringLiteral("255");
      position = 3;
    }
    return Acceptable;
  }
};

}  // namespace

IpAddressEdit::IpAddressEdit(QWidget* parent) : QWidget(parent) {
  // The four fields sit in one framed box, like a single edit control.
  auto* frame = new QLineEdit(this);
  // The frame only draws the border, so clicks and Tab go to the octet fields inside it.
  frame->setReadOnly(true);
  frame->setFocusPolicy(Qt::NoFocus);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(frame);

  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(2, 0, 2, 0);
  row->setSpacing(0);
  // Each field is as wide as four digit characters in the widget font, one more than a field can
  // hold.
  const int field_width = fontMetrics().horizontalAdvance(QStringLiteral("2550"));
  for (int i = 0; i < 4; ++i) {
    auto* field = new QLineEdit(frame);
    field->setFrame(false);
    field->setAlignment(Qt::AlignCenter);
    field->setMaxLength(3);
    field->setValidator(new OctetValidator(field));
    field->setFixedWidth(field_width);
    field->setObjectName(QStringLiteral("octet%1").arg(i));
    // The widget watches key presses on this field in eventFilter, which acts only on objects
    // found in fields_.
    field->installEventFilter(this);
    fields_[static_cast<std::size_t>(i)] = field;
    row->addWidget(field);
    if (i < 3) {
      auto* dot = new QLabel(QStringLiteral("."), frame);
      dot->setAlignment(Qt::AlignCenter);
      row->addWidget(dot);
    }
    // textEdited fires only for user edits and not for setText, so SetAddress neither emits
    // fieldChanged nor moves focus.
    connect(field, &QLineEdit::textEdited, this, [this, i](const QString& text) {
      emit fieldChanged(i);
      // Three digits fill a field: go on to the next one.
      if (text.size() == 3 && i < 3 && fields_[static_cast<std::size_t>(i)]->cursorPosition() == 3) {
        fields_[static_cast<std::size_t>(i + 1)]->setFocus();
        fields_[static_cast<std::size_t>(i + 1)]->selectAll();
      }
    });
  }
  row->addStretch(1);
  // Giving the widget focus puts it in the first octet.
  setFocusProxy(fields_[0]);
  frame->setMinimumWidth(4 * field_width + 3 * fontMetrics().horizontalAdvance(QStringLiteral(".")) + 12);
}

void IpAddressEdit::SetAddress(const std::array<std::uint8_t, 4>& octets) {
  for (std::size_t i = 0; i < 4; ++i) fields_[i]->setText(QString::number(octets[i]));
}

std::array<std::uint8_t, 4> IpAddressEdit::Address() const {
  std::array<std::uint8_t, 4> octets{};
  for (std::size_t i = 0; i < 4; ++i) {
    // The validator keeps a field within 0..255; empty reads as 0.
    const int value = fields_[i]->text().toInt();
    // The clamp keeps the uint8_t cast from wrapping; without it, 300 would become 44.
    octets[i] = static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
  }
  return octets;
}

// Maps a watched object to its field index 0 to 3. Any other object gives -1, which makes
// eventFilter pass its events on untouched.
int IpAddressEdit::IndexOf(QObject* object) const {
  for (std::size_t i = 0; i < 4; ++i) {
    if (fields_[i] == object) return static_cast<int>(i);
  }
  return -1;
}

bool IpAddressEdit::eventFilter(QObject* watched, QEvent* event) {
  const int index = IndexOf(watched);
  if (index >= 0 && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    QLineEdit* field = fields_[static_cast<std::size_t>(index)];
    // In fields 0 to 2, period and space are always consumed, so no dot or blank reaches the text.
    // Focus moves only when the current field holds something, so "." in an empty field does
    // nothing.
    if ((key->key() == Qt::Key_Period || key->key() == Qt::Key_Space) && index < 3) {
      if (!field->text().isEmpty()) {
        fields_[static_cast<std::size_t>(index + 1)]->setFocus();
        fields_[static_cast<std::size_t>(index + 1)]->selectAll();
      }
      return true;
    }
    // Backspace at the very start of a field with nothing selected moves to the end of the
    // previous field. The key is swallowed, so it deletes nothing there.
    if (key->key() == Qt::Key_Backspace && index > 0 && field->cursorPosition() == 0 &&
        !field->hasSelectedText()) {
      QLineEdit* previous = fields_[static_cast<std::size_t>(index - 1)];
      previous->setFocus();
      previous->setCursorPosition(static_cast<int>(previous->text().size()));
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace talvik
