#pragma once
// A sender and a receiver engine joined by a simulated line with a virtual clock: each
// side's bytes reach the other whole, in order, and when nothing is on its way the earliest
// armed timer fires. For the engines' tests and the fuzzer.

#include "transfer/XYModem.h"

#include <functional>
#include <optional>

namespace commtest::transfer::test {

// What the line does to a chunk: change it in place, or return false to lose it. The
// receiver's answers pass untouched unless an answer fault is given.
using Fault = std::function<bool(Bytes& chunk)>;

struct LineRun {
  Outcome sender, receiver;
  long ms = 0;  // virtual time taken
};

inline LineRun runLine(Engine& sender, Engine& receiver, const Fault& fault = {}, int steps = 100000,
                       const Fault& answerFault = {}) {
  struct Side {
    Engine& engine;
    Bytes toOther;
    std::optional<long> timerAt;
  };
  Side s{sender, {}, {}}, r{receiver, {}, {}};
  long now = 0;
  const auto apply = [&](Side& side, const Actions& a) {
    side.toOther.insert(side.toOther.end(), a.out.begin(), a.out.end());
    if (a.timer == Actions::Timer::Start) side.timerAt = now + a.timerMs;
    if (a.timer == Actions::Timer::Stop) side.timerAt.reset();
  };
  Actions a;
  receiver.start(a);
  apply(r, a);
  a = {};
  sender.start(a);
  apply(s, a);
  for (int step = 0; step < steps && !(sender.finished() && receiver.finished()); ++step) {
    Side* from = !s.toOther.empty() ? &s : !r.toOther.empty() ? &r : nullptr;
    if (from) {
      Side& to = from == &s ? r : s;
      Bytes chunk;
      chunk.swap(from->toOther);
      const Fault& damage = from == &s ? fault : answerFault;
      const bool keep = !damage || damage(chunk);
      if (!keep || chunk.empty() || to.engine.finished()) continue;
      a = {};
      to.engine.received(chunk.data(), chunk.size(), a);
      apply(to, a);
      continue;
    }
    Side* next = nullptr;
    for (Side* side : {&s, &r})
      if (side->timerAt && !side->engine.finished() && (!next || *side->timerAt < *next->timerAt)) next = side;
    if (!next) break;
    now = *next->timerAt;
    next->timerAt.reset();
    a = {};
    next->engine.timerExpired(a);
    apply(*next, a);
  }
  return {sender.outcome(), receiver.outcome(), now};
}

}  // namespace commtest::transfer::test
