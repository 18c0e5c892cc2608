/*
 * Runs both ends of an XMODEM or YMODEM transfer as state machines that a driver feeds with bytes
 * and timer expiries. Each call adds its output and at most one timer setting to Actions; a later
 * startTimer in the same call replaces an earlier one. The sender keeps its last framed block
 * until it is answered, so a repeat is the same bytes again. The receiver checks a block,
 * acknowledges it and holds its data back until the next block or the end of the file. Both ends
 * decide the outcome once, in the shared base, and ignore input after that. The block 0 encoder
 * and parser at the end serve the YMODEM paths.
 */
#include "transfer/XYModem.h"

#include "protocols/Crc.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace commtest::transfer {
namespace {

constexpr std::size_t kSmallBlock = 128, kLargeBlock = 1024;
// A last part of the file up to this size goes in 128-byte blocks: less padding than one
// 1024-byte block, at most seven short blocks.
constexpr std::size_t kLargeBlockFrom = 7 * kSmallBlock + 1;

// Rounds up to whole seconds, so a short wait is not told as 0: 1500 ms gives "2 s".
std::string seconds(int ms) { return std::to_string((ms + 999) / 1000) + " s"; }

// SOH/STX, number, complement, data padded with pad to blockSize, checksum or CRC.
void frame(Bytes& out, std::uint8_t number, const std::uint8_t* data, std::size_t count, std::size_t blockSize,
           bool crc, std::uint8_t pad) {
  // The buffer is reused from block to block. count must not exceed blockSize, because the resize
  // below would cut the data as readily as it pads it.
  out.clear();
  out.reserve(3 + blockSize + 2);
  out.push_back(blockSize == kLargeBlock ? STX : SOH);
  out.push_back(number);
  // The complement lets the receiver check the number apart from the data: number 5 goes out as
  // 0x05 0xFA.
  out.push_back(static_cast<std::uint8_t>(~number));
  out.insert(out.end(), data, data + count);
  out.resize(3 + blockSize, pad);
  // The check covers the padded data only, not the three bytes before it. The view stays valid
  // while the trailer is pushed because it is last read before the first push.
  const QByteArrayView payload(out.data() + 3, static_cast<qsizetype>(blockSize));
  if (crc) {
    const std::uint16_t value = protocols::crc16Xmodem(payload);
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
  } else {
    out.push_back(protocols::sum8(payload));
  }
}

// The next space-separated field of block 0 after a name, as a number in base.
template <class T>
std::optional<T> field(const char*& at, const char* end, int base) {
  while (at < end && *at == ' ') ++at;
  // A field that is missing gives nullopt just as a malformed one does, so a caller that allows it
  // to be missing must look for the end first, as parseHeader does.
  if (at == end) return std::nullopt;
  T value{};
  const auto [stop, error] = std::from_chars(at, end, value, base);
  // The number has to fill the whole field: "12x" is refused rather than read as 12, and a value
  // too large for T is refused as well.
  if (error != std::errc{} || (stop < end && *stop != ' ')) return std::nullopt;
  at = stop;
  return value;
}

}  // namespace

// ---- Engine ----

void Engine::cancel(Actions& actions) {
  if (!finished()) finish(Result::Cancelled, "cancelled", actions, true);
}

// There are no Actions here, so an armed timer stays armed. Its expiry does no harm to the state,
// as timerExpired returns at once when the engine has finished.
void Engine::abort(Result result, std::string why) {
  if (finished()) return;
  outcome_ = {result, std::move(why)};
  abandonFile();
}

void Engine::portFailed(const std::string& why) {
  abort(Result::PortFailed, why.empty() ? std::string("the port failed") : "the port failed: " + why);
}

// Callers must not touch the state machine further after this call; the loops in received stop on
// finished(). An acknowledgement pushed before it stays in out and goes ahead of the CANs.
void Engine::finish(Result result, std::string why, Actions& actions, bool cancelPeer) {
  outcome_ = {result, std::move(why)};
  if (cancelPeer) actions.out.insert(actions.out.end(), {CAN, CAN});
  actions.stopTimer();
  if (result != Result::Done) abandonFile();
}

// The flag outlives a call, so the two CANs may come in separate chunks. A single CAN followed by
// another byte is taken as line noise.
bool Engine::peerCancelled(std::uint8_t byte) {
  if (byte != CAN) {
    canSeen_ = false;
    return false;
  }
  if (canSeen_) return true;
  canSeen_ = true;
  return false;
}

// ---- Sender ----

Sender::Sender(Variant variant, FileSource& source, Timing timing)
    : variant_(variant), source_(source), timing_(timing) {}

// Nothing is sent yet: the receiver speaks first. The file is opened before the wait so that an
// unreadable one fails without involving the peer.
void Sender::start(Actions& actions) {
  if (!openNext(actions)) return;
  if (!hasFile_) {
    finish(Result::FileFailed, "no file to send", actions, false);
    return;
  }
  state_ = State::WaitStart;
  actions.startTimer(timing_.startWaitMs);
}

bool Sender::openNext(Actions& actions) {
  std::string why;
  std::optional<FileInfo> info = source_.nextFile(why);
  // nullopt means two things here: with a reason it is a failure, without one it is the end of the
  // batch. CANs go out only after the start, when there is a receiver to tell.
  if (!info && !why.empty()) {
    finish(Result::FileFailed, why, actions, state_ != State::WaitStart);
    return false;
  }
  hasFile_ = info.has_value();
  if (!hasFile_) return true;
  file_ = std::move(*info);
  // Everything that belongs to one file is reset here; progress_.bytes and progress_.files run on
  // over the batch.
  pending_.clear();
  fileEnded_ = false;
  blockIndex_ = 0;
  progress_.name = file_.name;
  progress_.size = file_.size;
  progress_.fileBytes = 0;
  return true;
}

void Sender::sendHeader(Actions& actions) {
  // With no file left, the default FileInfo has an empty name, which encodes as the block that
  // ends the batch.
  const Bytes payload = encodeHeader(hasFile_ ? file_ : FileInfo{});
  number_ = 0;
  // The payload already has its full size, 128 or 1024 bytes, so the frame adds no padding and
  // picks SOH or STX from that size.
  frame(block_, 0, payload.data(), payload.size(), payload.size(), crc_, 0);
  // Block 0 carries no file bytes, so its acknowledgement must not move the progress.
  blockData_ = 0;
  actions.out.insert(actions.out.end(), block_.begin(), block_.end());
  tries_ = 0;
  if (hasFile_) {
    awaiting_ = Block::Header;
    state_ = State::WaitAck;
    awaitHeaderAnswer(actions);
  } else {
    // The final block counts as sent once already, so with endTries at 2 a request gets one more
    // copy.
    tries_ = 1;
    state_ = State::WaitFinalAck;
    actions.startTimer(timing_.endAnswerMs);
  }
}

void Sender::sendData(Actions& actions) {
  // Long blocks need the CRC: a receiver that asked with NAK gets 128-byte blocks whatever the
  // variant.
  const bool large = variant_ != Variant::Xmodem && crc_;
  // Reads ahead to a full 1024 bytes even for short blocks, because the block size below depends
  // on how much of the file is left. After the loop either 1024 bytes are pending or the file has
  // ended.
  while (!fileEnded_ && pending_.size() < kLargeBlock) {
    const std::size_t want = kLargeBlock - pending_.size();
    const std::size_t had = pending_.size();
    pending_.resize(kLargeBlock);
    std::string why;
    const std::optional<std::size_t> got = source_.read(pending_.data() + had, want, why);
    if (!got) {
      pending_.resize(had);
      finish(Result::FileFailed, why, actions, true);
      return;
    }
    pending_.resize(had + std::min(*got, want));
    // A short read is the only sign of the end. A file of exactly 1024 bytes fills the first read,
    // and the next call reads 0 bytes and sends EOT.
    if (*got < want) fileEnded_ = true;
  }
  if (pending_.empty()) {
    sendEot(actions);
    return;
  }
  // A file of 1500 bytes goes as one 1024-byte block, and the 476 bytes left go as four short
  // ones, the last with 92 bytes and 36 of padding. A rest of 900 bytes is over the limit of 896
  // and goes as one long block.
  const std::size_t blockSize = large && (pending_.size() >= kLargeBlockFrom || !fileEnded_) ? kLargeBlock : kSmallBlock;
  const std::size_t take = std::min(blockSize, pending_.size());
  frame(block_, number_, pending_.data(), take, blockSize, crc_, SUB);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(take));
  // Kept apart from the block size, so that padding is not counted as file bytes when the ACK
  // comes.
  blockData_ = take;
  actions.out.insert(actions.out.end(), block_.begin(), block_.end());
  awaiting_ = Block::Data;
  state_ = State::WaitAck;
  tries_ = 0;
  actions.startTimer(timing_.answerMs);
}

void Sender::sendEot(Actions& actions) {
  actions.out.push_back(EOT);
  state_ = State::WaitEotAck;
  tries_ = 1;
  actions.startTimer(timing_.endAnswerMs);
}

void Sender::retry(Actions& actions) {
  // The first sending is not counted, so timing_.retries is the number of repeats allowed. An ACK
  // sets the count back to 0.
  if (++tries_ > timing_.retries) {
    const std::string which = awaiting_ == Block::Header ? "block 0 of " + file_.name : "block " + std::to_string(blockIndex_ + 1);
    finish(Result::TooManyRetries, "too many retries at " + which, actions, true);
    return;
  }
  ++progress_.retries;
  // The stored frame is sent as it is. Building it anew would need bytes that have already left
  // pending_.
  actions.out.insert(actions.out.end(), block_.begin(), block_.end());
  if (awaiting_ == Block::Header) awaitHeaderAnswer(actions);
  else actions.startTimer(timing_.answerMs);
}

// A receiver asks for block 0 with the C it started with: one that asks again has not got it
// (lrzsz's rb, whose input is emptied right after its C, asks after its own 10 s), and is
// answered at once. A C that crossed block 0 on the line was sent before the receiver had
// it, and comes within the quiet time; answering that one would send block 0 twice.
void Sender::awaitHeaderAnswer(Actions& actions) {
  // The wait is split in two: with the defaults, a C is ignored for 1000 ms and answered during
  // the other 9000 ms, which timerExpired arms. If the quiet time is not the shorter one, there is
  // a single wait and a C is answered from the start.
  headerCrossing_ = timing_.quietMs < timing_.answerMs;
  actions.startTimer(headerCrossing_ ? timing_.quietMs : timing_.answerMs);
}

void Sender::received(const std::uint8_t* data, std::size_t count, Actions& actions) {
  taken_ = count;
  for (std::size_t i = 0; i < count && !finished(); ++i) {
    const std::uint8_t byte = data[i];
    // Set before the byte is handled, so every return below leaves the right count for the driver.
    taken_ = i + 1;
    if (peerCancelled(byte)) {
      finish(Result::PeerCancelled, "cancelled by the peer", actions, false);
      return;
    }
    switch (state_) {
      case State::WaitStart:
        if (byte != WANT_CRC && byte != NAK) break;
        // The first request chooses the check: C for the CRC, NAK for the checksum.
        crc_ = byte == WANT_CRC;
        answeringRequest(actions);
        if (variant_ == Variant::Ymodem) sendHeader(actions);
        else sendData(actions);
        // Requests the receiver repeated before this one was seen are stale: the rest of
        // what came with it is dropped, as a purge would.
        taken_ = count;
        return;
      case State::WaitAck:
        if (byte == ACK) {
          tries_ = 0;
          if (awaiting_ == Block::Header) {
            // The ACK of block 0 does not start the data. The receiver asks for that separately,
            // and its request may change the check once more.
            number_ = 1;
            state_ = State::WaitFileStart;
            actions.startTimer(timing_.answerMs);
          } else {
            // The number is a single byte and wraps from 255 to 0, while blockIndex_ goes on
            // counting for the messages.
            ++number_;
            ++blockIndex_;
            // Progress moves on the ACK, not on sending, so repeated blocks are not counted twice.
            progress_.fileBytes += blockData_;
            progress_.bytes += blockData_;
            sendData(actions);
          }
        } else if (byte == NAK || (byte == WANT_CRC && awaiting_ == Block::Header && !headerCrossing_)) {
          if (byte == WANT_CRC) answeringRequest(actions);
          retry(actions);
        }
        break;
      case State::WaitFileStart:
        if (byte == WANT_CRC || byte == NAK) {
          // YMODEM receivers ask again for each file's data, so the check is taken from this
          // request and not from the one before block 0.
          crc_ = byte == WANT_CRC;
          answeringRequest(actions);
          sendData(actions);
        }
        break;
      case State::WaitEotAck:
        if (byte == ACK) {
          ++progress_.files;
          if (variant_ != Variant::Ymodem) {
            finish(Result::Done, "", actions, false);
            return;
          }
          state_ = State::WaitBatchStart;
          tries_ = 0;
          actions.startTimer(timing_.answerMs);
        } else if (byte == NAK) {
          // Some receivers NAK the first EOT to make sure it was no line noise.
          if (++tries_ > timing_.endTries) {
            finish(Result::NoAnswer, "the receiver did not confirm the end of the file", actions, true);
            return;
          }
          actions.out.push_back(EOT);
          actions.startTimer(timing_.endAnswerMs);
        }
        break;
      case State::WaitBatchStart:
        if (byte == WANT_CRC || byte == NAK) {
          crc_ = byte == WANT_CRC;
          // Opening the file comes before the header because it sets hasFile_, by which sendHeader
          // chooses between a real block 0 and the empty one.
          if (!openNext(actions)) return;
          answeringRequest(actions);
          sendHeader(actions);
        }
        break;
      case State::WaitFinalAck:
        if (byte == ACK) {
          finish(Result::Done, "", actions, false);
          return;
        }
        // Sent again only when asked: a receiver that left without an answer (lrzsz's rb)
        // would have it read by whatever runs on the line next (a loader's command line).
        if (byte == NAK || byte == WANT_CRC) {
          if (tries_ < timing_.endTries) {
            ++tries_;
            answeringRequest(actions);
            actions.out.insert(actions.out.end(), block_.begin(), block_.end());
            actions.startTimer(timing_.endAnswerMs);
          }
          break;
        }
        // Anything else is the other side's own again (a loader's prompt): every file was
        // confirmed, and this byte is the first of what follows the transfer.
        if (byte != CAN) {
          // Leaves this byte out of the count, so the driver can hand it on with the rest.
          // Elsewhere the byte that ends a transfer counts as taken.
          taken_ = i;
          finish(Result::Done, "", actions, false);
          return;
        }
        break;
    }
  }
}

void Sender::timerExpired(Actions& actions) {
  if (finished()) return;
  switch (state_) {
    case State::WaitStart:
      finish(Result::NoAnswer, "no answer within " + seconds(timing_.startWaitMs) + ": the receiver did not start",
             actions, false);
      break;
    case State::WaitAck:
      if (awaiting_ == Block::Header && headerCrossing_) {
        // The quiet time is over without an answer. The state stays as it is and nothing is sent;
        // from now on a C means that block 0 was lost.
        headerCrossing_ = false;
        actions.startTimer(timing_.answerMs - timing_.quietMs);
        break;
      }
      retry(actions);
      break;
    case State::WaitFileStart:
    case State::WaitBatchStart:
      // Silence here only extends the wait. There is no block to repeat, since the last one was
      // acknowledged and the next step is the receiver's.
      if (++tries_ > timing_.retries) {
        finish(Result::NoAnswer, "the receiver went silent after block 0 of " + file_.name, actions, true);
        return;
      }
      actions.startTimer(timing_.answerMs);
      break;
    case State::WaitEotAck:
      // With endTries at 2, the first expiry repeats the EOT and the second ends the wait.
      if (tries_ >= timing_.endTries) {
        if (variant_ == Variant::Ymodem) {
          finish(Result::NoAnswer, "the receiver went silent after the last block of " + file_.name, actions, true);
        } else {
          ++progress_.files;
          finish(Result::Done, "the receiver went silent after the last block: every block was confirmed, the end of the file was not",
                 actions, false);
        }
        return;
      }
      ++tries_;
      actions.out.push_back(EOT);
      actions.startTimer(timing_.endAnswerMs);
      break;
    case State::WaitFinalAck:
      // Every file of the batch was confirmed; only the batch's end went unanswered.
      finish(Result::Done, "", actions, false);
      break;
  }
}

void Sender::portFailed(const std::string& why) {
  if (finished()) return;
  // Sets the outcome directly instead of calling finish, as there are no Actions and the port can
  // carry nothing more.
  if (state_ == State::WaitEotAck && variant_ != Variant::Ymodem) {
    ++progress_.files;
    outcome_ = {Result::Done, "the port failed after the last block: every block was confirmed, the end of the file was not" +
                                  (why.empty() ? std::string() : ": " + why)};
    return;
  }
  if (state_ == State::WaitFinalAck) {
    outcome_ = {Result::Done, ""};
    return;
  }
  Engine::portFailed(why);
}

// ---- Receiver ----

Receiver::Receiver(Variant variant, FileSink& sink, Timing timing, bool trimPadding)
    : variant_(variant), sink_(sink), timing_(timing), trim_(trimPadding) {}

void Receiver::start(Actions& actions) {
  if (variant_ == Variant::Ymodem) {
    wantHeader_ = true;
    expected_ = 0;
  } else {
    // XMODEM has no block 0, so the file is begun with an empty FileInfo before anything is asked
    // of the sender.
    std::string why;
    if (!sink_.begin(FileInfo{}, why)) {
      finish(Result::FileFailed, why, actions, false);
      return;
    }
    fileOpen_ = true;
  }
  request(actions);
}

void Receiver::abandonFile() {
  if (!fileOpen_) return;
  // Cleared before the call, so the sink is told at most once for each file it began.
  fileOpen_ = false;
  sink_.abandon();
}

void Receiver::request(Actions& actions) {
  if (!started_) {
    // With the defaults, an XMODEM receiver sends C three times and then NAK.
    const bool askCrc = variant_ == Variant::Ymodem || requests_ < timing_.crcRequests;
    if (!askCrc && crc_) {
      // The sender may still answer one of the Cs already on their way.
      crc_ = false;
      // From here until the first intact block either trailer is possible: blockByte waits for two
      // bytes, and timerExpired tries the checksum if only one came.
      crcKnown_ = false;
    }
    actions.out.push_back(askCrc ? WANT_CRC : NAK);
    ++requests_;
    actions.startTimer(timing_.requestMs);
    return;
  }
  // In YMODEM a C repeats the request for block 0 or for the first data block. Once data has been
  // accepted, only a NAK asks for a repeat.
  actions.out.push_back(variant_ == Variant::Ymodem && firstOfFile_ && crc_ ? WANT_CRC : NAK);
  actions.startTimer(timing_.answerMs);
}

void Receiver::received(const std::uint8_t* data, std::size_t count, Actions& actions) {
  taken_ = count;
  for (std::size_t i = 0; i < count && !finished(); ++i) {
    const std::uint8_t byte = data[i];
    taken_ = i + 1;
    switch (state_) {
      case State::WaitBlock:
        if (peerCancelled(byte)) {
          finish(Result::PeerCancelled, "cancelled by the peer", actions, false);
          return;
        }
        // A single CAN waits for its partner. Going on to purge would arm the quiet timer and then
        // answer the noise with a request.
        if (byte == CAN) break;
        if (byte == SOH || byte == STX) {
          started_ = true;
          blockSize_ = byte == STX ? kLargeBlock : kSmallBlock;
          block_.clear();
          block_.reserve(2 + blockSize_ + 2);
          state_ = State::InBlock;
        } else if (byte == EOT) {
          endOfFile(actions);
        } else {
          // A byte that cannot start a block may be the rest of a damaged one, so input is dropped
          // until the line is quiet and only then is a repeat asked for.
          purge(actions);
        }
        break;
      case State::InBlock:
        // CANs are not looked for inside a block, where 0x18 is ordinary data.
        blockByte(byte, actions);
        break;
      case State::Purging:
        if (peerCancelled(byte)) {
          finish(Result::PeerCancelled, "cancelled by the peer", actions, false);
          return;
        }
        break;
    }
  }
  // Each chunk restarts the quiet time, so the expiry means a gap in the input and not a limit on
  // the whole block.
  if (!finished() && (state_ == State::InBlock || state_ == State::Purging)) actions.startTimer(timing_.quietMs);
}

void Receiver::blockByte(std::uint8_t byte, Actions& actions) {
  block_.push_back(byte);
  // block_ lacks the SOH or STX, so a short CRC block is complete at 2 + 128 + 2 = 132 bytes.
  if (block_.size() == 2 + blockSize_ + trailerLength()) blockComplete(crcKnown_ ? crc_ : true, actions);
}

void Receiver::blockComplete(bool crc, Actions& actions) {
  const std::uint8_t number = block_[0];
  const std::uint8_t* payload = block_.data() + 2;
  const std::uint8_t* trailer = payload + blockSize_;
  // A number and its complement differ in every bit, so together they give 0xFF: 0x05 ^ 0xFA.
  const bool numbered = static_cast<std::uint8_t>(number ^ block_[1]) == 0xFF;
  const QByteArrayView data(payload, static_cast<qsizetype>(blockSize_));
  const bool intact = crc ? protocols::crc16Xmodem(data) == ((trailer[0] << 8) | trailer[1])
                          : protocols::sum8(data) == trailer[0];
  if (!numbered || !intact) {
    badBlock(actions);
    return;
  }
  if (!crcKnown_) {
    // The first intact block settles the check for the rest of the transfer.
    crc_ = crc;
    crcKnown_ = true;
  }
  state_ = State::WaitBlock;
  if (number == expected_) {
    // Only a new block that was accepted clears the count of failed tries; a repeat leaves it
    // alone.
    if (wantHeader_ ? acceptHeader(payload, blockSize_, actions) : acceptData(payload, blockSize_, actions)) tries_ = 0;
    return;
  }
  // The sender missed the ACK of the block before and sent it again.
  const bool repeat = number == static_cast<std::uint8_t>(expected_ - 1) && (!firstOfFile_ || variant_ == Variant::Ymodem);
  // The data is acknowledged but not stored again, or the file would hold it twice. The cast makes
  // 255 the predecessor of 0. While block 0 is due there is no earlier block to repeat, so any
  // other number ends the transfer.
  if (repeat && !wantHeader_) {
    actions.out.push_back(ACK);
    // A repeated block 0 also needs the request for the file's data again.
    if (firstOfFile_) actions.out.push_back(crc_ ? WANT_CRC : NAK);
    actions.startTimer(timing_.answerMs);
    return;
  }
  finish(Result::ProtocolError,
         "block " + std::to_string(number) + " came where block " + std::to_string(expected_) + " was due", actions, true);
}

bool Receiver::acceptHeader(const std::uint8_t* data, std::size_t count, Actions& actions) {
  const std::optional<FileInfo> info = parseHeader(data, count);
  if (!info) {
    finish(Result::ProtocolError, "the sender's block 0 cannot be read", actions, true);
    return false;
  }
  // An empty name ends the batch. No file is open at this point, so the sink hears nothing of it.
  if (info->name.empty()) {
    actions.out.push_back(ACK);
    finish(Result::Done, "", actions, false);
    return true;
  }
  std::string why;
  if (!sink_.begin(*info, why)) {
    finish(Result::FileFailed, why, actions, true);
    return false;
  }
  fileOpen_ = true;
  remaining_ = info->size;
  progress_.name = info->name;
  progress_.size = info->size;
  progress_.fileBytes = 0;
  wantHeader_ = false;
  firstOfFile_ = true;
  expected_ = 1;
  blockIndex_ = 0;
  actions.out.push_back(ACK);
  // The ACK confirms block 0 and the second byte asks for the data. The sender waits for both.
  actions.out.push_back(crc_ ? WANT_CRC : NAK);
  actions.startTimer(timing_.answerMs);
  return true;
}

bool Receiver::acceptData(const std::uint8_t* data, std::size_t count, Actions& actions) {
  // A new block proves that the held one was not the last, so it can be written untrimmed. This
  // must come before held_ is overwritten.
  if (!flushHeld(false, actions)) return false;
  std::size_t keep = count;
  if (remaining_) {
    // Cuts the padding by the announced size: with 476 bytes remaining, a 1024-byte block keeps
    // 476 and later blocks keep none.
    keep = static_cast<std::size_t>(std::min<std::uint64_t>(count, *remaining_));
    *remaining_ -= keep;
  }
  held_.assign(data, data + keep);
  // Data after an EOT shows that the EOT was a damaged block header, so the next EOT counts as the
  // first again.
  eotSeen_ = false;
  progress_.fileBytes += keep;
  progress_.bytes += keep;
  ++expected_;
  ++blockIndex_;
  firstOfFile_ = false;
  actions.out.push_back(ACK);
  actions.startTimer(timing_.answerMs);
  return true;
}

bool Receiver::flushHeld(bool last, Actions& actions) {
  // Trimming is for files without a size only. With a size the padding is already gone, and a
  // trailing 0x1A belongs to the file.
  if (last && trim_ && !remaining_) {
    const std::size_t before = held_.size();
    while (!held_.empty() && held_.back() == SUB) held_.pop_back();
    // The held bytes were counted when they were accepted, so the trimmed ones are taken off both
    // counts.
    progress_.fileBytes -= before - held_.size();
    progress_.bytes -= before - held_.size();
  }
  std::string why;
  if (!held_.empty() && !sink_.write(held_.data(), held_.size(), why)) {
    finish(Result::FileFailed, why, actions, true);
    return false;
  }
  held_.clear();
  return true;
}

void Receiver::endOfFile(Actions& actions) {
  if (wantHeader_) {
    // Before the first file there is nothing an EOT could end, so it is treated as noise.
    if (progress_.files == 0) {
      purge(actions);
      return;
    }
    // The sender missed the ACK of its EOT.
    actions.out.push_back(ACK);
    actions.out.push_back(WANT_CRC);
    actions.startTimer(timing_.answerMs);
    return;
  }
  // An empty XMODEM file starts with its EOT, so this counts as the sender's start just as a block
  // does.
  started_ = true;
  if (!eotSeen_) {
    // A damaged block header can read as EOT, and an EOT carries no check: the file ends
    // only when the sender says so twice.
    eotSeen_ = true;
    actions.out.push_back(NAK);
    actions.startTimer(timing_.answerMs);
    return;
  }
  eotSeen_ = false;
  if (remaining_ && *remaining_ > 0) {
    // size is set here: acceptHeader fills progress_.size and remaining_ from the same value.
    const std::uint64_t size = *progress_.size;
    finish(Result::ProtocolError,
           "the sender ended " + progress_.name + " at " + groupedDigits(size - *remaining_) + " of " + groupedDigits(size) + " bytes",
           actions, true);
    return;
  }
  if (!flushHeld(true, actions)) return;
  std::string why;
  // Cleared before end(), so a failure there is not followed by abandon().
  fileOpen_ = false;
  if (!sink_.end(why)) {
    finish(Result::FileFailed, why, actions, true);
    return;
  }
  ++progress_.files;
  actions.out.push_back(ACK);
  tries_ = 0;
  if (variant_ != Variant::Ymodem) {
    finish(Result::Done, "", actions, false);
    return;
  }
  wantHeader_ = true;
  firstOfFile_ = true;
  expected_ = 0;
  // The next file may come without a size, and an old remainder would cut it.
  remaining_.reset();
  actions.out.push_back(WANT_CRC);
  actions.startTimer(timing_.answerMs);
}

void Receiver::purge(Actions& actions) {
  state_ = State::Purging;
  actions.startTimer(timing_.quietMs);
}

void Receiver::badBlock(Actions& actions) {
  ++progress_.retries;
  if (++tries_ > timing_.retries) {
    finish(Result::TooManyRetries, "too many retries at block " + std::to_string(blockIndex_ + 1), actions, true);
    return;
  }
  purge(actions);
}

void Receiver::timerExpired(Actions& actions) {
  if (finished()) return;
  switch (state_) {
    case State::WaitBlock:
      if (!started_) {
        // The time waited is worked out from the requests: 20 of them at 3000 ms make up the
        // default 60 seconds.
        if (requests_ * timing_.requestMs >= timing_.startWaitMs) {
          finish(Result::NoAnswer, "no answer within " + seconds(timing_.startWaitMs) + ": the sender did not start",
                 actions, false);
          return;
        }
        request(actions);
        return;
      }
      ++progress_.retries;
      if (++tries_ > timing_.retries) {
        finish(Result::NoAnswer, "the sender went silent after block " + std::to_string(blockIndex_), actions, true);
        return;
      }
      request(actions);
      break;
    case State::InBlock:
      // With both requests sent, a block that stops one byte short of a CRC trailer ended
      // with a checksum.
      if (!crcKnown_ && block_.size() == 2 + blockSize_ + 1) {
        blockComplete(false, actions);
        return;
      }
      // The partial block is given up. The line has already been quiet for this timer, so the
      // request goes out without a purge.
      state_ = State::WaitBlock;
      ++progress_.retries;
      if (++tries_ > timing_.retries) {
        finish(Result::TooManyRetries, "too many retries at block " + std::to_string(blockIndex_ + 1), actions, true);
        return;
      }
      request(actions);
      break;
    case State::Purging:
      state_ = State::WaitBlock;
      request(actions);
      break;
  }
}

std::string groupedDigits(std::uint64_t value) {
  std::string digits = std::to_string(value);
  // Works from the right so that earlier insertions do not shift later positions: 1048576 gets
  // commas at 4 and then at 1. Stopping above 0 keeps a comma from the front of 100.
  for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), 1, ',');
  return digits;
}

// ---- Block 0 ----

Bytes encodeHeader(const FileInfo& info) {
  Bytes payload(info.name.begin(), info.name.end());
  if (!info.name.empty()) {
    payload.push_back(0);
    std::string fields = info.size ? std::to_string(*info.size) : std::string();
    // The fields are told apart by position only, so a time without a size is left out; it would
    // be read as the size.
    if (info.size && info.mtime && *info.mtime >= 0) {
      char octal[24];
      // A size of 1024 and a time of 8 give the fields "1024 10 100644", the time being octal.
      const auto end = std::to_chars(octal, octal + sizeof octal, static_cast<std::uint64_t>(*info.mtime), 8).ptr;
      fields += ' ' + std::string(octal, end) + " 100644";
    }
    payload.insert(payload.end(), fields.begin(), fields.end());
  }
  // Fields that fill the block exactly leave no NUL after them; parseHeader then takes the end of
  // the block as their end.
  payload.resize(payload.size() <= kSmallBlock ? kSmallBlock : kLargeBlock, 0);
  return payload;
}

std::optional<FileInfo> parseHeader(const std::uint8_t* data, std::size_t count) {
  const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, count));
  if (!nul) return std::nullopt;
  FileInfo info;
  info.name.assign(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(nul));
  if (info.name.empty()) return info;
  const char* at = reinterpret_cast<const char*>(nul + 1);
  const char* end = reinterpret_cast<const char*>(std::memchr(at, 0, static_cast<std::size_t>(data + count - nul - 1)));
  if (!end) end = reinterpret_cast<const char*>(data + count);
  while (at < end && *at == ' ') ++at;
  // A name alone is valid: the size stays unset, and the receiver then takes data until the EOT.
  if (at == end) return info;
  info.size = field<std::uint64_t>(at, end, 10);
  if (!info.size) return std::nullopt;
  while (at < end && *at == ' ') ++at;
  if (at == end) return info;
  const std::optional<std::uint64_t> mtime = field<std::uint64_t>(at, end, 8);
  if (!mtime) return std::nullopt;
  // A time of 0 is read as not known. Larger values than the signed type holds are capped, so the
  // cast cannot turn negative.
  if (*mtime != 0) info.mtime = static_cast<std::int64_t>(std::min<std::uint64_t>(*mtime, INT64_MAX));
  return info;
}

std::unique_ptr<Engine> makeSender(Variant variant, FileSource& source, Timing timing) {
  return std::make_unique<Sender>(variant, source, timing);
}

std::unique_ptr<Engine> makeReceiver(Variant variant, FileSink& sink, Timing timing, bool trimPadding) {
  return std::make_unique<Receiver>(variant, sink, timing, trimPadding);
}

}  // namespace commtest::transfer
