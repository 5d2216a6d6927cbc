#include "ui/window_placement.h"

#include <algorithm>

namespace talvik {

QRect PlaceBeside(const QRect& anchor, const QSize& frame_size, const QRect& available, int gap) {
  const QSize size = frame_size.boundedTo(available.size());
  int x = 0;
  if (anchor.right() + gap + size.width() <= available.right() + 1) {
    x = anchor.right() + 1 + gap;
  } else if (anchor.left() - gap - size.width() >= available.left()) {
    x = anchor.left() - gap - size.width();
  } else {
    // No room on either side: from the anchor's right, moved in from the edge.
    x = std::min(anchor.right() + 1 + gap, available.right() + 1 - size.width());
  }
  x = std::clamp(x, available.left(), available.right() + 1 - size.width());
  const int y = std::clamp(anchor.top(), available.top(), available.bottom() + 1 - size.height());
  return {QPoint(x, y), size};
}

}  // namespace talvik
