/*
 * Maps each port event to the fixed word that precedes its detail in a line of text.
 */
#include "serial/Record.h"

namespace commtest {

const char* eventWord(TapEvent event) {
  switch (event) {
    case TapEvent::Opened: return "opened";
    case TapEvent::Closed: return "closed";
    case TapEvent::Lost: return "lost";
    case TapEvent::Reconnected: return "reconnected";
    case TapEvent::Dtr: return "DTR";
    case TapEvent::Rts: return "RTS";
    case TapEvent::Error: return "error:";
    case TapEvent::SettingsKept: return "kept";
    // Same word as Lost; the detail tells them apart, as in "lost 905 bytes (receive queue full)".
    case TapEvent::BytesLost: return "lost";
    case TapEvent::Note: return "note";
    case TapEvent::Waiting: return "waiting for";
    case TapEvent::Break: return "break";
    case TapEvent::Settings: return "settings";
    case TapEvent::Transfer: return "transfer";
    case TapEvent::Notice: return "notice:";
    case TapEvent::Shared: return "shared:";
    case TapEvent::Reset: return "reset";
    case TapEvent::Script: return "script";
  }
  // Reached only by a value outside the enumerators; without a default label, compilers can warn
  // about an unhandled one.
  return "event";
}

}  // namespace commtest
