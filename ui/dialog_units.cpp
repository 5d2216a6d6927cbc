#include "ui/dialog_units.h"

#include <QFontMetrics>
#include <QString>

namespace talvik {

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  // The average width of the 52 letters, rounded to the nearest pixel.
  static const QString kLetters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  base_x_ = (metrics.horizontalAdvance(kLetters) / 26 + 1) / 2;
  base_y_ = metrics.height();
}

}  // namespace talvik
