/*
 * Drives the plot from a timer: each frame empties the queue of received records, feeds them
 * through the line reader into the stored rows, adds a legend entry for each new series and
 * redraws. The settings live in the widgets themselves; a change to one leads to refreshView,
 * which copies them all into the canvas's view. Record times and the view's right edge count
 * seconds from the same start on the same monotonic clock, so they can be compared directly.
 * Pausing freezes only that right edge, while reading goes on. A new match pattern clears the
 * rows, legend and X choices together, because all three are indexed by series.
 */
#include "terminal/PlotWindow.h"

#include "framework/Dialogs.h"
#include "serial/TComm1.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace commtest {
namespace {

QIcon swatch(const QColor& colour) {
  QPixmap pixmap(12, 12);
  pixmap.fill(colour);
  return QIcon(pixmap);
}

// The range is set before the value: a new spin box stops at 99.99 and would cut the upper limit
// of 100. The box starts disabled because Auto Y starts checked; the toggle of that check box
// enables it.
QDoubleSpinBox* limitBox(const QString& name, double value, QWidget* parent) {
  auto* box = new QDoubleSpinBox(parent);
  box->setObjectName(name);
  box->setRange(-1e12, 1e12);
  box->setDecimals(3);
  box->setValue(value);
  box->setEnabled(false);
  return box;
}

// Rows further back than this from the cursor are not searched for a series' value: the
// read-out stays cheap with many rows that lack that series.
constexpr qsizetype kReadoutSearchRows = 10000;

}  // namespace

// Widgets get their starting values before any signal is connected, so no handler runs while later
// members are still unset. The tap is added once the widgets exist, and the closing frame() gives
// the title and status line their first text.
PlotWindow::PlotWindow(TComm& comm, QWidget* parent) : QWidget(parent, Qt::Window), comm_(&comm) {
  setObjectName(QStringLiteral("PlotWindow"));
  setWindowTitle(QStringLiteral("Plot"));

  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  bar->addWidget(new QLabel(QStringLiteral("Window"), this));
  span_ = new QSpinBox(this);
  span_->setObjectName(QStringLiteral("Span"));
  span_->setRange(kMinSpanSeconds, kMaxSpanSeconds);
  span_->setValue(kDefaultSpanSeconds);
  span_->setSuffix(QStringLiteral(" s"));
  bar->addWidget(span_);
  autoScale_ = new QCheckBox(QStringLiteral("Auto Y"), this);
  autoScale_->setObjectName(QStringLiteral("AutoScale"));
  autoScale_->setChecked(true);
  bar->addWidget(autoScale_);
  bar->addWidget(new QLabel(QStringLiteral("from"), this));
  yMin_ = limitBox(QStringLiteral("YMin"), 0, this);
  bar->addWidget(yMin_);
  bar->addWidget(new QLabel(QStringLiteral("to"), this));
  yMax_ = limitBox(QStringLiteral("YMax"), 100, this);
  bar->addWidget(yMax_);
  separate_ = new QCheckBox(QStringLiteral("Separate scales"), this);
  separate_->setObjectName(QStringLiteral("SeparateScales"));
  separate_->setToolTip(QStringLiteral("Each series on a scale of its own, its numbers in its colour"));
  bar->addWidget(separate_);
  auto* xLabel = new QLabel(QStringLiteral("&X"), this);
  bar->addWidget(xLabel);
  xAxis_ = new QComboBox(this);
  xAxis_->setObjectName(QStringLiteral("XAxis"));
  xAxis_->setAccessibleName(QStringLiteral("Along X"));
  xAxis_->setToolTip(QStringLiteral("Time, or a series: the others plotted against it (X–Y), a point for each line"));
  // The item data is the series index, with -1 for time. This entry stays at position 0, which
  // setXSeries and restartSeries count on.
  xAxis_->addItem(QStringLiteral("time"), -1);
  xLabel->setBuddy(xAxis_);
  bar->addWidget(xAxis_);
  bar->addStretch(1);
  pause_ = new QPushButton(QStringLiteral("Pause"), this);
  pause_->setObjectName(QStringLiteral("Pause"));
  pause_->setCheckable(true);
  bar->addWidget(pause_);
  auto* copy = new QPushButton(QStringLiteral("Copy"), this);
  copy->setObjectName(QStringLiteral("Copy"));
  bar->addWidget(copy);
  auto* saveCsv = new QPushButton(QStringLiteral("Save CSV\u2026"), this);
  saveCsv->setObjectName(QStringLiteral("SaveCsv"));
  bar->addWidget(saveCsv);
  auto* savePng = new QPushButton(QStringLiteral("Save PNG\u2026"), this);
  savePng->setObjectName(QStringLiteral("SavePng"));
  bar->addWidget(savePng);
  layout->addLayout(bar);
  auto* matchBar = new QHBoxLayout;
  auto* matchLabel = new QLabel(QStringLiteral("&Match"), this);
  matchBar->addWidget(matchLabel);
  match_ = new QLineEdit(this);
  match_->setObjectName(QStringLiteral("Match"));
  match_->setPlaceholderText(QStringLiteral("every number; or a regular expression whose named groups are the series: "
                                            "speed (?<speed>[0-9.]+)"));
  match_->setToolTip(QStringLiteral("Enter applies it and starts the plot over; lines it does not match are ignored"));
  matchLabel->setBuddy(match_);
  matchBar->addWidget(match_, 1);
  matchError_ = new QLabel(this);
  matchError_->setObjectName(QStringLiteral("MatchError"));
  matchBar->addWidget(matchError_);
  layout->addLayout(matchBar);

  plotArea_ = new QWidget(this);
  auto* area = new QHBoxLayout(plotArea_);
  area->setContentsMargins(0, 0, 0, 0);
  canvas_ = new PlotCanvas(data_, plotArea_);
  // The plot has the keyboard first: a spin box holding it would take Ctrl+C for its text.
  canvas_->setFocusPolicy(Qt::StrongFocus);
  canvas_->setFocus();
  area->addWidget(canvas_, 1);
  legend_ = new QVBoxLayout;
  // The stretch stays last in the legend and pushes the boxes to the top; addLegendEntries inserts
  // just before it.
  legend_->addStretch(1);
  area->addLayout(legend_);
  layout->addWidget(plotArea_, 1);

  readout_ = new QLabel(this);
  readout_->setObjectName(QStringLiteral("Readout"));
  readout_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(readout_);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("Status"));
  layout->addWidget(status_);

  auto* copyAction = new QAction(QStringLiteral("Copy"), this);
  copyAction->setShortcut(QKeySequence::Copy);
  addAction(copyAction);
  auto* saveAction = new QAction(QStringLiteral("Save CSV"), this);
  saveAction->setShortcut(QKeySequence::Save);
  addAction(saveAction);

  connect(copyAction, &QAction::triggered, this, [this] { guarded([this] { copyCsv(); }); });
  connect(copy, &QPushButton::clicked, this, [this] { guarded([this] { copyCsv(); }); });
  connect(saveAction, &QAction::triggered, this, [this] { guarded([this] { askSaveCsv(); }); });
  connect(saveCsv, &QPushButton::clicked, this, [this] { guarded([this] { askSaveCsv(); }); });
  connect(savePng, &QPushButton::clicked, this, [this] { guarded([this] { askSavePng(); }); });
  connect(pause_, &QPushButton::toggled, this, [this](bool on) { guarded([&] { setPaused(on); }); });
  connect(span_, &QSpinBox::valueChanged, this, [this] { guarded([this] { refreshView(); }); });
  // The limits can be edited only while automatic scaling is off. Their values are kept meanwhile
  // and apply again when it is switched off.
  connect(autoScale_, &QCheckBox::toggled, this, [this](bool on) {
    guarded([&] {
      yMin_->setEnabled(!on);
      yMax_->setEnabled(!on);
      refreshView();
    });
  });
  for (QDoubleSpinBox* box : {yMin_, yMax_})
    connect(box, &QDoubleSpinBox::valueChanged, this, [this] { guarded([this] { refreshView(); }); });
  connect(separate_, &QCheckBox::toggled, this, [this] { guarded([this] { refreshView(); }); });
  connect(xAxis_, &QComboBox::currentIndexChanged, this, [this] { guarded([this] { refreshView(); }); });
  connect(canvas_, &PlotCanvas::cursorMoved, this, [this] { readout_->setText(readout()); });
  connect(match_, &QLineEdit::returnPressed, this, [this] { guarded([this] { setMatch(match_->text()); }); });

  comm.AddTap(&received_);
  frameTimer_.setInterval(kFrameMs);
  connect(&frameTimer_, &QTimer::timeout, this, [this] { guarded([this] { frame(); }); });
  frameTimer_.start();
  resize(820, 480);
  frame();
}

PlotWindow::~PlotWindow() {
  // The component was given a pointer to received_, so it has to let go before that member is
  // destroyed. comm_ is null when the component went first, and then there is nothing to remove.
  if (comm_) comm_->RemoveTap(&received_);
}

// start_ is never reset, not even when the series start over, so times go on rising for the life
// of the window.
double PlotWindow::now() const {
  return std::chrono::duration<double>(MonoClock::now() - start_).count();
}

void PlotWindow::takeReceived() {
  const int seriesBefore = data_.seriesCount();
  const std::uint64_t rowsBefore = data_.rowsAdded();
  for (const Record& record : received_.take())
    feed_.feed(record.bytes, std::chrono::duration<double>(record.monotonic - start_).count());
  const double current = now();
  // Running, one span back from now is enough. Paused at 700 s with a span of 10 s, rows from 690
  // s are kept; at 2000 s the limit of 1200 s takes over and the frozen view loses what is older
  // than 800 s.
  double keepFrom = current - span();
  if (paused_) keepFrom = std::min(keepFrom, frozenEnd_ - span());
  data_.dropBefore(std::max(keepFrom, current - kMaxKeptSeconds));
  // Lines without numbers add no rows and so ask for no redraw.
  if (data_.rowsAdded() != rowsBefore) dirty_ = true;
  if (data_.seriesCount() != seriesBefore) addLegendEntries();
}

void PlotWindow::frame() {
  takeReceived();
  const QString device = comm_ ? QString::fromStdString(comm_->DeviceName()) : QString();
  const QString title = device.isEmpty() ? QStringLiteral("Plot") : QStringLiteral("Plot \u2014 ") + device;
  if (windowTitle() != title) setWindowTitle(title);
  // Running, the view follows the clock while there is something to scroll.
  if (dirty_ || (!paused_ && data_.rowCount() > 0)) refreshView();
  // Cleared after the refresh, so rows taken in this frame are drawn once; while paused, nothing
  // more is drawn until new rows come or a control changes.
  dirty_ = false;
}

// Starts from the canvas's present view, so whatever is not set here stays as it was. That
// includes the hidden bits of series that have no legend box yet.
void PlotWindow::refreshView() {
  PlotView view = canvas_->view();
  view.end = paused_ ? frozenEnd_ : now();
  view.span = span();
  view.autoScale = autoScale_->isChecked();
  view.yMin = yMin_->value();
  view.yMax = yMax_->value();
  view.separateScales = separate_->isChecked();
  view.xSeries = xAxis_->currentData().toInt();
  for (std::size_t i = 0; i < shown_.size(); ++i) view.hidden.set(i, !shown_[i]->isChecked());
  canvas_->setView(view);
  readout_->setText(readout());
  // The counts change with every line: told a few times a second, not at every frame.
  if (statusShown_.isValid() && statusShown_.elapsed() < kStatusMs && !paused_) return;
  statusShown_.start();
  // Both row calls give positions in the same sequence, so their difference is the number of rows
  // in view.
  QString status = QStringLiteral("%1 lines read, %2 with numbers; %3 rows in view")
                       .arg(feed_.lines())
                       .arg(data_.rowsAdded())
                       .arg(data_.firstRowAfter(view.end) - data_.firstRowAt(view.end - view.span));
  if (feed_.linesCut() > 0)
    status += QStringLiteral("; %1 lines longer than %2 characters cut").arg(feed_.linesCut()).arg(PlotFeed::kMaxLineChars);
  // Without a finite start for the raw rows, the right edge of the view is shown in its place.
  if (const std::optional<double> from = data_.rawFrom())
    status += QStringLiteral("; the oldest %1 lines are drawn only: the copy and the read-out hold the newest %2 "
                             "(from %3 s)")
                  .arg(data_.rowsDropped())
                  .arg(PlotData::kRawRows)
                  .arg(std::isfinite(*from) ? *from : view.end, 0, 'f', 3);
  if (data_.fieldsOverLimit() > 0)
    status += QStringLiteral("; %1 values of series beyond the first %2 not plotted")
                  .arg(data_.fieldsOverLimit())
                  .arg(kMaxPlotSeries);
  if (paused_) status += QStringLiteral(" (paused)");
  status_->setText(status);
}

// Starts at the number of boxes already there, so calling it again adds nothing twice and
// shown_[s] stays the box of series s. The box is checked before its signal is connected, which
// avoids a refresh for each new entry.
void PlotWindow::addLegendEntries() {
  for (int s = static_cast<int>(shown_.size()); s < data_.seriesCount(); ++s) {
    auto* box = new QCheckBox(data_.name(s), plotArea_);
    box->setObjectName(QStringLiteral("Series%1").arg(s + 1));
    box->setIcon(swatch(PlotCanvas::colour(s)));
    box->setChecked(true);
    connect(box, &QCheckBox::toggled, this, [this] { guarded([this] { refreshView(); }); });
    legend_->insertWidget(legend_->count() - 1, box);
    shown_.push_back(box);
    xAxis_->addItem(data_.name(s), s);
  }
}

// findData gives -1 for a series that is not listed, which max turns into position 0, time. Series
// 2 stands at position 3.
void PlotWindow::setXSeries(int series) {
  xAxis_->setCurrentIndex(std::max(0, xAxis_->findData(series)));
}

int PlotWindow::xSeries() const { return xAxis_->currentData().toInt(); }

void PlotWindow::setSpan(int seconds) { span_->setValue(std::clamp(seconds, kMinSpanSeconds, kMaxSpanSeconds)); }

int PlotWindow::span() const { return span_->value(); }

// Waiting records are taken before the edge is frozen, so the still view includes them. paused_
// has to change before setChecked: that emits toggled, which calls this method again, and the
// first line then ends the second call.
void PlotWindow::setPaused(bool paused) {
  if (paused == paused_) return;
  if (paused) takeReceived();
  paused_ = paused;
  frozenEnd_ = now();
  pause_->setChecked(paused);
  pause_->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
  refreshView();
}

// A running plot is brought up to date first, so the rows reach up to this moment; a paused one
// gives the frozen range. Only the time range is passed on, not the legend's check boxes.
QString PlotWindow::visibleCsv() {
  if (!paused_) {
    takeReceived();
    refreshView();
  }
  const PlotView& view = canvas_->view();
  return data_.csv(view.end - view.span, view.end);
}

void PlotWindow::copyCsv() { QApplication::clipboard()->setText(visibleCsv()); }

// QSaveFile writes to a temporary file and replaces the target only in commit(). If an earlier
// step fails, the chain stops, nothing is committed and an existing file keeps its content.
bool PlotWindow::saveCsv(const QString& path, QString& why) {
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly) && file.write(visibleCsv().toUtf8()) >= 0 && file.commit()) return true;
  why = file.errorString();
  return false;
}

bool PlotWindow::savePng(const QString& path, QString& why) {
  QSaveFile file(path);
  // Grabs the area holding canvas and legend, so the controls, read-out and status line stay out
  // of the picture.
  if (file.open(QIODevice::WriteOnly) && plotArea_->grab().save(&file, "PNG") && file.commit()) return true;
  why = file.errorString();
  return false;
}

// An empty path means the dialog was cancelled. The rows are collected after it closes, so a
// running plot saves the view of that later moment; pausing first fixes the range.
void PlotWindow::askSaveCsv() {
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save CSV"), QStringLiteral("plot.csv"),
                                                    QStringLiteral("CSV files (*.csv);;All files (*)"));
  QString why;
  // Both texts go into one arg() call, so a path that itself contains "%2" is not filled in with
  // the reason.
  if (!path.isEmpty() && !saveCsv(path, why)) showErrorDialog(QStringLiteral("Cannot save %1: %2").arg(path, why));
}

void PlotWindow::askSavePng() {
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save PNG"), QStringLiteral("plot.png"),
                                                    QStringLiteral("PNG pictures (*.png);;All files (*)"));
  QString why;
  if (!path.isEmpty() && !savePng(path, why)) showErrorDialog(QStringLiteral("Cannot save %1: %2").arg(path, why));
}

// The pattern is compiled before anything changes, so a refused one leaves the reader, the rows
// and the legend alone and only shows the reason. An empty pattern leaves match unset, which makes
// the reader take every number again.
bool PlotWindow::setMatch(const QString& pattern, QString* why) {
  std::optional<PlotMatch> match;
  if (!pattern.isEmpty()) {
    auto compiled = PlotMatch::compile(pattern);
    if (const QString* refused = std::get_if<QString>(&compiled)) {
      matchError_->setText(QStringLiteral("Not used: %1").arg(*refused));
      if (why) *why = *refused;
      return false;
    }
    match = std::move(std::get<PlotMatch>(compiled));
  }
  matchError_->clear();
  // Skipped when the text came from the field itself, which keeps the cursor where the user left
  // it. Setting the text does not emit returnPressed, so this method is not entered again.
  if (match_->text() != pattern) match_->setText(pattern);
  takeReceived();  // what came before is read the old way
  feed_.reader().setMatch(std::move(match));
  restartSeries();
  return true;
}

// Gives the pattern in use, which can differ from the field's text while that is being edited or
// after it was refused.
QString PlotWindow::match() const {
  const std::optional<PlotMatch>& match = feed_.reader().match();
  return match ? match->pattern() : QString();
}

void PlotWindow::restartSeries() {
  data_.clear();
  // Deleting a box also takes it out of the legend's layout and its parent.
  for (QCheckBox* box : shown_) delete box;
  // Has to come before the X entries are removed: removing the current one changes the index,
  // which runs refreshView, and that would read the deleted boxes. The entries go from the end, so
  // the choice finishes on time.
  shown_.clear();
  while (xAxis_->count() > 1) xAxis_->removeItem(xAxis_->count() - 1);
  dirty_ = true;
  refreshView();
}

// Along time, t is in seconds and each checked series is listed with its value there, or a dash
// when none is found within the search limit. Along a series, t is already that series' value, so
// no lookup is needed.
QString PlotWindow::readout() const {
  const std::optional<double> t = canvas_->cursor();
  if (!t) return {};
  // X–Y: what lies along X under the mouse, named by its series.
  if (const int x = xSeries(); x >= 0 && x < data_.seriesCount()) return data_.name(x) + u' ' + plotNumberText(*t);
  // The time first, by its unit alone: no series name can be taken for it.
  QString text = QStringLiteral("%1 s:").arg(*t, 0, 'f', 3);
  for (int s = 0; s < data_.seriesCount(); ++s) {
    // A series without a legend box yet counts as shown; the size test keeps the index within
    // shown_.
    if (s < static_cast<int>(shown_.size()) && !shown_[static_cast<std::size_t>(s)]->isChecked()) continue;
    const std::optional<double> value = data_.valueAt(s, *t, kReadoutSearchRows);
    text += QStringLiteral("   %1 %2").arg(data_.name(s), value ? plotNumberText(*value) : QStringLiteral("\u2014"));
  }
  return text;
}

}  // namespace commtest
