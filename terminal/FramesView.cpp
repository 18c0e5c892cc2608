/*
 * Shows frames in a table that is refreshed in steps: record batches go into the model, which
 * holds ended frames back until a timer publishes them together. rowsCame() follows new records, a
 * reached deadline and a change of decoding, and arms two single-shot timers, one to publish and
 * one to end an open frame by quiet. The bar's widgets and outside callers reach the model through
 * one checked setDecoding(), so a gap or end that does not parse never gets there. Finding,
 * selecting all and taking the whole text publish first, so waiting frames are not missed.
 */
#include "terminal/FramesView.h"

#include "framework/Dialogs.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace commtest {

using namespace protocols;

namespace {

// Rows of frames that failed their check in red, in every column; cells that hold what is
// being found on a yellow ground.
class CheckDelegate : public QStyledItemDelegate {
 public:
  CheckDelegate(const QString& findText, const Qt::CaseSensitivity& findCase, QObject* parent)
      : QStyledItemDelegate(parent), findText_(findText), findCase_(findCase) {}

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    // The base call fills in option->text and the palette, so it comes before both are used. The
    // find here looks at the text the cell displays, while find() searches the row's whole line.
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.data(FramesModel::kCheckRole).toInt() == static_cast<int>(Check::Bad)) {
      option->palette.setColor(QPalette::Text, QColor(0xC0, 0x00, 0x00));
      // Selected cells are drawn with HighlightedText, so they need a red of their own that reads
      // on the selection's ground.
      option->palette.setColor(QPalette::HighlightedText, QColor(0xFF, 0xC0, 0xC0));
    }
    if (!findText_.isEmpty() && option->text.contains(findText_, findCase_))
      option->backgroundBrush = QColor(0xFF, 0xE8, 0x6E);
  }

 private:
  // References to the view's own members: a new find text reaches the cells with a repaint alone,
  // and the members must be there whenever a cell is painted.
  const QString& findText_;
  const Qt::CaseSensitivity& findCase_;
};

}  // namespace

FramesView::FramesView(qsizetype maxRows, QWidget* parent) : QWidget(parent), model_(new FramesModel(maxRows, this)) {
  setObjectName(QStringLiteral("FramesView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QHBoxLayout;
  auto* decodeLabel = new QLabel(QStringLiteral("&Decode"), this);
  bar->addWidget(decodeLabel);
  decoder_ = new QComboBox(this);
  decoder_->setObjectName(QStringLiteral("FramesDecoder"));
  decoder_->setAccessibleName(QStringLiteral("Frames decoder"));
  decoder_->addItems(decoderNames());
  decodeLabel->setBuddy(decoder_);
  bar->addWidget(decoder_);
  auto* gapLabel = new QLabel(QStringLiteral("&Gap ms"), this);
  bar->addWidget(gapLabel);
  gap_ = new QLineEdit(this);
  gap_->setObjectName(QStringLiteral("FramesGap"));
  gap_->setAccessibleName(QStringLiteral("Frames gap in milliseconds"));
  gap_->setPlaceholderText(QStringLiteral("its own"));
  gap_->setToolTip(QStringLiteral("A frame ends after this many milliseconds of quiet (fractions allowed); "
                                  "empty: the decoder's own framing"));
  gapLabel->setBuddy(gap_);
  bar->addWidget(gap_);
  auto* endLabel = new QLabel(QStringLiteral("E&nd"), this);
  bar->addWidget(endLabel);
  end_ = new QLineEdit(this);
  end_->setObjectName(QStringLiteral("FramesEnd"));
  end_->setAccessibleName(QStringLiteral("Frames end"));
  end_->setPlaceholderText(QStringLiteral("its own"));
  end_->setToolTip(QStringLiteral("A frame ends with lf, cr, crlf or 0xNN; empty: the decoder's own framing"));
  endLabel->setBuddy(end_);
  bar->addWidget(end_);
  why_ = new QLabel(this);
  why_->setObjectName(QStringLiteral("FramesWhy"));
  bar->addWidget(why_);
  bar->addStretch(1);
  tally_ = new QLabel(this);
  tally_->setObjectName(QStringLiteral("FramesTally"));
  bar->addWidget(tally_);
  layout->addLayout(bar);
  notice_ = new QLabel(this);
  notice_->setObjectName(QStringLiteral("FramesNotice"));
  notice_->hide();
  layout->addWidget(notice_);

  table_ = new QTableView(this);
  table_->setObjectName(QStringLiteral("FramesTable"));
  table_->setAccessibleName(QStringLiteral("Frames"));
  // Set before the header's sections are sized below: without a model there are no sections.
  table_->setModel(model_);
  // setItemDelegate() takes no ownership, so the table is also the delegate's parent.
  table_->setItemDelegate(new CheckDelegate(findText_, findCase_, table_));
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setWordWrap(false);
  table_->setTextElideMode(Qt::ElideRight);
  // Comes before the row height and the column widths, which are measured in this font.
  table_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  table_->verticalHeader()->hide();
  // One height for every row: the table lays out a hundred thousand rows without asking each.
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 4);
  QHeaderView* header = table_->horizontalHeader();
  const QFontMetrics metrics = table_->fontMetrics();
  header->resizeSection(FramesModel::Time, metrics.horizontalAdvance(QStringLiteral("00:00:00.000")) + 16);
  header->resizeSection(FramesModel::Way, metrics.horizontalAdvance(QStringLiteral("Direction")) + 16);
  header->resizeSection(FramesModel::Length, metrics.horizontalAdvance(QStringLiteral("Length")) + 16);
  // Three characters a byte (two digits and a blank) for the 24 bytes of kShownBytes, 72 in all;
  // the two numbers go together.
  header->resizeSection(FramesModel::Bytes, metrics.horizontalAdvance(QString(24 * 3, u'0')));
  header->resizeSection(FramesModel::CheckResult, metrics.horizontalAdvance(QStringLiteral("CRC bad (want 85C9)")) + 16);
  header->setSectionResizeMode(FramesModel::Reading, QHeaderView::Stretch);
  layout->addWidget(table_, 1);

  auto* copyAction = new QAction(QStringLiteral("Copy"), table_);
  copyAction->setShortcut(QKeySequence::Copy);
  // Works only while the table has the focus, so the gap and end fields keep their own copy
  // shortcut.
  copyAction->setShortcutContext(Qt::WidgetShortcut);
  table_->addAction(copyAction);
  connect(copyAction, &QAction::triggered, this, [this] { guarded([this] { copy(); }); });

  model_->setHeld(true);
  showing_.setSingleShot(true);
  showing_.setInterval(kShowMs);
  connect(&showing_, &QTimer::timeout, this, [this] { guarded([this] { showPending(); }); });
  deadline_.setSingleShot(true);
  // A coarse timer may be some percent off and fire early, before the quiet has passed.
  deadline_.setTimerType(Qt::PreciseTimer);
  connect(&deadline_, &QTimer::timeout, this, [this] {
    guarded([this] {
      model_->expire(MonoClock::now());
      // Arms the timer again, as another open frame may have a later deadline.
      rowsCame();
    });
  });
  connect(decoder_, &QComboBox::currentIndexChanged, this, [this] { guarded([this] { applyBar(); }); });
  for (QLineEdit* edit : {gap_, end_})
    connect(edit, &QLineEdit::editingFinished, this, [this] { guarded([this] { applyBar(); }); });
  showTally();
}

void FramesView::addRecords(const std::vector<Record>& records) {
  model_->add(records);
  rowsCame();
}

void FramesView::setLine(const LineConfig& config) {
  // Only the rate and the bits per character set the default quiet. Other changes return here, as
  // applying the decoding again would end the frames still open.
  if (config.rate == line_.rate && bitsPerChar(config) == bitsPerChar(line_)) return;
  line_ = config;
  applyBar();
}

// Both texts are checked before anything is changed, the gap first, so a refusal leaves the model
// as it was. An empty text leaves its optional unset, which stands for the decoder's own framing.
bool FramesView::setDecoding(DecoderKind decoder, const QString& gap, const QString& end, QString* why) {
  std::optional<std::chrono::nanoseconds> quiet;
  std::optional<QByteArray> delimiter;
  QString refused;
  if (!gap.isEmpty() && !(quiet = frameGapNamed(gap)))
    refused = QStringLiteral("gap '%1' is not a number of milliseconds above 0 and at most 60000").arg(gap);
  else if (!end.isEmpty() && !(delimiter = frameEndNamed(end)))
    refused = QStringLiteral("end '%1' is not lf, cr, crlf or 0xNN").arg(end);
  why_->setText(refused.isEmpty() ? QString() : QStringLiteral("Not used: ") + refused);
  if (!refused.isEmpty()) {
    if (why) *why = refused;
    return false;
  }
  // Without this, setCurrentText() would run applyBar(), which would come back here with the old
  // gap and end still in their fields.
  const QSignalBlocker blockDecoder(decoder_);
  decoder_->setCurrentText(decoderName(decoder));
  // Written only when different, since setText() moves the cursor and drops the undo history.
  if (gap_->text() != gap) gap_->setText(gap);
  if (end_->text() != end) end_->setText(end);
  // At 9600 baud and 10 bits a character, one character takes about 1.04 ms, so a default quiet of
  // 3.5 characters is about 3.65 ms.
  model_->setDecoding(framingFor(decoder, characterTime(line_.rate, bitsPerChar(line_)), quiet, delimiter), decoder);
  rowsCame();
  return true;
}

void FramesView::setDecoding(DecoderKind decoder, const std::optional<std::chrono::nanoseconds>& gap,
                             const std::optional<QByteArray>& end) {
  // The values go through their text form, so the bar shows them and they pass the same check.
  setDecoding(decoder, gap ? frameGapText(*gap) : QString(), end ? frameEndText(*end) : QString());
}

std::optional<std::chrono::nanoseconds> FramesView::gap() const { return frameGapNamed(gap_->text().trimmed()); }

std::optional<QByteArray> FramesView::end() const { return frameEndNamed(end_->text().trimmed()); }

void FramesView::notice(const QString& text) {
  notice_->setText(text);
  notice_->setVisible(!text.isEmpty());
}

void FramesView::applyBar() {
  // The trimmed text is also written back by setDecoding(): " 5 " becomes "5" in the field.
  setDecoding(decoderNamed(decoder_->currentText()).value_or(DecoderKind::Plain), gap_->text().trimmed(),
              end_->text().trimmed());
}

void FramesView::rowsCame() {
  armDeadline();
  // A running timer is not started again, or steady traffic would put off the display for good:
  // with a batch every 30 ms, rows still appear 100 ms after the first.
  if (model_->pending() && !showing_.isActive()) showing_.start();
}

void FramesView::showPending() {
  // Callers other than the timer come here too; what it was waiting for is published now.
  showing_.stop();
  model_->publish();
  showTally();
  if (!paused_) table_->scrollToBottom();
}

void FramesView::armDeadline() {
  const std::optional<MonoClock::time_point> due = model_->deadline();
  if (!due) {
    deadline_.stop();
    return;
  }
  // Rounded up: the timer never fires before the deadline it is for.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - MonoClock::now());
  // A deadline already past gives a negative wait, which QTimer does not take: 1.2 ms late rounds
  // up to -1, is raised to 0 and fires on the next pass of the event loop.
  deadline_.start(static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0)));
}

void FramesView::showTally() {
  QString text = tallyText(model_->tally(), model_->decoder());
  // The tally counts dropped rows too, so this explains why the table holds fewer.
  if (model_->dropped() > 0) text += QStringLiteral(" (the oldest %1 no longer shown)").arg(model_->dropped());
  tally_->setText(text);
}

void FramesView::setFindText(const QString& text, bool matchCase) {
  findText_ = text;
  findCase_ = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
  table_->viewport()->update();
}

bool FramesView::findNext() { return find(1); }
bool FramesView::findPrevious() { return find(-1); }

bool FramesView::find(int step) {
  // Publishing may remove old rows, so it comes before the row count and the current row are read.
  showPending();
  const int rows = model_->rowCount();
  if (findText_.isEmpty() || rows == 0) return false;
  // With no current row the search starts just outside the table, so the first row tried is 0
  // going forward and the last going back.
  const int current = table_->currentIndex().isValid() ? table_->currentIndex().row() : (step > 0 ? -1 : rows);
  for (int i = 1; i <= rows; ++i) {
    // Adding rows keeps the remainder from being negative: of 5 rows, back from row 0 gives -1,
    // then 4; forward from row 4 gives 0. The current row itself is tried last.
    const int row = ((current + step * i) % rows + rows) % rows;
    if (!model_->line(row).contains(findText_, findCase_)) continue;
    table_->selectRow(row);
    table_->scrollTo(model_->index(row, 0));
    return true;
  }
  return false;
}

QString FramesView::selectedText() const {
  QList<QModelIndex> rows = table_->selectionModel()->selectedRows();
  // The selection model gives the rows in no promised order.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QString text;
  for (const QModelIndex& index : rows) text += model_->line(index.row()) + u'\n';
  return text;
}

QString FramesView::text() {
  showPending();
  QString text;
  for (int row = 0; row < model_->rowCount(); ++row) text += model_->line(row) + u'\n';
  return text;
}

void FramesView::selectAll() {
  showPending();
  table_->selectAll();
}

void FramesView::copy() { QApplication::clipboard()->setText(selectedText()); }

void FramesView::clear() {
  model_->clear();
  // Stops the publishing timer and shows the counts starting again.
  showPending();
  // The open frames went with the rows, so a deadline armed for one of them must not stay.
  armDeadline();
}

void FramesView::setPaused(bool paused) {
  // Pausing holds back only the scrolling; rows are still published, and resuming jumps to the
  // newest.
  paused_ = paused;
  if (!paused_) table_->scrollToBottom();
}

}  // namespace commtest
