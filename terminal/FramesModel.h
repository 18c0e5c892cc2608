#pragma once
// The frames of a window's ports as a table, for the terminal's Frames view: one row a
// frame, in the order the frames ended, with the columns time (of its first byte),
// direction (RX what came in, TX what the window sent; "RX 2", "TX 2" on the second port),
// length, bytes, reading and check. The records come in batches; a port's two directions
// are framed alike and read by one decoder, so an answer is read against its request. A frame that fails its check is a row like any other,
// marked (check() says Bad) and counted. At most maxRows rows are kept, and rows of at most
// maxBytes (a row counts its frame's bytes, its reading's characters two bytes each, and
// kRowBytes): the oldest go first, and are counted. Qt Core only.

#include "protocols/FrameLine.h"
#include "protocols/FrameStream.h"
#include "serial/Record.h"

#include <QAbstractTableModel>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace commtest {

class FramesModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column : int { Time, Way, Length, Bytes, Reading, CheckResult, kColumns };
  // The bytes cell shows this many at most, and the reading cell this many characters, then
  // "…" (the cell's tool tip and the row's line have them all). A cell's text is laid out
  // each time it is painted: what cannot be seen is not given.
  static constexpr qsizetype kShownBytes = 24;
  static constexpr qsizetype kShownReading = 160;
  // data() of every column in this role: the row's check result (protocols::Check), by
  // which a view marks the frames that failed theirs.
  static constexpr int kCheckRole = Qt::UserRole + 1;

  explicit FramesModel(qsizetype maxRows, QObject* parent = nullptr) : FramesModel(maxRows, byteBoundFor(maxRows), parent) {}
  FramesModel(qsizetype maxRows, qsizetype maxBytes, QObject* parent = nullptr);
  // The byte bound that goes with a row bound: kBytesPerRow a row (a short frame and its
  // reading), at least kMinBytes (a few of the longest frames).
  static qsizetype byteBoundFor(qsizetype rows) { return std::max(rows * kBytesPerRow, kMinBytes); }
  static constexpr qsizetype kRowBytes = 64;
  static constexpr qsizetype kBytesPerRow = 160;
  static constexpr qsizetype kMinBytes = 1024 * 1024;
  ~FramesModel() override;

  // How frames are cut and read from now on. The frames still open end first, read the old
  // way: nothing is lost or read twice.
  void setDecoding(const protocols::FrameRule& rule, protocols::DecoderKind decoder);
  protocols::DecoderKind decoder() const { return decoder_; }
  // The records' data framed and read; ended frames become rows. A port closing or going
  // away ends its frames open. Ports after the second are passed over.
  void add(const std::vector<Record>& records);
  // When an open frame ends by quiet if nothing more comes (the owner's timer), and its end.
  std::optional<MonoClock::time_point> deadline() const;
  void expire(MonoClock::time_point now);
  // Every frame still open becomes a row now.
  void flush();
  // Held, frames that end wait to become rows until publish() (a view shows rows a few
  // times a second, not at every batch); their counts are in tally() at once.
  void setHeld(bool held);
  void publish();
  bool pending() const { return !pending_.empty(); }
  // No rows; the counts start again (the frames open are dropped with them).
  void clear();

  // Frames since the last clear (rows dropped included) and those that failed their check.
  const protocols::FrameTally& tally() const { return tally_; }
  std::uint64_t dropped() const { return dropped_; }
  // A row as the frames command prints it ("12:00:00.123  RX  8  01 03 ...  reading").
  QString line(int row) const;
  protocols::Check check(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  static constexpr std::size_t kPorts = 2;
  struct Row {
    protocols::Frame frame;
    protocols::Reading reading;
    std::uint8_t port = 0;
    bool sent = false;
  };
  struct Ended {
    protocols::DecodedFrame frame;
    std::uint8_t port = 0;
  };
  // The frames each port's stream ended into ended_, to the rows (or pending_).
  void append();
  static qsizetype costOf(const protocols::Frame& frame, const protocols::Reading& reading);
  static QString wayOf(const Row& row);

  qsizetype maxRows_;
  qsizetype maxBytes_;
  qsizetype bytes_ = 0;  // the rows' cost
  protocols::FrameRule rule_;
  protocols::DecoderKind decoder_ = protocols::DecoderKind::Plain;
  std::array<std::unique_ptr<protocols::FrameStream>, kPorts> frames_;
  std::deque<Row> rows_;
  std::vector<Ended> pending_;
  bool held_ = false;
  protocols::FrameTally tally_;
  std::uint64_t dropped_ = 0;
  mutable protocols::ClockText clock_;
  std::array<std::vector<protocols::DecodedFrame>, kPorts> ended_;
};

}  // namespace commtest
