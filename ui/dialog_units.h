// The windows and boxes were laid out in dialog units: a quarter of the
// font's average character width across, an eighth of its height down.
#pragma once

#include <QFont>
#include <QRect>

namespace talvik {

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);

  int X(int units) const { return (units * base_x_ + 2) / 4; }
  int Y(int units) const { return (units * base_y_ + 4) / 8; }
  // Both corners are converted, so neighbouring controls meet as laid out.
  QRect Rect(int x, int y, int width, int height) const {
    return {X(x), Y(y), X(x + width) - X(x), Y(y + height) - Y(y)};
  }

 private:
  int base_x_;
  int base_y_;
};

}  // namespace talvik
