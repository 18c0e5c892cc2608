/*
 * Shows the state of a serial port in a window of its own: line levels and change counts, error
 * and byte counters, a timeline and an event list. The data lives in a LineRecord built on the
 * given TComm; the window keeps only its widgets and a count of the events already listed. Each
 * changed signal from the record runs refresh, which rewrites the labels and appends just the new
 * events. The buttons act on the record, not on the labels.
 */
#include "app/LineMonitor.h"

#include "framework/Dialogs.h"
#include "serial/TComm1.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace commtest {
namespace {

// Pairs a caption with a pointer to member, so one loop can read whichever counter belongs to a
// row.
struct CounterRow {
  const char* label;
  std::uint32_t LineCounters::*count;
};
// The index here is also the grid row and the index into counters_, so the table needs a row for
// every element of counters_.
constexpr CounterRow kCounterRows[] = {
    {"Framing errors", &LineCounters::framing}, {"Parity errors", &LineCounters::parity},
    {"Overruns", &LineCounters::overrun},       {"Buffer overruns", &LineCounters::bufferOverrun},
    {"Breaks", &LineCounters::breaks},          {"Bytes received", &LineCounters::received},
    {"Bytes sent", &LineCounters::sent}};

QLabel* valueLabel(const QString& name, QWidget* parent) {
  auto* label = new QLabel(QStringLiteral("n/a"), parent);
  label->setObjectName(name);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label->setMinimumWidth(70);
  return label;
}

}  // namespace

LineMonitor::LineMonitor(TComm& comm, QWidget* parent) : QWidget(parent, Qt::Window), record_(comm, this) {
  setObjectName(QStringLiteral("LineMonitor"));
  setWindowTitle(QStringLiteral("Line monitor"));
  auto* layout = new QVBoxLayout(this);
  port_ = new QLabel(this);
  port_->setObjectName(QStringLiteral("Port"));
  layout->addWidget(port_);

  auto* top = new QHBoxLayout;
  auto* linesBox = new QGroupBox(QStringLiteral("Lines"), this);
  auto* lines = new QGridLayout(linesBox);
  lines->addWidget(new QLabel(QStringLiteral("State"), linesBox), 0, 1, Qt::AlignRight);
  lines->addWidget(new QLabel(QStringLiteral("Changes"), linesBox), 0, 2, Qt::AlignRight);
  for (int i = 0; i < LineRecord::LineCount; ++i) {
    const QString name = QString::fromLatin1(LineRecord::kLineNames[i]);
    // The first two entries of kLineNames are labelled as outputs, so their order matters here;
    // grid row 0 holds the headings, hence i + 1.
    lines->addWidget(new QLabel(i < 2 ? name + QStringLiteral(" (out)") : name, linesBox), i + 1, 0);
    states_[i] = valueLabel(name + QStringLiteral("State"), linesBox);
    changes_[i] = valueLabel(name + QStringLiteral("Changes"), linesBox);
    lines->addWidget(states_[i], i + 1, 1);
    lines->addWidget(changes_[i], i + 1, 2);
  }
  top->addWidget(linesBox);
  auto* countersBox = new QGroupBox(QStringLiteral("Counters since open"), this);
  auto* counters = new QGridLayout(countersBox);
  for (std::size_t i = 0; i < counters_.size(); ++i) {
    counters->addWidget(new QLabel(QString::fromLatin1(kCounterRows[i].label), countersBox), int(i), 0);
    // The object name is the caption without spaces: "Framing errors" gives "Framingerrors".
    // Changing a caption changes that name too.
    counters_[i] = valueLabel(QString::fromLatin1(kCounterRows[i].label).remove(u' '), countersBox);
    counters->addWidget(counters_[i], int(i), 1);
  }
  top->addWidget(countersBox);
  layout->addLayout(top);
  timeline_ = new LineTimeline(record_, this);
  layout->addWidget(timeline_, 1);

  events_ = new QListWidget(this);
  events_->setObjectName(QStringLiteral("Events"));
  events_->setMinimumHeight(160);
  layout->addWidget(events_, 1);

  auto* buttons = new QHBoxLayout;
  break_ = new QPushButton(QStringLiteral("Break"), this);
  break_->setObjectName(QStringLiteral("BreakButton"));
  breakMs_ = new QSpinBox(this);
  breakMs_->setObjectName(QStringLiteral("BreakDuration"));
  // The lower bound of 1 keeps the value positive for the unsigned cast in BreakClick.
  breakMs_->setRange(1, 5000);
  breakMs_->setValue(250);
  breakMs_->setSuffix(QStringLiteral(" ms"));
  reset_ = new QPushButton(QStringLiteral("Reset counters"), this);
  reset_->setObjectName(QStringLiteral("ResetButton"));
  buttons->addWidget(break_);
  buttons->addWidget(breakMs_);
  buttons->addStretch(1);
  buttons->addWidget(reset_);
  layout->addLayout(buttons);

  connect(break_, &QPushButton::clicked, this, [this] { guarded([this] { BreakClick(); }); });
  connect(reset_, &QPushButton::clicked, this, [this] { guarded([this] { ResetClick(); }); });
  connect(&record_, &LineRecord::changed, this, &LineMonitor::refresh);
  // Fills the window without waiting for a first change. It must come after all the widgets exist,
  // since refresh writes to them unchecked.
  refresh();
}

void LineMonitor::BreakClick() { record_.sendBreak(static_cast<std::uint32_t>(breakMs_->value())); }

void LineMonitor::ResetClick() { record_.resetCounters(); }

void LineMonitor::refresh() {
  const auto& lines = record_.lines();
  for (int i = 0; i < LineRecord::LineCount; ++i) {
    const auto& line = lines[i];
    // An empty optional means the state is not known, which is shown apart from "off".
    states_[i]->setText(line.on ? (*line.on ? QStringLiteral("on") : QStringLiteral("off")) : QStringLiteral("n/a"));
    // A count without a known state is still shown once it is above zero: 3 changes give "3", none
    // give "n/a".
    changes_[i]->setText(line.on || line.changes ? QString::number(line.changes) : QStringLiteral("n/a"));
  }
  const auto& counters = record_.counters();
  for (std::size_t i = 0; i < counters_.size(); ++i)
    counters_[i]->setText(counters ? QString::number((*counters).*kCounterRows[i].count) : QStringLiteral("n/a"));
  port_->setText(record_.portOpen()
                     ? QStringLiteral("Port: %1%2").arg(QString::fromStdString(record_.deviceName()),
                                                        record_.watching() ? QStringLiteral(" (line changes as they happen)")
                                                                           : QString())
                     : QStringLiteral("Port: closed"));
  const auto& events = record_.events();
  // Both totals count events ever recorded, so with 40 shown and 45 recorded, 5 are new. The cap
  // covers a burst larger than the record still holds. The subtraction is unsigned and relies on
  // the total not falling below shown_.
  const std::uint64_t fresh = std::min<std::uint64_t>(record_.eventsRecorded() - shown_, events.size());
  if (fresh == 0) return;
  // Taken before rows are added, because the last row moves. Selecting an earlier row stops the
  // list from following new events.
  const bool atEnd = events_->count() == 0 || events_->currentRow() == events_->count() - 1 || !events_->currentItem();
  // Appends oldest first, then trims from the top; takeItem gives up ownership, so the removed row
  // has to be deleted.
  for (auto it = events.end() - static_cast<std::ptrdiff_t>(fresh); it != events.end(); ++it)
    events_->addItem(it->at.toString(QStringLiteral("HH:mm:ss.zzz")) + QStringLiteral("  ") + it->text);
  while (events_->count() > static_cast<int>(LineRecord::kMaxEvents)) delete events_->takeItem(0);
  // Stores the running total rather than the row count, which stops growing once the list is
  // trimmed.
  shown_ = record_.eventsRecorded();
  if (atEnd) events_->scrollToBottom();
}

}  // namespace commtest
