#pragma once
// Frames of a port read as they come: a framer per stream (a port's received bytes, both
// directions of a spied link, each adapter of a tap) and one decoder for the conversation,
// with the tally of frames and of those that failed their check. What a frames view, the
// frames command and the spy each own one of; pure like its parts (no clock, timer or I/O).

#include "protocols/Decoder.h"
#include "protocols/Framer.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace commtest::protocols {

struct DecodedFrame {
  Frame frame;
  Reading reading;
  std::size_t stream = 0;  // which stream it came on
};

class FrameStream {
 public:
  // streams framed alike by rule and read by a decoder of the kind given (at least one).
  FrameStream(const FrameRule& rule, DecoderKind decoder, std::size_t streams = 1);

  // Who sends on a stream (Unknown until set): Modbus tells requests from answers by it.
  void setSender(std::size_t stream, Sender sender);
  // The streams take turns (a half-duplex link: a request, then its answer): bytes on one
  // stream end the open frame of every other first, so that an answer coming sooner than
  // the gap is still read after its request. Off by default.
  void setTurnTaking(bool on) { turnTaking_ = on; }
  // Frames of different streams come out (and are read) in the order their first bytes
  // came: a frame that ended waits while another stream has a frame open that began
  // before it, at most hold after it ended (a stream that stops in the middle of a frame
  // must not hold the others back for good). Zero, the default: frames come out as they
  // end. Frames of one stream are in order either way.
  void setInOrder(std::chrono::nanoseconds hold) { hold_ = hold; }

  // Every stream cut by rule from now on (the port's settings changed); open frames stay open.
  void setRule(const FrameRule& rule);
  // Appends the frames that one read's bytes on stream complete, read and counted.
  void feed(std::size_t stream, QByteArrayView bytes, Stamp at, std::vector<DecodedFrame>& out);
  // The earliest time an open frame ends by quiet (Framer::deadline()) or a waiting frame's
  // hold runs out (setInOrder()), nullopt when neither will.
  std::optional<MonoClock::time_point> deadline() const;
  // Appends the frames whose deadline now has reached, in the order their first bytes came.
  void expire(MonoClock::time_point now, std::vector<DecodedFrame>& out);
  // Appends every open frame and every waiting one (the streams ended), in the order their
  // first bytes came.
  void flush(std::vector<DecodedFrame>& out);

  const FrameTally& tally() const { return tally_; }
  DecoderKind decoder() const { return kind_; }
  std::size_t streams() const { return framers_.size(); }

 private:
  // A frame that ended and waits for the frames that began before it (setInOrder()).
  struct Waiting {
    std::size_t stream;
    Frame frame;
    MonoClock::time_point ended;
  };

  // Reads frame at once, or keeps it waiting (ended at now) when frames come in order.
  void read(std::size_t stream, Frame&& frame, MonoClock::time_point now, std::vector<DecodedFrame>& out);
  void readNow(std::size_t stream, Frame&& frame, std::vector<DecodedFrame>& out);
  // Ends frames by step on every stream but except, and reads them in the order they began.
  template <class Step>
  void endInOrder(std::size_t except, MonoClock::time_point now, std::vector<DecodedFrame>& out, Step step);
  // Reads the waiting frames that no open frame began before, and those whose hold has run
  // out by now (all of them when all).
  void release(MonoClock::time_point now, bool all, std::vector<DecodedFrame>& out);

  DecoderKind kind_;
  std::unique_ptr<Decoder> decoder_;
  std::vector<Framer> framers_;
  std::vector<Sender> senders_;
  FrameTally tally_;
  bool turnTaking_ = false;
  std::chrono::nanoseconds hold_{0};
  std::vector<Waiting> waiting_;  // in the order their first bytes came
  std::vector<Frame> scratch_;
};

}  // namespace commtest::protocols
