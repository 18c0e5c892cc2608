#pragma once
// XMODEM (checksum and CRC-16, 128- and 1024-byte blocks) and YMODEM (batch, block 0 with
// name, size and time) as pure state machines: bytes from the peer, timer expiries and the
// user's cancel go in; bytes for the peer, one timer to arm and the outcome come out. No
// I/O and no clock: a driver (TransferSession) moves bytes between an engine and a port,
// and the files are reached through the FileSource and FileSink a driver hands in.
//
// The choices where the protocols leave room (the defaults of Timing):
// - The receiver asks with `C` (CRC) every 3 s; an XMODEM receiver falls back to NAK
//   (checksum) after three unanswered `C`s. YMODEM always asks with `C`. Either side gives
//   up when the other has not started within 60 s.
// - A sender waits 10 s for the answer to a block and sends it again on NAK or silence
//   (block 0 also on a C that comes after the quiet time: the receiver asking again);
//   a receiver NAKs a bad block (after the line has been quiet for 1 s, so that the rest
//   of a damaged block is not read as a new one) and a missing one after 10 s. 10 tries
//   per block, then the transfer ends.
// - The sender sends the end of a file (EOT) twice, 2 s apart (lrzsz answers an EOT only
//   after a second of silence, which an earlier repeat would break). An XMODEM receiver
//   that never answers it has confirmed every block, and some leave as soon as they have
//   the file (lrzsz's rx on a pty loses its last ACK as it exits): the transfer ends Done,
//   with the warning that the receiver went silent after the last block; one that hangs up
//   there (the line goes with it) ends the same way, the warning naming the port's reason.
//   A YMODEM receiver must go on to the next file, so there it fails. The empty block 0 that ends a YMODEM
//   batch is sent again only when the receiver asks (NAK or C); unanswered, or answered by
//   the other side's own text (a loader's prompt, which is left for whoever reads next), it
//   is taken as delivered, every file having been confirmed (lrzsz's rb leaves without
//   answering it, and a copy sent into the silence would reach whatever reads the line next);
//   so is a line that hangs up then (rb on a pty that goes when it leaves).
// - XMODEM-1K sends 1024-byte blocks, and 128-byte blocks for a last part of at most 896
//   bytes (less padding); with a checksum receiver it sends 128-byte blocks only.
// - The receiver keeps XMODEM's padding unless told to trim trailing 0x1A bytes; YMODEM
//   files are cut to the size in block 0 (padding trimmed the same way when it has none).
// - The receiver NAKs the first EOT of a file and ends it on the second (as YMODEM does):
//   an EOT carries no check, and a block whose first byte was damaged into one would
//   otherwise end the file early, unnoticed. A YMODEM file that ends before the size its
//   block 0 gave is not whole: the transfer fails with "N of M bytes", the file is dropped.
// - CAN CAN ends a transfer both ways: the user's cancel sends it, two CANs from the peer
//   where an answer or a block header is due end it as cancelled by the peer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace commtest::transfer {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18,
                              SUB = 0x1A, WANT_CRC = 'C';

enum class Variant : std::uint8_t { Xmodem, Xmodem1k, Ymodem };

// Milliseconds and counts; see the header comment for what each default means.
struct Timing {
  int requestMs = 3000;     // receiver: between its requests (C or NAK) until the sender starts
  int startWaitMs = 60000;  // how long either side waits for the other to start
  int answerMs = 10000;     // sender: wait for ACK/NAK; receiver: wait for the next block
  int quietMs = 1000;       // longest gap inside a block; the quiet that ends a purge
  int retries = 10;         // tries of one block before giving up
  int crcRequests = 3;      // XMODEM receiver: `C`s before it asks with NAK
  int endTries = 2;         // sender: EOTs sent before giving up
  int endAnswerMs = 2000;   // sender: wait for the answer to each EOT and to the empty block 0
  // Receivers that empty their input right after answering or asking (lrzsz's rx and rb)
  // lose a block that comes back at once on a fast line such as a pty, and wait 5 to 10 s
  // for it. An end of a batch lost that way is worst: the sender takes the silence after
  // it as delivered while the receiver still waits, and reads whatever comes next.
  int requestPauseMs = 20;  // sender: before what answers a request (a C or NAK for block 0,
                            // the first block, the next file or the end: a handful a file)
  int turnaroundMs = 5;     // sender, its driver: once a block went unanswered or was asked
                            // for again, before every other answer too
  // Kermit receiver: how long it stays after its answer to the end of the batch, for a
  // sender whose copy of that answer came damaged and that sends its end again at once.
  // A sender that lost the answer outright waits its own time-out first; staying that long
  // would hold every receive for it, where a lost last answer is rare on a serial line.
  int lastAnswerStayMs = 2000;
};

struct FileInfo {
  std::string name;                   // YMODEM block 0's name; "" for XMODEM
  std::optional<std::uint64_t> size;  // bytes, when known
  std::optional<std::int64_t> mtime;  // seconds since 1970 UTC, when known
  bool operator==(const FileInfo&) const = default;
};

// Where a sender's files come from.
class FileSource {
 public:
  virtual ~FileSource() = default;
  // The next file, ready to read: XMODEM asks once, YMODEM until it gets nullopt with why
  // empty (the end of the batch). A file that cannot be opened: nullopt with why set.
  virtual std::optional<FileInfo> nextFile(std::string& why) = 0;
  // Up to max bytes of the current file; fewer only at its end (0 there). nullopt when
  // it cannot be read, with why set.
  virtual std::optional<std::size_t> read(std::uint8_t* buffer, std::size_t max, std::string& why) = 0;
};

// Where a receiver's files go.
class FileSink {
 public:
  virtual ~FileSink() = default;
  // A file begins. False (with why) refuses it, which cancels the transfer.
  virtual bool begin(const FileInfo& info, std::string& why) = 0;
  virtual bool write(const std::uint8_t* data, std::size_t count, std::string& why) = 0;
  // The file arrived whole: make it final (its time set when info had one).
  virtual bool end(std::string& why) = 0;
  // The transfer ended while a file was begun and not ended: throw away what came of it.
  virtual void abandon() = 0;
};

enum class Result : std::uint8_t {
  Running,
  Done,
  Cancelled,       // by the user (cancel())
  PeerCancelled,   // CAN CAN from the peer
  NoAnswer,        // the peer did not start, or went silent
  TooManyRetries,  // one block failed every try
  FileFailed,      // a file could not be read, written or was refused
  ProtocolError,   // the peer broke the protocol (a block out of sequence, a bad block 0)
  PortFailed,      // the driver's port failed (abort())
};

struct Outcome {
  Result result = Result::Running;
  std::string why;  // one line for a person: why it failed, or a warning when Done ("" when none)
};

struct Progress {
  std::string name;                   // current file (YMODEM), "" for XMODEM
  std::optional<std::uint64_t> size;  // of the current file, when known
  std::uint64_t fileBytes = 0;        // of the current file: confirmed (sender) or accepted (receiver)
  std::uint64_t bytes = 0;            // the same over the whole transfer
  std::uint32_t files = 0;            // files completed
  std::uint32_t retries = 0;          // blocks sent or asked for again
};

// What one call wants done, in order: send out, then set the timer.
struct Actions {
  enum class Timer : std::uint8_t { Keep, Start, Stop };
  Bytes out;
  Timer timer = Timer::Keep;
  int timerMs = 0;  // for Start: expiry this many ms from now (replacing any armed one)
  int pauseMs = 0;  // out goes this many ms from now (Timing::requestPauseMs)
  void startTimer(int ms) {
    timer = Timer::Start;
    timerMs = ms;
  }
  void stopTimer() { timer = Timer::Stop; }
};

class Engine {
 public:
  virtual ~Engine() = default;
  // Opens the first file (a failure ends the transfer before anything is sent) and starts.
  virtual void start(Actions& actions) = 0;
  // Bytes from the peer, in any chunks.
  virtual void received(const std::uint8_t* data, std::size_t count, Actions& actions) = 0;
  // The timer last started has expired.
  virtual void timerExpired(Actions& actions) = 0;
  // The user's cancel: CAN CAN goes out (a protocol's own cancel where it has one) and the
  // transfer ends Cancelled. Nothing once finished.
  virtual void cancel(Actions& actions);
  // Ends the transfer for a cause outside the protocol; nothing is sent.
  void abort(Result result, std::string why);
  // The port failed (the peer hung up, the device went away; why says so, "" when it cannot
  // tell): the transfer ends PortFailed, unless what the peer confirmed already is all a
  // sender owed it. Nothing is sent.
  virtual void portFailed(const std::string& why);

  bool finished() const { return outcome_.result != Result::Running; }
  // The outcome is decided while the engine stays a while to answer the peer again should it
  // repeat its last packet (Kermit's end of a batch): the transfer's time ends here.
  bool settled() const { return settled_ || finished(); }
  // Of the bytes of the last received(), how many the engine read: all of them, or those up
  // to the one that ended the transfer (what follows is not the protocol's any more).
  std::size_t taken() const { return taken_; }
  const Outcome& outcome() const { return outcome_; }
  const Progress& progress() const { return progress_; }

 protected:
  // Ends the transfer; with cancelPeer CAN CAN goes out first. Stops the timer.
  void finish(Result result, std::string why, Actions& actions, bool cancelPeer);
  virtual void abandonFile() {}
  // Counts a CAN; true on the second in a row (the peer cancelled). Any other byte resets.
  bool peerCancelled(std::uint8_t byte);

  Outcome outcome_;
  Progress progress_;
  bool canSeen_ = false;
  std::size_t taken_ = 0;
  bool settled_ = false;
};

class Sender final : public Engine {
 public:
  Sender(Variant variant, FileSource& source, Timing timing = {});
  void start(Actions& actions) override;
  void received(const std::uint8_t* data, std::size_t count, Actions& actions) override;
  void timerExpired(Actions& actions) override;
  // After every block of an XMODEM file was confirmed, or every file of a YMODEM batch, a
  // receiver that hangs up (leaves, closing the line) ends the transfer Done as its silence
  // would: XMODEM with the warning, naming the port's reason.
  void portFailed(const std::string& why) override;

 private:
  enum class State : std::uint8_t { WaitStart, WaitAck, WaitFileStart, WaitEotAck, WaitBatchStart, WaitFinalAck };
  enum class Block : std::uint8_t { Header, Data };  // what the block awaiting its ACK is
  bool openNext(Actions& actions);  // false when the transfer ended; hasFile_ says whether one opened
  void sendHeader(Actions& actions);
  void sendData(Actions& actions);
  void sendEot(Actions& actions);
  void answered(std::uint8_t byte, Actions& actions);
  void retry(Actions& actions);
  void awaitHeaderAnswer(Actions& actions);
  void answeringRequest(Actions& actions) const { actions.pauseMs = timing_.requestPauseMs; }

  Variant variant_;
  FileSource& source_;
  Timing timing_;
  State state_ = State::WaitStart;
  Block awaiting_ = Block::Data;
  bool crc_ = true;
  bool hasFile_ = false;
  FileInfo file_;
  Bytes block_;               // the framed block awaiting its answer
  std::size_t blockData_ = 0; // file bytes in it
  Bytes pending_;             // read from the file, not yet in a block
  bool fileEnded_ = false;    // the source has given the whole file
  std::uint8_t number_ = 1;   // number of the next block
  std::uint64_t blockIndex_ = 0;  // blocks of the file sent so far (for messages)
  int tries_ = 0;
  int waitedMs_ = 0;
  bool headerCrossing_ = false;  // block 0 went out less than the quiet time ago
};

class Receiver final : public Engine {
 public:
  // trimPadding: trailing 0x1A bytes of the last block are removed (XMODEM, and YMODEM
  // without a size).
  Receiver(Variant variant, FileSink& sink, Timing timing = {}, bool trimPadding = false);
  void start(Actions& actions) override;
  void received(const std::uint8_t* data, std::size_t count, Actions& actions) override;
  void timerExpired(Actions& actions) override;

 private:
  enum class State : std::uint8_t { WaitBlock, InBlock, Purging };
  void request(Actions& actions);           // C or NAK, as the next answer due now
  void blockByte(std::uint8_t byte, Actions& actions);
  void blockComplete(bool crc, Actions& actions);
  bool acceptData(const std::uint8_t* data, std::size_t count, Actions& actions);
  bool acceptHeader(const std::uint8_t* data, std::size_t count, Actions& actions);
  void endOfFile(Actions& actions);
  bool flushHeld(bool last, Actions& actions);
  void purge(Actions& actions);
  void badBlock(Actions& actions);
  void abandonFile() override;
  std::size_t trailerLength() const { return crcKnown_ ? (crc_ ? 2 : 1) : 2; }

  Variant variant_;
  FileSink& sink_;
  Timing timing_;
  bool trim_;
  State state_ = State::WaitBlock;
  bool started_ = false;      // a block has come from the sender
  bool crc_ = true;
  bool crcKnown_ = true;      // false while both C and NAK were asked and no block came
  int requests_ = 0;          // start requests sent
  bool fileOpen_ = false;
  bool wantHeader_ = false;   // YMODEM: block 0 is next
  bool firstOfFile_ = true;   // no block of this file yet (the request is C in CRC mode)
  std::uint8_t expected_ = 1;
  std::uint64_t blockIndex_ = 0;  // data blocks of the file accepted
  std::optional<std::uint64_t> remaining_;
  Bytes block_;               // the block being read: number, complement, data, trailer
  std::size_t blockSize_ = 0; // its data bytes
  Bytes held_;                // the last accepted data, written once the next block or EOT shows it is not the end
  bool eotSeen_ = false;      // one EOT came (and was NAKed) since the last new block
  int tries_ = 0;
};

// 1048576 → "1,048,576": the form every count is told in.
std::string groupedDigits(std::uint64_t value);

// Block 0 of a YMODEM batch for info (payload of 128 bytes, or 1024 when the name needs it):
// name NUL size mtime-in-octal mode-in-octal, padded with NUL; an empty name gives the
// empty block that ends a batch.
Bytes encodeHeader(const FileInfo& info);
// Block 0's payload read back; nullopt when it has no NUL-terminated name or its size or
// time is not a number. An empty name (the end of the batch) gives an empty FileInfo.
std::optional<FileInfo> parseHeader(const std::uint8_t* data, std::size_t count);

// The engine for one transfer direction.
std::unique_ptr<Engine> makeSender(Variant variant, FileSource& source, Timing timing = {});
std::unique_ptr<Engine> makeReceiver(Variant variant, FileSink& sink, Timing timing = {}, bool trimPadding = false);

}  // namespace commtest::transfer
