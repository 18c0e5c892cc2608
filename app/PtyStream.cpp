#include "app/PtyStream.h"

#include "app/ByteStreams.h"

#include <algorithm>

namespace commtest {
namespace {

// Reads of the master at one readiness before what they took is handed on, and the most
// bytes each may take. A master hands out at most its line discipline's 4 KiB a read: two
// reads take what an application's write of a few KiB brings, small pieces keep both lines
// of a relay busy, and no third read for the few bytes left over costs as much as a full
// one (they go at the next readiness).
constexpr int kBurstReads = 2;
constexpr qsizetype kReadPiece = 8 * 1024;
// Most bytes written at one go.
constexpr qsizetype kWritePiece = 64 * 1024;

}  // namespace

PtyStream::PtyStream(PtyMaster& pty, qsizetype limit, QObject* parent)
    : QObject(parent),
      pty_(pty),
      limit_(limit),
      readable_(pty.masterHandle(), QSocketNotifier::Read),
      writable_(pty.masterHandle(), QSocketNotifier::Write),
      watch_(pty.watchHandle(), QSocketNotifier::Read) {
  connect(&readable_, &QSocketNotifier::activated, this, &PtyStream::readSome);
  connect(&writable_, &QSocketNotifier::activated, this, &PtyStream::writeSome);
  connect(&watch_, &QSocketNotifier::activated, this, &PtyStream::watchOpens);
  update();
}

void PtyStream::send(const QByteArray& bytes) {
  if (stopped_ || bytes.isEmpty() || !present()) return;
  out_ += bytes;
  writeSome();
}

void PtyStream::setReading(bool on) {
  reading_ = on;
  update();
}

void PtyStream::update() {
  readable_.setEnabled(reading_ && !hungUp_ && !stopped_);
  writable_.setEnabled(unsent() > 0 && !stopped_);
}

void PtyStream::readSome() {
  QByteArray bytes(kBurstReads * kReadPiece, Qt::Uninitialized);
  bytes.resize(0);
  bool changed = false;
  for (int reads = 0; reads < kBurstReads && reading_; ++reads) {
    const qsizetype at = bytes.size();
    bytes.resize(at + kReadPiece);
    const PtyMaster::Reading r =
        pty_.read(reinterpret_cast<std::uint8_t*>(bytes.data() + at), static_cast<std::uint32_t>(kReadPiece));
    bytes.resize(at + r.got);
    changed = changed || r.settingsChanged;
    if (r.failed) {
      stopped_ = true;
      update();
      emit failed(QString::fromStdString(pty_.lastError()));
      return;
    }
    if (r.hungUp) {
      // The master polls as hung up until the slave is opened again: it is not read
      // meanwhile (the watch says when), and what was queued for the one that left is
      // not for the next.
      hungUp_ = true;
      out_.clear();
      offset_ = 0;
      update();
      if (!bytes.isEmpty()) emit received(bytes);
      emit closed();
      return;
    }
    if (r.got == 0 && !r.settingsChanged) break;
  }
  // A change of settings is told before the bytes that came after it in the same turn are
  // passed on: they must go out at the new rate. Bytes before it in the same turn go at
  // the new one too, which the application cannot tell apart (it set them back to back).
  if (changed) emit settingsChanged();
  if (!bytes.isEmpty()) emit received(bytes);
}

void PtyStream::writeSome() {
  const bool wasFull = full();
  while (unsent() > 0 && !stopped_) {
    const auto n = pty_.write(reinterpret_cast<const std::uint8_t*>(out_.constData() + offset_),
                              static_cast<std::uint32_t>(std::min(unsent(), kWritePiece)));
    if (!n) {
      stopped_ = true;
      emit failed(QString::fromStdString(pty_.lastError()));
      break;
    }
    if (*n == 0) break;
    offset_ += *n;
  }
  compact(out_, offset_);
  update();
  if (wasFull && !full()) emit room();
}

void PtyStream::watchOpens() {
  const bool wasOpened = pty_.opened();
  const bool now = present();
  if (now && (hungUp_ || !wasOpened)) {
    hungUp_ = false;
    update();
    emit opened();
  }
}

}  // namespace commtest
