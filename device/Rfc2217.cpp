/*
 * Splits a Telnet byte stream into data and events, tracks the client's option states, and encodes
 * and decodes COM-PORT-OPTION commands. Received chunks go through Parser::feed; its negotiation
 * events are meant for ClientOptions::handle and its subnegotiations for decodeServerMessage.
 * ClientOptions::start comes before handle, which tells an answer from a request by the Asked
 * state that start sets. Outgoing commands go through appendSubnegotiation, which doubles IAC by
 * way of appendData. Output is appended to the caller's buffers, and only Parser and ClientOptions
 * keep state between calls.
 */
#include "device/Rfc2217.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace commtest {
namespace telnet {

namespace {
// Returns end when there is no IAC, so the bytes from from up to the result are a plain run that
// can be copied whole.
const std::uint8_t* findIac(const std::uint8_t* from, const std::uint8_t* end) {
  const void* at = std::memchr(from, IAC, static_cast<std::size_t>(end - from));
  return at ? static_cast<const std::uint8_t*>(at) : end;
}
}  // namespace

// oversized_ goes on counting across resets. verb_ needs no clearing, because State::Iac sets it
// before State::Verb reads it.
void Parser::reset() {
  state_ = State::Data;
  sb_ = Event{};
  sbCut_ = false;
}

void Parser::feed(const std::uint8_t* bytes, std::size_t count, Bytes& data, std::vector<Event>& events) {
  const std::uint8_t* p = bytes;
  const std::uint8_t* const end = bytes + count;
  // data may already hold bytes from earlier calls, so positions are taken relative to this size.
  // For the chunk 41 42 FF FD 00 43, data gains 41 42 43 and the Do event for option 0 gets
  // dataBefore 2.
  const std::size_t start = data.size();
  while (p < end) {
    switch (state_) {
      case State::Data: {
        const std::uint8_t* stop = findIac(p, end);
        data.insert(data.end(), p, stop);
        p = stop;
        // The IAC itself is not stored. If it ends the chunk, state_ remembers it and the next
        // chunk starts in State::Iac.
        if (p < end) {
          state_ = State::Iac;
          ++p;
        }
        break;
      }
      case State::Iac: {
        const std::uint8_t b = *p++;
        if (b == IAC) {
          data.push_back(IAC);
          state_ = State::Data;
        } else if (b >= WILL && b <= DONT) {
          // Kept in a member because the option byte may only come with the next chunk.
          verb_ = b;
          state_ = State::Verb;
        } else if (b == SB) {
          sb_ = Event{Event::Kind::Subnegotiation, 0, {}, 0};
          state_ = State::SbOption;
        } else {
          // An SE outside a subnegotiation also lands here and becomes a Command event.
          command(b, data.size() - start, events);
          state_ = State::Data;
        }
        break;
      }
      case State::Verb: {
        // In the order of the verb codes 251 to 254, which the index depends on: DO is 253 - 251 =
        // 2, Kind::Do.
        static constexpr Event::Kind kinds[] = {Event::Kind::Will, Event::Kind::Wont, Event::Kind::Do,
                                                Event::Kind::Dont};
        events.push_back(Event{kinds[verb_ - WILL], *p++, {}, data.size() - start});
        state_ = State::Data;
        break;
      }
      case State::SbOption:
        if (*p == IAC) {
          ++p;
          state_ = State::SbOptionIac;
        } else {
          sb_.code = *p++;
          state_ = State::Sb;
        }
        break;
      case State::SbOptionIac: {
        // IAC IAC names option 255; IAC SE is a subnegotiation without an option, which
        // says nothing; any other command ends it and is read as that command.
        const std::uint8_t b = *p++;
        if (b == IAC) {
          sb_.code = IAC;
          state_ = State::Sb;
        } else if (b == SE) {
          state_ = State::Data;
        } else {
          state_ = State::Iac;
          --p;
        }
        break;
      }
      case State::Sb: {
        const std::uint8_t* stop = findIac(p, end);
        // The payload never grows past the limit, so this cannot wrap. With 60 bytes stored and a
        // run of 10, take is 4, the cut is noted, and p still passes all 10 so that the stream
        // stays in step.
        const std::size_t room = kMaxSubnegotiation - sb_.payload.size();
        const std::size_t take = std::min(room, static_cast<std::size_t>(stop - p));
        sb_.payload.insert(sb_.payload.end(), p, p + take);
        if (take < static_cast<std::size_t>(stop - p)) sbCut_ = true;
        p = stop;
        if (p < end) {
          state_ = State::SbIac;
          ++p;
        }
        break;
      }
      case State::SbIac: {
        const std::uint8_t b = *p++;
        if (b == IAC) {
          // A doubled IAC counts as one byte towards the limit.
          if (sb_.payload.size() < kMaxSubnegotiation) sb_.payload.push_back(IAC);
          else sbCut_ = true;
          state_ = State::Sb;
        } else {
          endSubnegotiation(data.size() - start, events);
          // Anything but SE ends the subnegotiation and is read as the command it starts.
          if (b == SE) {
            state_ = State::Data;
          } else {
            // The IAC before b is already consumed, so stepping back lets State::Iac read b as its
            // command. IAC WILL 1 inside a subnegotiation thus gives the Subnegotiation event
            // first, then Will 1.
            state_ = State::Iac;
            --p;
          }
        }
        break;
      }
    }
  }
}

void Parser::command(std::uint8_t byte, std::size_t dataBefore, std::vector<Event>& events) {
  events.push_back(Event{Event::Kind::Command, byte, {}, dataBefore});
}

// A cut subnegotiation is still delivered, with its first kMaxSubnegotiation bytes. It is counted
// here, at its end, so one dropped by reset() is not counted.
void Parser::endSubnegotiation(std::size_t dataBefore, std::vector<Event>& events) {
  if (sbCut_) ++oversized_;
  sbCut_ = false;
  sb_.dataBefore = dataBefore;
  events.push_back(std::move(sb_));
  // The move leaves sb_ with unspecified contents; a fresh event makes the next payload start
  // empty.
  sb_ = Event{};
}

// 01 FF 02 becomes 01 FF FF 02. bytes must not point into out, since reserve may move its storage.
void appendData(Bytes& out, const std::uint8_t* bytes, std::size_t count) {
  const std::uint8_t* p = bytes;
  const std::uint8_t* const end = bytes + count;
  out.reserve(out.size() + count);
  while (p < end) {
    const std::uint8_t* stop = findIac(p, end);
    out.insert(out.end(), p, stop);
    if (stop == end) break;
    out.push_back(IAC);
    out.push_back(IAC);
    p = stop + 1;
  }
}

// The option is not doubled even when it is 255: the byte after a verb is taken as it is, as
// State::Verb does.
void appendNegotiation(Bytes& out, std::uint8_t verb, std::uint8_t option) {
  out.insert(out.end(), {IAC, verb, option});
}

void appendSubnegotiation(Bytes& out, std::uint8_t option, const std::uint8_t* payload, std::size_t count) {
  out.insert(out.end(), {IAC, SB});
  // Sent through appendData so that option 255 is doubled, the form State::SbOptionIac reads back.
  appendData(out, &option, 1);
  appendData(out, payload, count);
  out.insert(out.end(), {IAC, SE});
}

bool ClientOptions::wantOurs(std::uint8_t option) const {
  return option == kBinary || option == kSuppressGoAhead || (comPort_ && option == kComPortOption);
}

bool ClientOptions::wantTheirs(std::uint8_t option) const {
  return option == kBinary || option == kSuppressGoAhead || (comPort_ && option == kComPortOption);
}

// Narrower than wantTheirs: start() sends no DO for COM-PORT-OPTION, yet handle() agrees if the
// server offers it.
bool ClientOptions::askTheirs(std::uint8_t option) const {
  return option == kBinary || option == kSuppressGoAhead;
}

void ClientOptions::start(Bytes& out) {
  // The counter is an int because a std::uint8_t would wrap at 255 and never end the loop. With
  // comPort_ set, a first call appends WILL 0, DO 0, WILL 3, DO 3, WILL 44. Sides that are not Off
  // are passed over, so calling again does not repeat a pending request.
  for (int option = 0; option < 256; ++option) {
    const auto o = static_cast<std::uint8_t>(option);
    if (wantOurs(o) && ours_[o] == Side::Off) {
      appendNegotiation(out, WILL, o);
      ours_[o] = Side::Asked;
    }
    if (askTheirs(o) && theirs_[o] == Side::Off) {
      appendNegotiation(out, DO, o);
      theirs_[o] = Side::Asked;
    }
  }
}

namespace {
// One side of an option, on the server's request to switch it on or off: an answer to our
// own request settles it silently; otherwise agree or refuse, but only on a change.
void answer(ClientOptions::Side& side, bool on, bool wanted, std::uint8_t agree, std::uint8_t refuse,
            std::uint8_t option, Bytes& out) {
  using Side = ClientOptions::Side;
  // No reply is sent here, since the server's message is itself the reply to ours.
  if (side == Side::Asked) {
    side = on ? Side::On : Side::Refused;
  } else if (on && side != Side::On) {
    // An unwanted option stays in its state, so DO 1 gets WONT 1 each time the server asks. A side
    // that was Refused can still be switched on by a later request.
    appendNegotiation(out, wanted ? agree : refuse, option);
    if (wanted) side = Side::On;
  } else if (!on && side == Side::On) {
    appendNegotiation(out, refuse, option);
    side = Side::Off;
  }
}
}  // namespace

// Do and Dont speak of what we perform, Will and Wont of what the server performs, so the first
// pair is answered with WILL or WONT and the second with DO or DONT.
void ClientOptions::handle(const Event& event, Bytes& out) {
  const std::uint8_t o = event.code;
  switch (event.kind) {
    case Event::Kind::Do:
    case Event::Kind::Dont:
      answer(ours_[o], event.kind == Event::Kind::Do, wantOurs(o), WILL, WONT, o, out);
      break;
    case Event::Kind::Will:
    case Event::Kind::Wont:
      answer(theirs_[o], event.kind == Event::Kind::Will, wantTheirs(o), DO, DONT, o, out);
      break;
    default:
      break;
  }
}

ClientOptions::Side ClientOptions::ours(std::uint8_t option) const { return ours_[option]; }
ClientOptions::Side ClientOptions::theirs(std::uint8_t option) const { return theirs_[option]; }

bool ClientOptions::comPortAgreed() const {
  return comPort_ && (ours_[kComPortOption] == Side::On || theirs_[kComPortOption] == Side::On);
}

// Also true before start(), when no side is Asked yet.
bool ClientOptions::settled() const {
  for (int o = 0; o < 256; ++o) {
    if (ours_[o] == Side::Asked || theirs_[o] == Side::Asked) return false;
  }
  return true;
}

}  // namespace telnet

namespace rfc2217 {

namespace {
// The command byte leads the payload, so it and the value get the IAC doubling together. A line
// state mask of 255 goes out as FF FA 2C 0A FF FF FF F0.
void appendCommand(Bytes& out, Command command, std::initializer_list<std::uint8_t> value) {
  Bytes payload{static_cast<std::uint8_t>(command)};
  payload.insert(payload.end(), value);
  telnet::appendSubnegotiation(out, telnet::kComPortOption, payload.data(), payload.size());
}
}  // namespace

// High byte first: 115200 is 0x0001C200 and is sent as 00 01 C2 00.
void appendSetBaudrate(Bytes& out, std::uint32_t bitsPerSecond) {
  appendCommand(out, Command::SetBaudrate,
                {static_cast<std::uint8_t>(bitsPerSecond >> 24), static_cast<std::uint8_t>(bitsPerSecond >> 16),
                 static_cast<std::uint8_t>(bitsPerSecond >> 8), static_cast<std::uint8_t>(bitsPerSecond)});
}
void appendSetDatasize(Bytes& out, std::uint8_t bits) { appendCommand(out, Command::SetDatasize, {bits}); }
void appendSetParity(Bytes& out, Parity parity) {
  appendCommand(out, Command::SetParity, {static_cast<std::uint8_t>(parity)});
}
void appendSetStopsize(Bytes& out, StopSize stopSize) {
  appendCommand(out, Command::SetStopsize, {static_cast<std::uint8_t>(stopSize)});
}
void appendSetControl(Bytes& out, Control control) {
  appendCommand(out, Command::SetControl, {static_cast<std::uint8_t>(control)});
}
void appendPurgeData(Bytes& out, Purge which) {
  appendCommand(out, Command::PurgeData, {static_cast<std::uint8_t>(which)});
}
void appendSetLinestateMask(Bytes& out, std::uint8_t mask) { appendCommand(out, Command::SetLinestateMask, {mask}); }
void appendSetModemstateMask(Bytes& out, std::uint8_t mask) {
  appendCommand(out, Command::SetModemstateMask, {mask});
}

std::optional<ServerMessage> decodeServerMessage(const telnet::Event& event) {
  if (event.kind != telnet::Event::Kind::Subnegotiation || event.code != telnet::kComPortOption ||
      event.payload.empty())
    return std::nullopt;
  const std::uint8_t code = event.payload[0];
  // Accepts 100 to 112. Checking before the subtraction keeps the enum cast within the named
  // commands: 101 becomes 1, SetBaudrate.
  if (code < kServerOffset || code > kServerOffset + static_cast<std::uint8_t>(Command::PurgeData))
    return std::nullopt;
  ServerMessage message{static_cast<Command>(code - kServerOffset), 0, {}};
  // With only the command byte present, this points at the payload's end, so each case that reads
  // it checks length first.
  const std::uint8_t* value = event.payload.data() + 1;
  const std::size_t length = event.payload.size() - 1;
  switch (message.command) {
    case Command::Signature:
      message.text.assign(value, value + length);
      return message;
    case Command::SetBaudrate:
      if (length != 4) return std::nullopt;
      // Widened to 32 bits before shifting, as a byte would be promoted to int and could overflow
      // at << 24. 00 00 25 80 gives 9600.
      message.value = std::uint32_t{value[0]} << 24 | std::uint32_t{value[1]} << 16 |
                      std::uint32_t{value[2]} << 8 | value[3];
      return message;
    case Command::FlowcontrolSuspend:
    case Command::FlowcontrolResume:
      if (length != 0) return std::nullopt;
      return message;
    default:
      if (length != 1) return std::nullopt;
      message.value = value[0];
      return message;
  }
}

}  // namespace rfc2217
}  // namespace commtest
