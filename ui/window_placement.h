// Where a window opens: beside another one, wholly on the screen it starts on.
#pragma once

#include <QRect>
#include <QSize>

namespace talvik {

// The frame of a window of `frame_size` beside `anchor` (a frame) within
// `available` (the screen's area without panels): to the anchor's right
// where it fits, else to its left, else as near the anchor as the screen
// allows (over it), its top level with the anchor's; a window larger than
// the screen shrinks to it. `gap` pixels between the two when side by side.
QRect PlaceBeside(const QRect& anchor, const QSize& frame_size, const QRect& available, int gap = 8);

}  // namespace talvik
