#include "serial/PortChannel.h"

#include <QStringList>

#include <algorithm>
#include <utility>

namespace commtest {

// The write that is running while it lets events run: a close hands it the device (released
// as the write returns), and the destructor tells it that the channel is gone.
struct PortChannel::RunningWrite {
  explicit RunningWrite(PortChannel& channel) : channel_(channel) { channel_.running_ = this; }
  // The channel is unregistered first, unless it is gone and channel_ dangles. The device is
  // closed here because by now its write() has returned.
  ~RunningWrite() {
    if (!channelGone) channel_.running_ = nullptr;
    if (released) released->close();
  }
  RunningWrite(const RunningWrite&) = delete;
  RunningWrite& operator=(const RunningWrite&) = delete;
  bool interrupted() const { return channelGone || released; }

  std::unique_ptr<CommDevice> released;  // the device, closed while the write ran
  bool channelGone = false;

 private:
  PortChannel& channel_;
};

// The flag must be set before close(), which then moves the device into the running write instead
// of destroying it under that write's feet.
PortChannel::~PortChannel() {
  if (running_) running_->channelGone = true;
  close();
}

void PortChannel::adopt(std::unique_ptr<CommDevice> device) {
  close();
  device_ = std::move(device);
  ++generation_;
}

void PortChannel::close() {
  if (!device_) return;
  breakSince_.reset();
  const QString name = QString::fromStdString(device_->name());
  ++generation_;  // claims on this device end here
  if (running_) {
    running_->released = std::move(device_);
  } else {
    device_->close();
    device_.reset();
  }
  tapEvent(TapEvent::Closed, name);
}

QString PortChannel::closeGone() {
  const QString name = QString::fromStdString(device_->name());
  const QString why = QString::fromStdString(device_->lastError());
  // Lost says why; the Closed that follows is the port's one close, as for any other.
  tapEvent(TapEvent::Lost, why.isEmpty() ? name + QStringLiteral(" is gone") : QStringLiteral("%1: %2").arg(name, why));
  close();
  return name;
}

bool PortChannel::read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& got) {
  got = 0;
  if (!device_) return false;
  const bool ok = device_->read(buffer, count, got);
  tapData(Direction::Received, buffer, got);
  return ok;
}

ChannelStatus PortChannel::status() {
  ChannelStatus result;
  if (!device_) return result;
  CommStatus status;
  device_->status(status);  // a failed query reports nothing waiting and no error
  result.waiting = status.inQueue;
  result.errors = status.errors;
  losses_.queueFull += status.lostQueueFull;
  losses_.overrun += status.lostOverrun;
  // Bytes lost are told once, with their count (BytesLost): the error that lost them is
  // not listed again here.
  LineErrors told = status.errors;
  if (status.lostQueueFull > 0) told.set(LineError::QueueOverflow, false);
  if (status.lostOverrun > 0) told.set(LineError::Overrun, false);
  if (!told.empty() && !sinks_.empty()) {
    struct Name {
      LineError error;
      const char* text;
    };
    static constexpr Name names[] = {{LineError::QueueOverflow, "receive queue overflow"},
                                     {LineError::Overrun, "overrun"},
                                     {LineError::Parity, "parity"},
                                     {LineError::Framing, "framing"},
                                     {LineError::Break, "break"}};
    QStringList seen;
    for (const Name& name : names)
      if (told.has(name.error)) seen << QLatin1String(name.text);
    tapEvent(TapEvent::Error, QStringLiteral("line errors: ") + seen.join(QStringLiteral(", ")));
  }
  return result;
}

WriteOutcome PortChannel::write(const std::uint8_t* data, std::uint32_t count, const WriteObserver& observer,
                                bool* destroyed) {
  if (destroyed) *destroyed = false;
  if (!device_) return {0, WriteEnd::Failed, "the port is closed"};
  // The observer may let events run: they may close or destroy this channel. The device
  // object stays alive in `running` until the write has returned.
  RunningWrite running(*this);
  CommDevice& device = *device_;
  const WriteObserver watched = [&](std::uint32_t sent, std::uint32_t total, bool stalled) {
    return !running.interrupted() && (!observer || observer(sent, total, stalled)) && !running.interrupted();
  };
  // Each piece is told as the driver takes it: a long write shows as it goes (the view's
  // sent data, a capture log), not only once it returns.
  const WriteTaken taken = [&](std::uint32_t offset, std::uint32_t piece) {
    if (!running.channelGone) tapData(Direction::Sent, data + offset, piece, offset + piece < count);
  };
  WriteOutcome outcome = device.write(data, count, observer ? watched : WriteObserver{}, taken);
  if (running.channelGone) {
    if (destroyed) *destroyed = true;
    return outcome;
  }
  if (outcome.end == WriteEnd::Cancelled && running.released) {
    // Closed under the write: because the device went away, or by a close that was asked for.
    const bool gone = running.released->gone();
    outcome.end = gone ? WriteEnd::Gone : WriteEnd::Cancelled;
    outcome.why = gone ? "device is gone" : "the port was closed";
  }
  tapWriteFailure(count, outcome);
  return outcome;
}

void PortChannel::tapWritten(const std::uint8_t* data, std::uint32_t count, const WriteOutcome& outcome) {
  tapData(Direction::Sent, data, outcome.sent);
  tapWriteFailure(count, outcome);
}

void PortChannel::tapWriteFailure(std::uint32_t count, const WriteOutcome& outcome) {
  if (!outcome && !sinks_.empty())
    tapEvent(TapEvent::Error, QStringLiteral("send: %1 of %2 bytes went out: %3")
                                  .arg(outcome.sent)
                                  .arg(count)
                                  .arg(QString::fromStdString(outcome.why)));
}

bool PortChannel::setBreak(bool on) {
  if (!device_) return false;
  const bool wasOn = breakSince_.has_value();
  if (!device_->setBreak(on)) {
    tapEvent(TapEvent::Error, QStringLiteral("break not %1: %2")
                                  .arg(on ? QStringLiteral("sent") : QStringLiteral("released"),
                                       QString::fromStdString(device_->lastError())));
    return false;
  }
  if (on) {
    if (!wasOn) breakSince_ = MonoClock::now();
    return true;
  }
  if (wasOn) {
    const auto held = std::chrono::round<std::chrono::milliseconds>(MonoClock::now() - *breakSince_);
    breakSince_.reset();
    tapEvent(TapEvent::Break, QStringLiteral("sent (%1 ms)").arg(held.count()));
  }
  return true;
}

ApplyOutcome PortChannel::apply(const LineConfig& config) { return applied(config, device_ && device_->setConfig(config)); }

// The settings are read back even after a refusal, so actual shows what is in effect; untaken and
// unconfirmed are filled only for an accepted change.
ApplyOutcome PortChannel::applied(const LineConfig& config, bool accepted) {
  ApplyOutcome outcome;
  outcome.asked = config;
  if (!device_) {
    outcome.why = "the port is closed";
    return outcome;
  }
  outcome.accepted = accepted;
  if (!outcome.accepted) outcome.why = device_->lastError();
  outcome.actual = this->config(config);
  if (outcome.accepted) {
    outcome.untaken = untakenSettings(config, outcome.actual);
    outcome.unconfirmed = device_->unconfirmedSettings();
    if (!outcome.untaken.empty()) tapEvent(TapEvent::SettingsKept, QString::fromStdString(outcome.untaken));
    if (!outcome.unconfirmed.empty())
      tapEvent(TapEvent::Error, QStringLiteral("settings: ") + QString::fromStdString(outcome.unconfirmed));
  }
  return outcome;
}

// Starts from current, so whatever getConfig leaves alone keeps the caller's value.
LineConfig PortChannel::config(const LineConfig& current) const {
  LineConfig config = current;
  if (device_) device_->getConfig(config);
  return config;
}

void PortChannel::addTap(RecordSink* sink) {
  if (!sink || std::find(sinks_.begin(), sinks_.end(), sink) != sinks_.end()) return;
  sinks_.push_back(sink);
  ++sinkChanges_;
}

void PortChannel::removeTap(RecordSink* sink) { sinkChanges_ += std::erase(sinks_, sink); }

void PortChannel::tapData(Direction direction, const std::uint8_t* data, std::uint32_t count, bool continued) {
  if (count == 0 || sinks_.empty()) return;
  Record record;
  record.port = portIndex_;
  record.direction = direction;
  record.continued = continued;
  record.bytes = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(count));
  deliver(record);
}

void PortChannel::tapEvent(TapEvent event, const QString& detail) {
  if (sinks_.empty()) return;
  Record record;
  record.kind = RecordKind::Event;
  record.port = portIndex_;
  record.event = event;
  record.detail = detail;
  deliver(record);
}

void PortChannel::deliver(Record& record) {
  // Stamped once for every sink; the bytes are shared among them.
  record.monotonic = MonoClock::now();
  record.wall = WallClock::now();
  // A sink may add or remove sinks (itself included) while it hears the record: the walk
  // goes over the sinks as they were, skipping any removed meanwhile.
  walking_.assign(sinks_.begin(), sinks_.end());
  const std::uint64_t changes = sinkChanges_;
  for (RecordSink* sink : walking_)
    if (sinkChanges_ == changes || std::find(sinks_.begin(), sinks_.end(), sink) != sinks_.end()) sink->record(record);
}

// A claim left over from a closed port does not block a new one, because claimed() also compares
// generations. First open is generation 1, its close 2, the next open 3: a claim from 1 no longer
// counts.
PortChannel::Claim PortChannel::claim() {
  if (claimed() || !device_) return {};
  claimed_ = true;
  claimGeneration_ = generation_;
  return Claim(this, ++claimId_, generation_);
}

// The id keeps an outdated Claim from ending a newer one: if claim 1 lost its port and claim 2 is
// now held, release(1) does nothing. claimed_ is cleared before the listeners run, so one of them
// can claim again.
void PortChannel::release(std::uint64_t claimId) {
  if (!claimed_ || claimId != claimId_) return;
  claimed_ = false;
  if (claimGeneration_ != generation_) return;  // the port closed under it: nothing to resume
  // A listener may take a new claim or close the port: walk a copy.
  const std::vector<std::function<void()>> listeners = releasedListeners_;
  for (const auto& listener : listeners) listener();
}

PortChannel::Claim::~Claim() { release(); }

PortChannel::Claim::Claim(Claim&& other) noexcept
    : channel_(std::exchange(other.channel_, nullptr)),
      alive_(std::move(other.alive_)),
      id_(other.id_),
      generation_(other.generation_),
      readFailure_(std::move(other.readFailure_)) {}

PortChannel::Claim& PortChannel::Claim::operator=(Claim&& other) noexcept {
  if (this != &other) {
    release();
    channel_ = std::exchange(other.channel_, nullptr);
    alive_ = std::move(other.alive_);
    id_ = other.id_;
    generation_ = other.generation_;
    readFailure_ = std::move(other.readFailure_);
  }
  return *this;
}

bool PortChannel::Claim::active() const {
  const PortChannel* channel = live();
  return channel && channel->device_ && channel->generation_ == generation_ && channel->claimed_ &&
         channel->claimId_ == id_;
}

bool PortChannel::Claim::readAvailable(std::uint8_t* buffer, std::uint32_t max, std::uint32_t& got) {
  got = 0;
  if (!active()) return false;
  const ChannelStatus status = channel_->status();
  const std::uint32_t count = std::min(max, status.waiting);
  if (count > 0 ? channel_->read(buffer, count, got) : !channel_->gone()) return true;
  // The device's reason now, before anything else it does can replace it.
  const CommDevice* device = active() ? channel_->device() : nullptr;
  if (device) readFailure_ = device->lastError();
  if (readFailure_.empty()) readFailure_ = device && !device->gone() ? "the read failed" : "the device went away";
  return false;
}

WriteOutcome PortChannel::Claim::write(const std::uint8_t* data, std::uint32_t count, const WriteObserver& observer) {
  if (!active()) return {0, WriteEnd::Failed, "the port is closed"};
  return channel_->write(data, count, observer);
}

WriteOutcome PortChannel::Claim::writeAvailable(const std::uint8_t* data, std::uint32_t count) {
  if (!active()) return {0, WriteEnd::Failed, "the port is closed"};
  // Goes straight to the device, past PortChannel::write, so the taps have to be told separately.
  const WriteOutcome outcome = channel_->device_->writeAvailable(data, count);
  channel_->tapWritten(data, count, outcome);
  return outcome;
}

std::string PortChannel::Claim::failure() const {
  if (!readFailure_.empty()) return readFailure_;
  if (!active()) return "the port was closed or lost";
  return channel_->gone() ? channel_->device()->lastError() : std::string();
}

int PortChannel::Claim::pollHandle() const { return active() ? channel_->device_->pollHandle() : -1; }

bool PortChannel::Claim::purge(Queues queues) { return active() && channel_->device_->purge(queues); }

// channel_ is cleared before the channel is called, so a second release, even from a listener,
// finds nothing to do. live() gives null when the channel was destroyed first.
void PortChannel::Claim::release() {
  PortChannel* channel = live();
  channel_ = nullptr;
  if (channel) channel->release(id_);
}

}  // namespace commtest
