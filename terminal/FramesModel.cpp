/*
 * Serial records become table rows, one for a frame that ended. Each port has a FrameStream that
 * cuts its bytes into frames and reads them; what it finishes collects in ended_, append() counts
 * it and moves it to pending_, and publish() puts it into rows_ within the row and byte bounds,
 * telling the attached views. Holding stops just the last step, so cutting and counting go on.
 * Frames that end by time need the caller to ask deadline() and call expire() once it has come.
 */
#include "terminal/FramesModel.h"

#include <algorithm>

namespace commtest {

using namespace protocols;

namespace {

// The streams of the one frame stream: what came in, what the window sent.
constexpr std::size_t kReceived = 0, kSent = 1;

std::unique_ptr<FrameStream> streamFor(const FrameRule& rule, DecoderKind decoder) {
  auto frames = std::make_unique<FrameStream>(rule, decoder, 2);
  // What the window sends are requests; what comes in may be answers or (on a bus heard
  // passively) requests of another master: the decoder judges those.
  frames->setSender(kSent, Sender::Client);
  // Modbus RTU is half duplex: a request ends where its answer begins.
  frames->setTurnTaking(decoder == DecoderKind::ModbusRtu);
  return frames;
}

}  // namespace

// The row bound is at least 1, so publish() has a row to insert whenever something is pending; one
// frame may exceed maxBytes alone and still stays.
FramesModel::FramesModel(qsizetype maxRows, qsizetype maxBytes, QObject* parent)
    : QAbstractTableModel(parent),
      maxRows_(std::max<qsizetype>(maxRows, 1)),
      maxBytes_(maxBytes),
      rule_(framingFor(DecoderKind::Plain, {})) {
  for (auto& frames : frames_) frames = streamFor(rule_, decoder_);
}

FramesModel::~FramesModel() = default;

// Open frames are finished under the old rule and appended before the streams are replaced, or
// they would be lost. Rows already shown keep the reading they got.
void FramesModel::setDecoding(const FrameRule& rule, DecoderKind decoder) {
  for (std::size_t port = 0; port < kPorts; ++port) frames_[port]->flush(ended_[port]);
  append();
  rule_ = rule;
  decoder_ = decoder;
  for (auto& frames : frames_) frames = streamFor(rule_, decoder_);
}

void FramesModel::add(const std::vector<Record>& records) {
  for (const Record& record : records) {
    if (record.port >= kPorts) continue;
    FrameStream& frames = *frames_[record.port];
    if (record.kind == RecordKind::Event) {
      // An open frame ends with the connection instead of running on into bytes of the next one.
      if (record.event == TapEvent::Closed || record.event == TapEvent::Lost) frames.flush(ended_[record.port]);
      continue;
    }
    frames.feed(record.direction == Direction::Sent ? kSent : kReceived, record.bytes,
                Stamp{record.monotonic, record.wall}, ended_[record.port]);
  }
  // Once for the whole batch, so that both ports' frames are sorted together.
  append();
}

std::optional<MonoClock::time_point> FramesModel::deadline() const {
  std::optional<MonoClock::time_point> earliest;
  for (const auto& frames : frames_)
    if (const auto due = frames->deadline(); due && (!earliest || *due < *earliest)) earliest = due;
  return earliest;
}

void FramesModel::expire(MonoClock::time_point now) {
  for (std::size_t port = 0; port < kPorts; ++port) frames_[port]->expire(now, ended_[port]);
  append();
}

void FramesModel::flush() {
  for (std::size_t port = 0; port < kPorts; ++port) frames_[port]->flush(ended_[port]);
  append();
}

void FramesModel::setHeld(bool held) {
  held_ = held;
  // What piled up in pending_ goes in as one batch, and the bounds are applied to it then.
  if (!held_) publish();
}

void FramesModel::clear() {
  beginResetModel();
  rows_.clear();
  bytes_ = 0;
  // Held frames go too, and the fresh streams below forget half-received ones; the rule, the
  // decoder and the hold stay.
  pending_.clear();
  for (auto& frames : frames_) frames = streamFor(rule_, decoder_);
  tally_ = {};
  dropped_ = 0;
  endResetModel();
}

void FramesModel::append() {
  // Frames held from earlier calls stay in front: just those added from here on are sorted, and
  // equal times keep the lower port first.
  const std::size_t from = pending_.size();
  for (std::size_t port = 0; port < kPorts; ++port) {
    for (DecodedFrame& frame : ended_[port]) {
      // Counted before the move, and before the bounds apply, so the tally includes frames that
      // never become rows.
      tally_.count(frame.reading);
      pending_.push_back({std::move(frame), static_cast<std::uint8_t>(port)});
    }
    ended_[port].clear();
  }
  if (pending_.size() == from) return;
  // The two ports' frames of one batch in the order their last bytes came.
  std::stable_sort(pending_.begin() + static_cast<std::ptrdiff_t>(from), pending_.end(),
                   [](const Ended& a, const Ended& b) { return a.frame.frame.last.monotonic < b.frame.frame.last.monotonic; });
  if (!held_) publish();
}

// Text counts two bytes a UTF-16 unit: 8 frame bytes with a 20-unit reading and a 2-unit check
// cost 8 + 44 = 52, plus kRowBytes. publish() adds this on insertion and subtracts it on removal,
// so a row's content must not change in between, or bytes_ drifts.
qsizetype FramesModel::costOf(const protocols::Frame& frame, const protocols::Reading& reading) {
  return frame.bytes.size() + 2 * (reading.text.size() + reading.check.size()) + kRowBytes;
}

void FramesModel::publish() {
  if (pending_.empty()) return;
  // Only the newest of them can stay, within both bounds (the newest always does); the
  // oldest rows go to make room.
  const auto incoming = static_cast<qsizetype>(pending_.size());
  qsizetype staying = 0, stayingCost = 0;
  // Walks back from the newest: with maxRows_ 1000 and 1200 pending, at most 1000 stay and at
  // least the 200 oldest are skipped.
  for (auto it = pending_.rbegin(); it != pending_.rend() && staying < maxRows_; ++it) {
    const qsizetype cost = costOf(it->frame.frame, it->frame.reading);
    if (staying > 0 && stayingCost + cost > maxBytes_) break;
    stayingCost += cost;
    ++staying;
  }
  const qsizetype skipped = incoming - staying;
  qsizetype drop = 0, freed = 0;
  const auto kept = static_cast<qsizetype>(rows_.size());
  // With maxRows_ 1000, 990 rows kept and 30 staying, 20 rows go; the byte bound may take more,
  // down to none left.
  while (drop < kept && (kept - drop + staying > maxRows_ || bytes_ - freed + stayingCost > maxBytes_)) {
    const Row& oldest = rows_[static_cast<std::size_t>(drop)];
    freed += costOf(oldest.frame, oldest.reading);
    ++drop;
  }
  if (drop > 0) {
    beginRemoveRows({}, 0, static_cast<int>(drop - 1));
    rows_.erase(rows_.begin(), rows_.begin() + drop);
    endRemoveRows();
  }
  bytes_ += stayingCost - freed;
  dropped_ += static_cast<std::uint64_t>(drop + skipped);
  const auto first = static_cast<int>(rows_.size());
  beginInsertRows({}, first, first + static_cast<int>(staying) - 1);
  for (auto it = pending_.begin() + skipped; it != pending_.end(); ++it)
    rows_.push_back({std::move(it->frame.frame), std::move(it->frame.reading), it->port, it->frame.stream == kSent});
  endInsertRows();
  pending_.clear();
}

QString FramesModel::wayOf(const Row& row) {
  QString way = row.sent ? QStringLiteral("TX") : QStringLiteral("RX");
  // Ports count from 1 in the text and the first one's number is left out: sent on port 1 gives
  // "TX 2", on port 0 "TX".
  if (row.port > 0) way += QStringLiteral(" %1").arg(row.port + 1);
  return way;
}

QString FramesModel::line(int row) const {
  const Row& r = rows_[static_cast<std::size_t>(row)];
  return frameLine(r.frame, r.reading, wayOf(r), clock_);
}

Check FramesModel::check(int row) const { return rows_[static_cast<std::size_t>(row)].reading.result; }

int FramesModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FramesModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant FramesModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  if (role == kCheckRole) return static_cast<int>(row.reading.result);
  // The whole text shows on hover just where the cell cuts it.
  if (role == Qt::ToolTipRole) {
    if (index.column() == Bytes && row.frame.bytes.size() > kShownBytes) return hexBytes(row.frame.bytes);
    if (index.column() == Reading && row.reading.text.size() > kShownReading) return row.reading.text;
    return {};
  }
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case Time: return clock_.text(row.frame.first.wall);
    case Way: return wayOf(row);
    case Length: return static_cast<qlonglong>(row.frame.bytes.size());
    case Bytes: {
      if (row.frame.bytes.size() <= kShownBytes) return hexBytes(row.frame.bytes);
      // Cut before formatting, so a long frame costs no more hex than the cell shows.
      return hexBytes(QByteArrayView(row.frame.bytes).first(kShownBytes)) + QStringLiteral(" \u2026");
    }
    case Reading:
      if (row.reading.text.size() <= kShownReading) return row.reading.text;
      return QStringView(row.reading.text).first(kShownReading).toString() + QStringLiteral(" \u2026");
    case CheckResult: return row.reading.check;
    default: return {};
  }
}

QVariant FramesModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
  static const char* const names[kColumns] = {"Time", "Direction", "Length", "Bytes", "Reading", "Check"};
  return section >= 0 && section < kColumns ? QString::fromLatin1(names[section]) : QVariant();
}

}  // namespace commtest
