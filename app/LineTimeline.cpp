/*
 * Draws the recorded line history as strips that end at the present moment. A paint asks model()
 * for a fresh cut of the record, so no drawn state is kept between paints; the timer, which runs
 * from show to hide, merely requests them. The span box and the wheel both go through setSpanMs,
 * which clamps the value, brings the box into step and repaints. The record is read through a
 * reference and never changed here.
 */
#include "app/LineTimeline.h"

#include "terminal/PlotCanvas.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace commtest {
namespace {

// In ascending order, because the wheel moves by index; index 6 is the default of 10000.
constexpr std::int64_t kPresetsMs[] = {100, 200, 500, 1000, 2000, 5000, 10000, 20000, 30000, 60000};

QString spanText(std::int64_t ms) {
  return ms < 1000 ? QStringLiteral("%1 ms").arg(ms) : QStringLiteral("%1 s").arg(ms / 1000.0);
}

}  // namespace

// The strips themselves: painted from the model, the wheel stepping through the spans.
class LineTimeline::Strips : public QWidget {
 public:
  explicit Strips(LineTimeline& owner) : QWidget(&owner), owner_(owner) {
    setObjectName(QStringLiteral("TimelineStrips"));
    setMinimumHeight(7 * 16 + 20);
    // Qt does not clear the background with this attribute set, so paintEvent has to fill the
    // whole rectangle first.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override;
  void wheelEvent(QWheelEvent* event) override {
    const auto* preset = std::find(std::begin(kPresetsMs), std::end(kPresetsMs), owner_.spanMs());
    // A span that is not a preset steps as if from 10000. Wheel up shortens the span: from 10000
    // (index 6) to 5000 (index 5); at either end the clamp holds it.
    const std::ptrdiff_t at = preset == std::end(kPresetsMs) ? 6 : preset - std::begin(kPresetsMs);
    const std::ptrdiff_t next = std::clamp<std::ptrdiff_t>(at + (event->angleDelta().y() > 0 ? -1 : 1), 0,
                                                           std::size(kPresetsMs) - 1);
    owner_.setSpanMs(kPresetsMs[next]);
    event->accept();
  }

 private:
  LineTimeline& owner_;
};

void LineTimeline::Strips::paintEvent(QPaintEvent*) {
  const Model model = owner_.model();
  QPainter painter(this);
  painter.fillRect(rect(), palette().base());
  const QFontMetrics metrics(font());
  const int rows = LineRecord::LineCount + 1;
  const double left = metrics.horizontalAdvance(QStringLiteral("Break")) + 12;
  const double width = std::max(1.0, this->width() - left - 8);
  const double axis = metrics.height() + 6;
  const double rowHeight = std::max(10.0, (height() - axis - 4) / rows);
  const double span = static_cast<double>(model.toMs - model.fromMs);
  // Times outside the view land on its nearer edge, so a break that began earlier is drawn from
  // the left edge. In a 10 s view, 2500 ms after fromMs is a quarter of the width.
  const auto xOf = [&](std::int64_t ms) {
    return left + std::clamp(static_cast<double>(ms - model.fromMs) / span, 0.0, 1.0) * width;
  };
  const QColor text = palette().color(QPalette::Text);
  const QBrush unknown(QColor(0xb0, 0xb0, 0xb0), Qt::BDiagPattern);
  const QColor high(0x2c, 0xa0, 0x2c);

  const QColor separator = palette().color(QPalette::Midlight);
  for (int row = 0; row < rows; ++row) {
    const double rowTop = 2 + row * rowHeight;
    const double top = rowTop + rowHeight * 0.2, bottom = rowTop + rowHeight * 0.8;
    if (row > 0) {
      painter.setPen(separator);
      painter.drawLine(QPointF(left, rowTop), QPointF(left + width, rowTop));
    }
    painter.setPen(text);
    const QString name = row < LineRecord::LineCount ? QString::fromLatin1(LineRecord::kLineNames[row]) : QStringLiteral("Break");
    painter.drawText(QPointF(4, (top + bottom) / 2 + metrics.ascent() / 2.0 - 1), name);
    if (row == LineRecord::LineCount) {
      for (const LineRecord::Break& b : model.breaks) {
        // At least one pixel wide, so a short break stays visible in a long span.
        const double x0 = xOf(b.atMs), x1 = std::max(x0 + 1, xOf(b.atMs + b.ms));
        if (b.sent) {
          painter.fillRect(QRectF(x0, top, x1 - x0, bottom - top), QColor(0xff, 0x7f, 0x0e));
        } else {
          painter.setPen(QPen(QColor(0xd6, 0x27, 0x28), 2));
          painter.drawLine(QPointF(x0, top), QPointF(x0, bottom));
        }
      }
      continue;
    }
    const Trace& trace = model.lines[static_cast<std::size_t>(row)];
    std::optional<bool> level = trace.atStart;
    double x = left;
    // Draws from x, where the last edge left off, up to the given position at the level held in
    // between; without a level it fills the band instead.
    const auto segment = [&](double to) {
      if (!level) {
        painter.fillRect(QRectF(x, top, std::max(0.0, to - x), bottom - top), unknown);
        return;
      }
      painter.setPen(QPen(high, 1.5));
      painter.drawLine(QPointF(x, *level ? top : bottom), QPointF(to, *level ? top : bottom));
    };
    for (const LineRecord::Edge& edge : trace.edges) {
      const double at = xOf(edge.atMs);
      segment(at);
      // Leaving the unknown state draws no upright, since there is no earlier level to join.
      if (level && edge.on) {
        painter.setPen(QPen(high, 1.5));
        painter.drawLine(QPointF(at, top), QPointF(at, bottom));
      }
      x = at;
      level = edge.on;
    }
    // The stretch after the last edge; for a line without edges in view this one call draws the
    // whole row.
    segment(left + width);
  }

  // The time axis, in seconds (or ms) before the right edge.
  painter.setPen(text);
  const double axisTop = 2 + rows * rowHeight;
  painter.drawLine(QPointF(left, axisTop), QPointF(left + width, axisTop));
  const double spanSeconds = span / 1000.0;
  // Asks for about one tick per 80 pixels, but no fewer than two. Ticks count back from 0 at the
  // right edge: in a 10 s view, -2.5 falls at three quarters of the width.
  for (const double tick : axisTicks(-spanSeconds, 0, std::max(2, static_cast<int>(width / 80)))) {
    const double x = left + (tick + spanSeconds) / spanSeconds * width;
    painter.drawLine(QPointF(x, axisTop), QPointF(x, axisTop + 3));
    const QString label = spanSeconds < 1 ? QStringLiteral("%1 ms").arg(std::round(tick * 1000))
                                          : QStringLiteral("%1 s").arg(tick, 0, 'g', 4);
    // Centred on its tick, but pushed left where it would run past the widget's right edge.
    painter.drawText(QPointF(std::min(x - metrics.horizontalAdvance(label) / 2.0, this->width() - metrics.horizontalAdvance(label) - 2.0),
                             axisTop + 4 + metrics.ascent()),
                     label);
  }
}

LineTimeline::LineTimeline(const LineRecord& record, QWidget* parent) : QWidget(parent), record_(record) {
  setObjectName(QStringLiteral("Timeline"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QHBoxLayout;
  bar->addWidget(new QLabel(QStringLiteral("Timeline"), this));
  bar->addStretch(1);
  bar->addWidget(new QLabel(QStringLiteral("Span"), this));
  spans_ = new QComboBox(this);
  spans_->setObjectName(QStringLiteral("TimelineSpan"));
  for (const std::int64_t ms : kPresetsMs) spans_->addItem(spanText(ms), QVariant::fromValue<qint64>(ms));
  bar->addWidget(spans_);
  layout->addLayout(bar);
  strips_ = new Strips(*this);
  layout->addWidget(strips_, 1);
  // Has to follow the creation of strips_, which setSpanMs repaints, and the filling of the box,
  // in which it looks up the entry.
  setSpanMs(kDefaultSpanMs);
  // activated reports the user's choices alone, so setCurrentIndex inside setSpanMs does not call
  // back into it.
  connect(spans_, &QComboBox::activated, this, [this](int index) { setSpanMs(spans_->itemData(index).toLongLong()); });
  refresh_.setInterval(kRefreshMs);
  connect(&refresh_, &QTimer::timeout, strips_, qOverload<>(&QWidget::update));
}

void LineTimeline::showEvent(QShowEvent*) { refresh_.start(); }

void LineTimeline::hideEvent(QHideEvent*) { refresh_.stop(); }

void LineTimeline::setSpanMs(std::int64_t ms) {
  spanMs_ = std::clamp(ms, kMinSpanMs, kMaxSpanMs);
  const int index = spans_->findData(QVariant::fromValue<qint64>(spanMs_));
  // A span without an entry leaves the box showing its previous choice.
  if (index >= 0) spans_->setCurrentIndex(index);
  strips_->update();
}

LineTimeline::Model LineTimeline::model(std::optional<std::int64_t> toMs) const {
  Model model;
  model.toMs = toMs.value_or(QDateTime::currentMSecsSinceEpoch());
  model.fromMs = model.toMs - spanMs_;
  for (int line = 0; line < LineRecord::LineCount; ++line) {
    const LineRecord::History& history = record_.history()[static_cast<std::size_t>(line)];
    Trace& trace = model.lines[static_cast<std::size_t>(line)];
    trace.atStart = history.before;
    // Needs the edges in time order. An edge exactly at fromMs counts as past and gives the level
    // at the left edge: with edges at 1000, 4000 and 9000 and fromMs 4000, the 4000 edge sets
    // atStart and 9000 is the first one listed. With no earlier edge, history.before stands.
    const auto first = std::upper_bound(history.edges.begin(), history.edges.end(), model.fromMs,
                                        [](std::int64_t at, const LineRecord::Edge& e) { return at < e.atMs; });
    if (first != history.edges.begin()) trace.atStart = std::prev(first)->on;
    for (auto it = first; it != history.edges.end() && it->atMs <= model.toMs; ++it) trace.edges.push_back(*it);
  }
  // Kept when any part overlaps the view: with fromMs 10000, a 250 ms break begun at 9900 ends at
  // 10150 and still shows.
  for (const LineRecord::Break& b : record_.breaks())
    if (b.atMs + b.ms >= model.fromMs && b.atMs <= model.toMs) model.breaks.push_back(b);
  return model;
}

}  // namespace commtest
