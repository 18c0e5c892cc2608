#include "transfer/Kermit.h"

#include "transfer/Files.h"

#include <algorithm>

namespace commtest::transfer {
namespace {

using kermit::Packet;
using kermit::Params;

// The longest packet this side takes: the longest a long packet can be.
constexpr unsigned kOurLongest = static_cast<unsigned>(kermit::kLongestLong);
// The longest a cancel waits for the peer's next packet.
constexpr int kCancelWaitMs = 2000;

std::string seconds(int ms) { return std::to_string((ms + 999) / 1000) + " s"; }

std::string typeName(std::uint8_t type) {
  if (type >= 32 && type < 127) return std::string(1, static_cast<char>(type));
  const char* digits = "0123456789ABCDEF";
  return std::string("0x") + digits[type >> 4] + digits[type & 0xF];
}

}  // namespace

Params defaultOffer(const Timing& timing) {
  Params p;
  p.maxLength = static_cast<unsigned>(kermit::kLongestShort);
  p.timeout = static_cast<unsigned>(std::clamp(timing.answerMs / 1000, 1, 94));
  p.eighthBit = 'Y';
  p.check = 3;
  p.repeat = '~';
  p.longPackets = true;
  p.attributes = true;
  p.longLength = kOurLongest;
  p.system = "U1";
  return p;
}

// ---- KermitEngine ----

void KermitEngine::cancel(Actions& actions) {
  if (finished() || cancelling_) return;
  if (!agreed_) {
    fail(Result::Cancelled, "cancelled", actions);
    return;
  }
  // The peer may empty its input before it sends (C-Kermit does, before each packet and each
  // answer): an error packet that comes just then is thrown away. The one moment it is sure
  // to be read is while the peer waits for an answer, so it goes as the answer to the next
  // packet, or after a short wait when none comes.
  cancelling_ = true;
  actions.startTimer(std::min(waitMs(), kCancelWaitMs));
}

bool KermitEngine::cancelDue(Actions& actions) {
  if (!cancelling_) return false;
  fail(Result::Cancelled, "cancelled", actions);
  return true;
}

void KermitEngine::send(std::uint8_t type, unsigned seq, const Bytes& data, Actions& actions) {
  kermit::Framing framing = agreement_.framing;
  // Send-init packets and their answers always go with check 1: the other side cannot know
  // another before the exchange is complete.
  if (!agreed_ || type == 'S' || initAnswer_) framing.check = 1;
  last_.clear();
  kermit::appendPacket(last_, type, seq, data.data(), data.size(), framing);
  actions.out.insert(actions.out.end(), last_.begin(), last_.end());
}

void KermitEngine::sendAgain(Actions& actions) { actions.out.insert(actions.out.end(), last_.begin(), last_.end()); }

void KermitEngine::fail(Result result, std::string why, Actions& actions) {
  if (result != Result::Done) {
    Bytes field;
    const std::size_t room = std::max<std::size_t>(agreement_.dataRoom, 20);
    kermit::encodeData(reinterpret_cast<const std::uint8_t*>(why.data()), why.size(), room, agreement_.sending, field);
    initAnswer_ = false;
    send('E', errorSeq(), field, actions);
  }
  finish(result, std::move(why), actions, false);
}

void KermitEngine::received(const std::uint8_t* data, std::size_t count, Actions& actions) {
  taken_ = count;
  std::size_t at = 0;
  while (at < count && !finished()) {
    at += reader_.feed(data + at, count - at);
    if (!reader_.ready()) break;
    if (!cancelDue(actions)) frame(reader_.frame(), actions);
    // The end-of-line this side asked for closes the peer's packet: it is the protocol's too.
    if (finished()) taken_ = at < count && data[at] == mine_.eol ? at + 1 : at;
  }
}

int KermitEngine::checkFor(std::uint8_t type) const {
  return !agreed_ || type == 'S' ? 1 : agreement_.framing.check;
}

std::optional<Packet> KermitEngine::open(const kermit::PacketReader::Frame& frame) const {
  const int check = checkFor(frame.type());
  std::optional<Packet> packet = kermit::openFrame(frame, check);
  // An error packet may come before the peer knew the agreed check (or after it gave up on it).
  if (!packet && check != 1 && frame.type() == 'E') packet = kermit::openFrame(frame, 1);
  return packet;
}

void KermitEngine::askAgainLater(Actions& actions) {
  armedMs_ = std::max(1, std::min(timing_.requestMs, timing_.startWaitMs - waitedMs_));
  actions.startTimer(armedMs_);
}

bool KermitEngine::askAgain(const char* other, Actions& actions) {
  waitedMs_ += armedMs_;
  if (waitedMs_ >= timing_.startWaitMs) {
    finish(Result::NoAnswer, "no answer within " + seconds(timing_.startWaitMs) + ": the " + other + " did not start", actions,
           false);
    return false;
  }
  askAgainLater(actions);
  return true;
}

int KermitEngine::waitMs() const {
  return agreement_.timeoutS > 0 ? static_cast<int>(agreement_.timeoutS) * 1000 : timing_.answerMs;
}

std::string KermitEngine::peerError(const Bytes& data) const {
  Bytes text;
  kermit::decodeData(data.data(), data.size(), agreement_.receiving, text);
  std::string message;
  for (const std::uint8_t c : text) message += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
  while (!message.empty() && message.back() == ' ') message.pop_back();
  return message.empty() ? "cancelled by the peer" : "cancelled by the peer: " + message;
}

// ---- KermitSender ----

KermitSender::KermitSender(FileSource& source, Timing timing, const Params& offer)
    : KermitEngine(timing, offer), source_(source) {}

void KermitSender::start(Actions& actions) {
  if (!openNext(actions)) return;
  if (!hasFile_) {
    finish(Result::FileFailed, "no file to send", actions, false);
    return;
  }
  seq_ = 0;
  send('S', 0, kermit::encodeParams(mine_), actions);
  state_ = State::Init;
  askAgainLater(actions);
}

bool KermitSender::openNext(Actions& actions) {
  std::string why;
  std::optional<FileInfo> info = source_.nextFile(why);
  if (!info && !why.empty()) {
    if (agreed_) fail(Result::FileFailed, why, actions);
    else finish(Result::FileFailed, why, actions, false);
    return false;
  }
  hasFile_ = info.has_value();
  if (!hasFile_) return true;
  file_ = std::move(*info);
  pending_.clear();
  pendingAt_ = 0;
  fileEnded_ = false;
  dataPackets_ = 0;
  progress_.name = file_.name;
  progress_.size = file_.size;
  progress_.fileBytes = 0;
  return true;
}

void KermitSender::frame(const kermit::PacketReader::Frame& frame, Actions& actions) {
  const std::optional<Packet> p = open(frame);
  if (p) packet(*p, actions);
  else if (state_ != State::Init && !repeatedInitAnswer(frame)) retry(actions);  // a damaged answer counts as a NAK
}

unsigned KermitSender::errorSeq() const {
  // The receiver has (or will have) the packet awaiting its answer: an error packet with
  // that packet's number would read as its repeat, and C-Kermit answers it as one.
  return agreed_ ? (seq_ + 1) % 64 : 0;
}

bool KermitSender::repeatedInitAnswer(const kermit::PacketReader::Frame& frame) const {
  // A receiver that got the S twice (it asked with NAK while the first was on its way)
  // answers it twice; the second answer comes with check 1 while the file header waits.
  if (state_ != State::File || seq_ != 1) return false;
  const std::optional<Packet> p = kermit::openFrame(frame, 1);
  return p && p->type == 'Y' && p->seq == 0;
}

void KermitSender::packet(const Packet& p, Actions& actions) {
  if (p.type == 'E') {
    finish(Result::PeerCancelled, peerError(p.data), actions, false);
    return;
  }
  if (state_ == State::Init) {
    if (p.type == 'Y' && p.seq == 0) {
      acknowledged(p, actions);
    } else if (p.type == 'N') {
      // The receiver asks again: it missed the S, or cannot take it.
      if (++tries_ > timing_.retries) {
        fail(Result::TooManyRetries, "too many retries at the send-init: the receiver does not take it", actions);
        return;
      }
      sendAgain(actions);  // the timer of the start goes on
    }
    return;
  }
  if (p.type == 'Y' && p.seq == seq_) acknowledged(p, actions);
  else if (p.type == 'N' && p.seq == (seq_ + 1) % 64) acknowledged(Packet{'Y', seq_, {}}, actions);  // the next one is due: this one came
  else if (p.type == 'N' && p.seq == seq_) retry(actions);
}

void KermitSender::next(std::uint8_t type, const Bytes& data, State state, Actions& actions) {
  seq_ = (seq_ + 1) % 64;
  tries_ = 0;
  state_ = state;
  send(type, seq_, data, actions);
  actions.startTimer(state == State::Break ? timing_.endAnswerMs : waitMs());
}

void KermitSender::acknowledged(const Packet& ack, Actions& actions) {
  const std::uint8_t answer = ack.data.empty() ? 0 : ack.data[0];
  switch (state_) {
    case State::Init: {
      agreement_ = kermit::agree(mine_, kermit::parseParams(ack.data.data(), ack.data.size()));
      agreed_ = true;
      sendFile(actions);
      break;
    }
    case State::File:
      if (agreement_.attributes) {
        next('A', kermit::encodeAttributes(file_), State::Attributes, actions);
      } else {
        sendData(actions);
      }
      break;
    case State::Attributes:
      if (answer == 'N') {
        refused_ += (refused_.empty() ? "" : ", ") + file_.name;
        sendEof(true, actions);
      } else {
        sendData(actions);
      }
      break;
    case State::Data:
      progress_.fileBytes += packetBytes_;
      progress_.bytes += packetBytes_;
      if (answer == 'X' || answer == 'Z') {
        stopped_ = true;
        sendEof(true, actions);
      } else {
        sendData(actions);
      }
      break;
    case State::Eof:
      if (!discarding_) ++progress_.files;
      if (stopped_) {
        next('B', {}, State::Break, actions);
        break;
      }
      if (!openNext(actions)) return;
      if (hasFile_) sendFile(actions);
      else next('B', {}, State::Break, actions);
      break;
    case State::Break:
      endBatch("", actions);
      break;
  }
}

void KermitSender::endBatch(std::string warning, Actions& actions) {
  if (stopped_) finish(Result::PeerCancelled, "the receiver stopped the transfer", actions, false);
  else if (!refused_.empty()) finish(Result::FileFailed, "the receiver refused " + refused_, actions, false);
  else finish(Result::Done, std::move(warning), actions, false);
}

void KermitSender::sendFile(Actions& actions) {
  Bytes field;
  const std::size_t took = kermit::encodeData(reinterpret_cast<const std::uint8_t*>(file_.name.data()), file_.name.size(),
                                              agreement_.dataRoom, agreement_.sending, field);
  if (took < file_.name.size()) {
    fail(Result::FileFailed, "the name " + file_.name + " is longer than the receiver's packets", actions);
    return;
  }
  next('F', field, State::File, actions);
}

bool KermitSender::topUp(Actions& actions) {
  if (fileEnded_) return true;
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingAt_));
  pendingAt_ = 0;
  const std::size_t had = pending_.size();
  const std::size_t want = kKermitMostRead - had;
  if (want == 0) return true;
  pending_.resize(kKermitMostRead);
  std::string why;
  const std::optional<std::size_t> got = source_.read(pending_.data() + had, want, why);
  if (!got) {
    pending_.resize(had);
    fail(Result::FileFailed, why, actions);
    return false;
  }
  pending_.resize(had + std::min(*got, want));
  if (*got < want) fileEnded_ = true;
  return true;
}

void KermitSender::sendData(Actions& actions) {
  if (!topUp(actions)) return;
  Bytes field;
  const std::size_t available = pending_.size() - pendingAt_;
  // A run of equal bytes that reaches the end of what is at hand waits for the next packet,
  // where it may go on.
  const std::size_t took = available == 0 ? 0
                                          : kermit::encodeData(pending_.data() + pendingAt_, available, agreement_.dataRoom,
                                                               agreement_.sending, field, !fileEnded_);
  pendingAt_ += took;
  if (took == 0) {
    sendEof(false, actions);
    return;
  }
  packetBytes_ = took;
  ++dataPackets_;
  next('D', field, State::Data, actions);
}

void KermitSender::sendEof(bool discard, Actions& actions) {
  discarding_ = discard;
  next('Z', discard ? Bytes{'D'} : Bytes{}, State::Eof, actions);
}

void KermitSender::retry(Actions& actions) {
  if (++tries_ > timing_.retries) {
    fail(Result::TooManyRetries, "too many retries at " + what(), actions);
    return;
  }
  ++progress_.retries;
  reader_.reset();
  sendAgain(actions);
  actions.startTimer(state_ == State::Break ? timing_.endAnswerMs : waitMs());
}

std::string KermitSender::what() const {
  switch (state_) {
    case State::Init: return "the send-init";
    case State::File: return "the file header of " + file_.name;
    case State::Attributes: return "the attributes of " + file_.name;
    case State::Data: return "data packet " + std::to_string(dataPackets_) + " of " + file_.name;
    case State::Eof: return "the end of " + file_.name;
    case State::Break: return "the end of the batch";
  }
  return "";
}

void KermitSender::timerExpired(Actions& actions) {
  if (finished()) return;
  reader_.reset();
  if (cancelDue(actions)) return;
  if (state_ == State::Init) {
    if (askAgain("receiver", actions)) sendAgain(actions);
    return;
  }
  if (state_ == State::Break && tries_ + 1 >= timing_.endTries) {
    // Every file was confirmed; only the batch's end went unanswered.
    endBatch("the receiver went silent after the last file: every file was confirmed, the end of the batch was not", actions);
    return;
  }
  retry(actions);
}

// ---- KermitReceiver ----

KermitReceiver::KermitReceiver(FileSink& sink, Timing timing, const Params& offer)
    : KermitEngine(timing, offer), sink_(sink) {}

void KermitReceiver::start(Actions& actions) {
  state_ = State::Init;
  expected_ = 0;
  // At once: a sender that started first and lost its S (the port's queues are emptied as
  // it opens) sends it again on a NAK rather than after its own timeout.
  send('N', 0, {}, actions);
  askAgainLater(actions);
}

void KermitReceiver::abandonFile() {
  if (!fileOpen_) return;
  fileOpen_ = false;
  sink_.abandon();
}

void KermitReceiver::frame(const kermit::PacketReader::Frame& frame, Actions& actions) {
  const std::optional<Packet> p = open(frame);
  if (p) packet(*p, actions);
  else nak(actions);
}

void KermitReceiver::packet(const Packet& p, Actions& actions) {
  if (p.type == 'E') {
    finish(Result::PeerCancelled, peerError(p.data), actions, false);
    return;
  }
  if (p.seq == expected_) {
    expected(p, actions);
  } else if (state_ != State::Init && p.seq == (expected_ + 63) % 64) {
    // The sender missed the answer to its last packet and sent it again.
    actions.out.insert(actions.out.end(), lastAck_.begin(), lastAck_.end());
    actions.startTimer(waitMs());
  } else {
    nak(actions);
  }
}

void KermitReceiver::acknowledge(const Bytes& data, Actions& actions) {
  seq_ = expected_;
  send('Y', expected_, data, actions);
  lastAck_ = last_;
  initAnswer_ = false;
  expected_ = (expected_ + 1) % 64;
  tries_ = 0;
  actions.startTimer(waitMs());
}

void KermitReceiver::nak(Actions& actions) {
  reader_.reset();
  if (state_ == State::Init) {
    send('N', 0, {}, actions);  // the timer of the start goes on
    return;
  }
  ++progress_.retries;
  if (++tries_ > timing_.retries) {
    fail(Result::TooManyRetries, "too many retries at packet " + std::to_string(expected_) + " after " + describeLast(), actions);
    return;
  }
  seq_ = expected_;
  send('N', expected_, {}, actions);
  actions.startTimer(waitMs());
}

std::string KermitReceiver::describeLast() const {
  return progress_.name.empty() ? "the send-init" : std::to_string(progress_.fileBytes) + " bytes of " + progress_.name;
}

bool KermitReceiver::openFile(Actions& actions) {
  std::string why;
  if (!sink_.begin(info_, why)) {
    fail(Result::FileFailed, why, actions);
    return false;
  }
  fileOpen_ = true;
  return true;
}

void KermitReceiver::expected(const Packet& p, Actions& actions) {
  const auto unexpected = [&](const char* due) {
    fail(Result::ProtocolError, "a packet of type " + typeName(p.type) + " came where " + due + " was due", actions);
  };
  // Send-init and attribute fields are printable as they are: they carry no prefixes.
  Bytes data;
  if (p.type == 'S' || p.type == 'A') data = p.data;
  else if (!kermit::decodeData(p.data.data(), p.data.size(), agreement_.receiving, data)) {
    fail(Result::ProtocolError, "a packet of type " + typeName(p.type) + " cannot be decoded", actions);
    return;
  }
  switch (state_) {
    case State::Init: {
      if (p.type != 'S') {
        nak(actions);
        return;
      }
      const Params theirs = kermit::parseParams(p.data.data(), p.data.size());
      const Params answer = kermit::answerTo(theirs, mine_);
      agreement_ = kermit::agree(answer, theirs);
      agreed_ = true;
      initAnswer_ = true;
      acknowledge(kermit::encodeParams(answer), actions);
      state_ = State::File;
      return;
    }
    case State::File: {
      if (p.type == 'B') {
        acknowledge({}, actions);
        if (discarded_.empty()) finish(Result::Done, "", actions, false);
        else finish(Result::PeerCancelled, "the sender discarded " + discarded_, actions, false);
        return;
      }
      if (p.type != 'F') {
        unexpected("a file header");
        return;
      }
      const std::string name(data.begin(), data.end());
      std::string why;
      const std::optional<std::string> stored = receivedFileName(name, why);
      if (!stored) {
        fail(Result::FileFailed, why, actions);
        return;
      }
      info_ = FileInfo{name, std::nullopt, std::nullopt};
      progress_.name = name;
      progress_.size.reset();
      progress_.fileBytes = 0;
      Bytes field;
      kermit::encodeData(reinterpret_cast<const std::uint8_t*>(stored->data()), stored->size(), agreement_.dataRoom,
                         agreement_.sending, field);
      acknowledge(field, actions);
      state_ = State::Data;
      return;
    }
    case State::Data:
      break;
  }
  switch (p.type) {
    case 'A': {
      const kermit::Attributes attributes = kermit::parseAttributes(data);
      info_.size = attributes.size;
      info_.mtime = attributes.mtime;
      progress_.size = attributes.size;
      acknowledge(Bytes{'Y'}, actions);
      return;
    }
    case 'D': {
      if (!fileOpen_ && !openFile(actions)) return;
      std::string why;
      if (!sink_.write(data.data(), data.size(), why)) {
        fail(Result::FileFailed, why, actions);
        return;
      }
      progress_.fileBytes += data.size();
      progress_.bytes += data.size();
      acknowledge({}, actions);
      return;
    }
    case 'Z': {
      if (data == Bytes{'D'}) {
        abandonFile();
        progress_.bytes -= progress_.fileBytes;
        discarded_ += (discarded_.empty() ? "" : ", ") + info_.name;
      } else {
        // The size it announced is what it had to send: a file that ends short of it (cut
        // meanwhile, a sender that lost its source) is no file received.
        if (info_.size && progress_.fileBytes < *info_.size) {
          fail(Result::ProtocolError,
               "the sender ended " + info_.name + " at " + groupedDigits(progress_.fileBytes) + " of " +
                   groupedDigits(*info_.size) + " bytes",
               actions);
          return;
        }
        if (!fileOpen_ && !openFile(actions)) return;
        fileOpen_ = false;
        std::string why;
        if (!sink_.end(why)) {
          fail(Result::FileFailed, why, actions);
          return;
        }
        ++progress_.files;
      }
      acknowledge({}, actions);
      state_ = State::File;
      return;
    }
    default:
      unexpected("file data");
      return;
  }
}

void KermitReceiver::timerExpired(Actions& actions) {
  if (finished()) return;
  reader_.reset();
  if (cancelDue(actions)) return;
  if (state_ == State::Init) {
    if (askAgain("sender", actions)) send('N', 0, {}, actions);
    return;
  }
  ++progress_.retries;
  if (++tries_ > timing_.retries) {
    fail(Result::NoAnswer, "the sender went silent after " + describeLast(), actions);
    return;
  }
  seq_ = expected_;
  send('N', expected_, {}, actions);
  actions.startTimer(waitMs());
}

std::unique_ptr<Engine> makeKermitSender(FileSource& source, Timing timing) {
  return std::make_unique<KermitSender>(source, timing);
}

std::unique_ptr<Engine> makeKermitReceiver(FileSink& sink, Timing timing) {
  return std::make_unique<KermitReceiver>(sink, timing);
}

}  // namespace commtest::transfer
