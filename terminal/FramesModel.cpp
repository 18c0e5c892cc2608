#include "terminal/FramesModel.h"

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

FramesModel::FramesModel(qsizetype maxRows, QObject* parent)
    : QAbstractTableModel(parent),
      maxRows_(std::max<qsizetype>(maxRows, 1)),
      rule_(framingFor(DecoderKind::Plain, {})),
      frames_(streamFor(rule_, DecoderKind::Plain)) {}

FramesModel::~FramesModel() = default;

void FramesModel::setDecoding(const FrameRule& rule, DecoderKind decoder) {
  frames_->flush(ended_);
  append(ended_);
  rule_ = rule;
  decoder_ = decoder;
  frames_ = streamFor(rule, decoder);
}

void FramesModel::add(const std::vector<Record>& records, std::uint8_t port) {
  for (const Record& record : records) {
    if (record.port != port) continue;
    if (record.kind == RecordKind::Event) {
      if (record.event == TapEvent::Closed || record.event == TapEvent::Lost) frames_->flush(ended_);
      continue;
    }
    frames_->feed(record.direction == Direction::Sent ? kSent : kReceived, record.bytes,
                  Stamp{record.monotonic, record.wall}, ended_);
  }
  append(ended_);
}

std::optional<MonoClock::time_point> FramesModel::deadline() const { return frames_->deadline(); }

void FramesModel::expire(MonoClock::time_point now) {
  frames_->expire(now, ended_);
  append(ended_);
}

void FramesModel::flush() {
  frames_->flush(ended_);
  append(ended_);
}

void FramesModel::setHeld(bool held) {
  held_ = held;
  if (!held_) publish();
}

void FramesModel::clear() {
  beginResetModel();
  rows_.clear();
  pending_.clear();
  frames_ = streamFor(rule_, decoder_);
  tally_ = {};
  dropped_ = 0;
  endResetModel();
}

void FramesModel::append(std::vector<DecodedFrame>& ended) {
  if (ended.empty()) return;
  for (DecodedFrame& frame : ended) {
    tally_.count(frame.reading);
    pending_.push_back(std::move(frame));
  }
  ended.clear();
  if (!held_) publish();
}

void FramesModel::publish() {
  std::vector<DecodedFrame>& ended = pending_;
  if (ended.empty()) return;
  // Only the newest maxRows of them can stay; the oldest rows go to make room.
  const auto incoming = static_cast<qsizetype>(ended.size());
  const qsizetype skipped = std::max<qsizetype>(0, incoming - maxRows_);
  const qsizetype staying = incoming - skipped;
  const qsizetype drop = std::min<qsizetype>(static_cast<qsizetype>(rows_.size()),
                                             std::max<qsizetype>(0, static_cast<qsizetype>(rows_.size()) + staying - maxRows_));
  if (drop > 0) {
    beginRemoveRows({}, 0, static_cast<int>(drop - 1));
    rows_.erase(rows_.begin(), rows_.begin() + drop);
    endRemoveRows();
  }
  dropped_ += static_cast<std::uint64_t>(drop + skipped);
  const auto first = static_cast<int>(rows_.size());
  beginInsertRows({}, first, first + static_cast<int>(staying) - 1);
  for (auto it = ended.begin() + skipped; it != ended.end(); ++it)
    rows_.push_back({std::move(it->frame), std::move(it->reading), it->stream == kSent});
  endInsertRows();
  ended.clear();
}

QString FramesModel::line(int row) const {
  const Row& r = rows_[static_cast<std::size_t>(row)];
  return frameLine(r.frame, r.reading, r.sent ? u"TX" : u"RX", clock_);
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
  if (role == Qt::ToolTipRole) {
    if (index.column() == Bytes && row.frame.bytes.size() > kShownBytes) return hexBytes(row.frame.bytes);
    if (index.column() == Reading && row.reading.text.size() > kShownReading) return row.reading.text;
    return {};
  }
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case Time: return clock_.text(row.frame.first.wall);
    case Way: return row.sent ? QStringLiteral("TX") : QStringLiteral("RX");
    case Length: return static_cast<qlonglong>(row.frame.bytes.size());
    case Bytes: {
      if (row.frame.bytes.size() <= kShownBytes) return hexBytes(row.frame.bytes);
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
