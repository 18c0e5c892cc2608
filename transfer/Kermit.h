#pragma once
// Kermit file transfer (binary, one packet at a time) as pure state machines, driven as the
// XMODEM and YMODEM engines are (XYModem.h): bytes from the peer, timer expiries and the
// user's cancel in; bytes for the peer, one timer to arm and the outcome out.
//
// What the sender offers in its send-init, chosen so that a small receiver (a boot loader's
// loadb) can answer it and a full one (C-Kermit) gets the fast settings: a short S packet
// with type-1 check, as every Kermit takes; short packets up to 94, the CRC (check type 3),
// repeat prefix '~', eighth-bit prefixing only if the receiver asks (the line is 8-bit),
// long packets up to 9024 and attribute packets. Whatever the receiver does not answer
// with is not used: a receiver that answers with check 1, no capabilities and MAXL 80 gets
// exactly that, every control character prefixed (one that takes long packets gets only
// those a line, driver or terminal may act on). The receiver answers with the sender's own
// choices where it can take them. Sliding windows are never offered: each packet waits for
// its acknowledgement, and carries at most kKermitMostRead bytes of the file.
//
// Timing (the defaults of Timing): the sender sends its S at once and again every 3 s
// until the receiver answers (60 s at most); a receiver sends NAK every 3 s until the S
// comes. Then each side waits the time the other asked for in its send-init (10 s when it
// asked for none) before it sends its packet again (sender) or NAKs (receiver); a damaged
// packet is NAKed at once. 10 tries of one packet, then the transfer ends. A receiver that
// never answers the end of the batch (B) has confirmed every file: the send ends Done with
// a warning after two tries. A receiver stays timing.lastAnswerStayMs (2 s) after its answer
// to the B: a sender whose copy of that answer came damaged and that sends its B again gets
// it again (it would fail the batch otherwise). Then the receive ends, or at once when the
// other side's own text comes (a loader's prompt: it is left for whoever reads next) or the
// user cancels.
//
// A file that ends before the size its attributes gave is not whole: the receive fails
// with "the sender ended FILE at N of M bytes" and the file is thrown away.
//
// Every end that is not Done tells the peer with an error packet (E) carrying the reason,
// the user's cancel as "cancelled" (as the answer to the peer's next packet: a Kermit may
// empty its input before it sends, and reads for sure only while it waits for an answer);
// an E from the peer ends the transfer as cancelled by the peer, its text in the reason. A
// receiver's request to stop (X or Z in the answer to a data packet) is honoured: the file
// is ended as discarded, then the batch. A receiver's refusal of a file (N in the answer
// to its attributes) skips it, and the send fails naming it.

#include "transfer/KermitPacket.h"
#include "transfer/XYModem.h"

#include <memory>
#include <string>

namespace commtest::transfer {

// The most bytes of its file a sender takes into one packet (repeat counts aside, as many
// as the longest data field): a driver that sends a stream holds that much of it, or its
// end, before each call, as every read must then be whole.
inline constexpr std::size_t kKermitMostRead = kermit::kLongestLong;

// What both engines share: reading and opening packets, sending one and again, ending with E.
class KermitEngine : public Engine {
 public:
  // Packets from the bytes, each handed to frame(); what follows the packet (and its
  // end-of-line) that ended the transfer is not taken.
  void received(const std::uint8_t* data, std::size_t count, Actions& actions) final;
  // The E packet goes as the answer to the peer's next packet (2 s at most), at once before
  // the send-init exchange is done.
  void cancel(Actions& actions) override;

 protected:
  KermitEngine(Timing timing, const kermit::Params& offer) : timing_(timing), mine_(offer) {}
  // Sends a packet with the current framing and keeps it for sendAgain().
  void send(std::uint8_t type, unsigned seq, const Bytes& data, Actions& actions);
  void sendAgain(Actions& actions);
  // Ends the transfer, telling the peer with an E packet unless result is Done.
  void fail(Result result, std::string why, Actions& actions);
  // A packet came or the wait is over while a cancel waits: it ends the transfer (true).
  bool cancelDue(Actions& actions);
  // A packet the reader completed, damaged or whole.
  virtual void frame(const kermit::PacketReader::Frame& frame, Actions& actions) = 0;
  // The number an E packet goes with: the one the peer waits for.
  virtual unsigned errorSeq() const = 0;
  // The packet of a frame the reader completed; nullopt when it is damaged.
  std::optional<kermit::Packet> open(const kermit::PacketReader::Frame& frame) const;
  // The check a packet of type is read with: send-init packets always go with type 1.
  int checkFor(std::uint8_t type) const;
  // How long to wait for the peer's next packet.
  int waitMs() const;
  // Before the send-init exchange: arms the timer for the next request (every requestMs,
  // the last one shorter so that the start waits startWaitMs in all). At its expiry,
  // askAgain() arms it again (true: the caller asks again) or ends the transfer as no
  // answer from the other side ("receiver", "sender") once the wait is over.
  void askAgainLater(Actions& actions);
  bool askAgain(const char* other, Actions& actions);
  std::string peerText(const Bytes& data) const;   // an E packet's text
  std::string peerError(const Bytes& data) const;  // "cancelled by the peer: TEXT"
  // The outcome is decided (settled()); the engine stays until lingerMs() after the peer's
  // last packet, answering its repeats, and ends with it then.
  void settle(Outcome outcome, Actions& actions);
  void endSettled(Actions& actions);
  int lingerMs() const;

  Timing timing_;
  kermit::Params mine_;
  kermit::Agreement agreement_;  // the default (check 1, short packets) until the send-init exchange
  bool agreed_ = false;
  kermit::PacketReader reader_;
  Bytes last_;               // the last packet sent, as framed
  bool initAnswer_ = false;  // the packet being sent answers the send-init (check 1)
  bool cancelling_ = false;  // the user cancelled: the E waits for the peer's next packet
  unsigned seq_ = 0;
  int tries_ = 0;
  int waitedMs_ = 0;  // of the start
  int armedMs_ = 0;
  Outcome settledOutcome_;
};

// What this side offers by default (as the header comment says); TIME from timing.answerMs.
kermit::Params defaultOffer(const Timing& timing = {});

class KermitSender final : public KermitEngine {
 public:
  // offer: the send-init's fields (defaultOffer() unless a caller needs others).
  explicit KermitSender(FileSource& source, Timing timing = {}) : KermitSender(source, timing, defaultOffer(timing)) {}
  KermitSender(FileSource& source, Timing timing, const kermit::Params& offer);
  void start(Actions& actions) override;
  void timerExpired(Actions& actions) override;

 private:
  enum class State : std::uint8_t { Init, File, Attributes, Data, Eof, Break };
  void frame(const kermit::PacketReader::Frame& frame, Actions& actions) override;
  void packet(const kermit::Packet& packet, Actions& actions);
  unsigned errorSeq() const override;
  bool repeatedInitAnswer(const kermit::PacketReader::Frame& frame) const;
  void acknowledged(const kermit::Packet& ack, Actions& actions);
  void next(std::uint8_t type, const Bytes& data, State state, Actions& actions);
  bool openNext(Actions& actions);  // false when the transfer ended; file_ set when one opened
  void sendFile(Actions& actions);
  bool topUp(Actions& actions);  // reads up to kKermitMostRead held; false when the file failed (the transfer ended)
  void sendData(Actions& actions);
  void sendEof(bool discard, Actions& actions);
  void endBatch(std::string warning, Actions& actions);
  void retry(Actions& actions);
  std::string what() const;  // the packet awaiting its answer, for a message

  FileSource& source_;
  State state_ = State::Init;
  bool hasFile_ = false;
  FileInfo file_;
  Bytes pending_;              // read from the file, not yet in a packet
  std::size_t pendingAt_ = 0;
  bool fileEnded_ = false;
  std::size_t packetBytes_ = 0;   // file bytes in the data packet awaiting its answer
  std::uint64_t dataPackets_ = 0; // of the current file, sent so far
  bool discarding_ = false;       // the Z awaiting its answer ends the file as discarded
  bool stopped_ = false;          // the receiver asked to stop: the file went as discarded
  std::string refused_;           // files the receiver refused
};

class KermitReceiver final : public KermitEngine {
 public:
  // offer: what it can take (defaultOffer() unless a caller needs less); its answer to a
  // send-init is kermit::answerTo(the sender's, offer).
  explicit KermitReceiver(FileSink& sink, Timing timing = {}) : KermitReceiver(sink, timing, defaultOffer(timing)) {}
  KermitReceiver(FileSink& sink, Timing timing, const kermit::Params& offer);
  void start(Actions& actions) override;
  void timerExpired(Actions& actions) override;

 private:
  enum class State : std::uint8_t { Init, File, Data };
  void frame(const kermit::PacketReader::Frame& frame, Actions& actions) override;
  void packet(const kermit::Packet& packet, Actions& actions);
  unsigned errorSeq() const override { return expected_; }
  void expected(const kermit::Packet& packet, Actions& actions);
  void acknowledge(const Bytes& data, Actions& actions);
  void nak(Actions& actions);
  std::string describeLast() const;  // where the transfer stands, for a message
  bool openFile(Actions& actions);
  void abandonFile() override;

  FileSink& sink_;
  State state_ = State::Init;
  unsigned expected_ = 0;
  Bytes lastAck_;          // the answer to the last packet, for its repeat
  FileInfo info_;          // the file announced (F, then A)
  bool fileOpen_ = false;
  std::string discarded_;  // files the sender ended as discarded
};

std::unique_ptr<Engine> makeKermitSender(FileSource& source, Timing timing = {});
std::unique_ptr<Engine> makeKermitReceiver(FileSink& sink, Timing timing = {});

}  // namespace commtest::transfer
