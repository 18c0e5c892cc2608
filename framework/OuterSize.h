#pragma once
// A window whose stored size is its outer size, frame included, as the window manager
// draws it. The frame is known only after the window manager has framed the mapped
// window, so the inner size is corrected then, once; with no window manager (no frame)
// the window keeps its inner size.

#include <QSize>

class QWidget;

namespace commtest {

// From the call on, the first time window has a frame, resizes it so that the frame is
// outer wide and high. Later resizes (the user's) are left alone.
void keepOuterSize(QWidget& window, QSize outer);

}  // namespace commtest
