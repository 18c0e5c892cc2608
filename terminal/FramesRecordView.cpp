#include "terminal/FramesRecordView.h"

#include <QIODevice>

namespace commtest {

FramesRecordView::FramesRecordView(qsizetype maxRows) : view_(new FramesView(maxRows)) {}

// The widget goes with the view area that took it (which lets its views go first); one
// never added goes with this view.
FramesRecordView::~FramesRecordView() {
  if (!view_->parent()) delete view_;
}

bool FramesRecordView::writeText(QIODevice& device) const {
  const QByteArray text = view_->text().toUtf8();
  return device.write(text) == text.size();
}

}  // namespace commtest
