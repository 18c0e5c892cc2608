#pragma once
// The terminal's Frames view: the frames of its port in a table (FramesModel: time,
// direction, length, bytes, reading, check), the frames that failed their check in red
// and counted below, a bar choosing the decoder and, in place of its own framing, the
// quiet (ms) and the end (lf, cr, crlf, 0xNN) that cut frames. It takes the port's records
// in batches as the other views do; find, copy (the rows as the frames command prints them),
// clear and pause work on the rows.

#include "device/LineConfig.h"
#include "terminal/FramesModel.h"

#include <QTimer>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;

namespace commtest {

class FramesView : public QWidget {
  Q_OBJECT

 public:
  static constexpr qsizetype kDefaultRows = 100000;
  // Frames that ended become rows at most this often: the table is laid out and painted a
  // few times a second however many frames a second come.
  static constexpr int kShowMs = 100;

  explicit FramesView(qsizetype maxRows = kDefaultRows, QWidget* parent = nullptr);

  // A batch of the port's records (port 0 of the window). The frames it ends are rows
  // within kShowMs.
  void addRecords(const std::vector<Record>& records);
  // The frames that ended since rows were last shown, as rows now.
  void showPending();
  // The port's line settings: the default quiet is 3.5 of its characters.
  void setLine(const LineConfig& config);
  // Reads frames by decoder, cut by gap and end as --frame-gap and --frame-end write them
  // ("" for the decoder's own framing). False, with why, when gap or end is not valid:
  // frames are read as before.
  bool setDecoding(protocols::DecoderKind decoder, const QString& gap = {}, const QString& end = {},
                   QString* why = nullptr);
  // The same from values (a setup's), which are valid.
  void setDecoding(protocols::DecoderKind decoder, const std::optional<std::chrono::nanoseconds>& gap,
                   const std::optional<QByteArray>& end);
  // What frames are read by now: the decoder and the framing given in place of its own.
  protocols::DecoderKind decoder() const { return model_->decoder(); }
  std::optional<std::chrono::nanoseconds> gap() const;
  std::optional<QByteArray> end() const;
  // A line of the window's own (what a transfer is doing), shown above the table until the
  // next.
  void notice(const QString& text);

  // Find: every cell that holds text on a yellow ground ("" ends the find); the next
  // (previous) row whose line holds it selected and scrolled into sight, after (before) the
  // current row, around the end; false when no row does.
  void setFindText(const QString& text, bool matchCase);
  bool findNext();
  bool findPrevious();
  // The selected rows as lines (each ended by a line break), in order; all rows for text().
  QString selectedText() const;
  QString text();
  void selectAll();
  void copy();
  void clear();
  // Paused, the table stays where it is while frames go on being read and kept.
  void setPaused(bool paused);
  bool paused() const { return paused_; }

  FramesModel& model() { return *model_; }
  QTableView& table() { return *table_; }

 private:
  bool find(int step);
  void armDeadline();
  void rowsCame();
  void applyBar();
  void showTally();

  FramesModel* model_;
  QTableView* table_;
  QComboBox* decoder_;
  QLineEdit* gap_;
  QLineEdit* end_;
  QLabel* why_;
  QLabel* tally_;
  QLabel* notice_;
  QTimer deadline_;
  QTimer showing_;
  LineConfig line_;
  QString findText_;
  Qt::CaseSensitivity findCase_ = Qt::CaseInsensitive;
  bool paused_ = false;
};

}  // namespace commtest
