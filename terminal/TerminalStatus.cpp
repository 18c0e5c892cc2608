#include "terminal/TerminalStatus.h"

#include "framework/Units.h"

#include <QLabel>
#include <QStatusBar>

namespace commtest {
namespace {

// The bar owns the label. A permanent field sits at the right, where temporary messages do not
// cover it; the other kind stretches at the left and gives way to them.
QLabel* field(QStatusBar& bar, const char* name, const QString& accessible, bool permanent = true) {
  auto* label = new QLabel(&bar);
  label->setObjectName(QLatin1String(name));
  label->setAccessibleName(accessible);
  if (permanent)
    bar.addPermanentWidget(label);
  else
    bar.addWidget(label, 1);
  return label;
}

// Unchanged text is not set again, which spares needless updates; an empty text hides the field.
void setShown(QLabel& label, const QString& text) {
  if (label.text() != text) label.setText(text);
  label.setVisible(!text.isEmpty());
}

// The device's field stands where the bar's lines for a while (a transfer's end, a line
// the port cannot move) show: the bar hides it while one shows and brings it back after,
// so it is shown here only while none does (else both are drawn over each other).
void setShownBeside(QStatusBar& bar, QLabel& label, const QString& text) {
  if (label.text() != text) label.setText(text);
  if (text.isEmpty())
    label.hide();
  else if (bar.currentMessage().isEmpty())
    label.show();
}

}  // namespace

// The unit changes at five digits: 9999 gives "9999 B", 12345 gives "12.3 kB" and 10000000 gives
// "10.0 MB".
QString byteCount(std::uint64_t bytes) {
  if (bytes < 10000) return QString::number(bytes) + QStringLiteral(" B");
  if (bytes < 10000000) return QString::number(bytes / 1e3, 'f', 1) + QStringLiteral(" kB");
  return QString::number(bytes / 1e6, 'f', 1) + QStringLiteral(" MB");
}

QString stateText(PortShown state, const QString& device) {
  switch (state) {
    case PortShown::Closed: return QStringLiteral("closed");
    case PortShown::Open: return QStringLiteral("open");
    case PortShown::Lost: return QStringLiteral("lost");
    case PortShown::Waiting: return QStringLiteral("waiting for %1").arg(device);
  }
  return {};
}

TerminalStatus::TerminalStatus(QStatusBar& bar) : bar_(bar) {
  device_ = field(bar, "statusDevice", QStringLiteral("Device and settings"), false);
  state_ = field(bar, "statusState", QStringLiteral("Port state"));
  traffic_ = field(bar, "statusTraffic", QStringLiteral("Bytes received and sent"));
  rateLabel_ = field(bar, "statusRate", QStringLiteral("Receive rate"));
  errors_ = field(bar, "statusErrors", QStringLiteral("Line errors"));
  dropped_ = field(bar, "statusDropped", QStringLiteral("Bytes dropped"));
  paused_ = field(bar, "statusPaused", QStringLiteral("View paused"));
  paused_->setStyleSheet(QStringLiteral("QLabel { font-weight: bold; }"));
  QObject::connect(&bar, &QStatusBar::messageChanged, device_, [this](const QString& message) {
    if (message.isEmpty() && !device_->text().isEmpty()) device_->show();
  });
  clock_.start();
}

void TerminalStatus::show(const StatusFacts& facts) {
  const qint64 now = clock_.elapsed();
  // Counts that went back (a reset) start the rate again.
  if (!samples_.empty() && samples_.back().received > facts.received) samples_.clear();
  samples_.push_back({now, facts.received});
  while (samples_.size() > 2 && now - samples_[1].ms >= kRateWindowMs) samples_.pop_front();
  const Sample& first = samples_.front();
  rate_ = now > first.ms ? (facts.received - first.received) * 1000.0 / (now - first.ms) : 0;
  if (facts.state != PortShown::Open) rate_ = 0;
  // An idle port: the same facts a few times a second, nothing to write again.
  if (rate_ == 0 && shown_ == facts) return;
  shown_ = rate_ == 0 ? std::optional<StatusFacts>(facts) : std::nullopt;

  setShownBeside(bar_, *device_, facts.settings.isEmpty() ? facts.device : facts.device + u' ' + facts.settings);
  setShown(*state_, stateText(facts.state, facts.device));
  setShown(*traffic_, QStringLiteral("in %1 · out %2").arg(byteCount(facts.received), byteCount(facts.sent)));
  setShown(*rateLabel_, byteRate(rate_));
  setShown(*errors_, facts.counters ? QStringLiteral("framing %1 · parity %2 · overrun %3")
                                          .arg(facts.counters->framing)
                                          .arg(facts.counters->parity)
                                          .arg(facts.counters->overrun + facts.counters->bufferOverrun)
                                    : QString());
  setShown(*dropped_, facts.dropped ? QStringLiteral("dropped %1").arg(byteCount(facts.dropped)) : QString());
  setShown(*paused_, facts.paused ? QStringLiteral("paused · %1 held").arg(byteCount(*facts.paused)) : QString());
}

}  // namespace commtest
