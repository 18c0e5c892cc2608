#pragma once
// The window's live mode (--live): what arrives streams into the right-hand box without
// pressing Receive. It comes around the window: the window's own Comm1ReceiveData appends
// each batch, and a log view named Memo2 stands in the memo's place with the same font.

#include <cstdint>

namespace commtest {

class TForm1;

// For a window just built, before its port opens: Comm1 takes what arrives as it comes
// (RThreshold 1, live receive on) and a log view keeping at most scrollbackLines complete
// lines (and LogView::characterBoundFor(scrollbackLines) characters) takes Memo2's place
// (TForm1::showReceivedInLogView; form.receiveBox() is the view). Each batch appends as
// Binary says at that moment: text, or decimal values. Receive keeps working: it takes
// what waits at that moment (bytes live receive has read but not yet shown come first, at
// most one buffer, as always) and sets the box's text, which later batches append to.
void startLiveReceive(TForm1& form, std::uint32_t scrollbackLines);

}  // namespace commtest
