/*
 * Puts the log view in place before live receive starts, so arriving batches find it.
 */
#include "app/LiveReceive.h"

#include "app/Unit1.h"

namespace commtest {

void startLiveReceive(TForm1& form, std::uint32_t scrollbackLines) {
  form.showReceivedInLogView(static_cast<int>(scrollbackLines));
  form.Comm1->SetRThreshold(1);
  form.Comm1->SetLiveReceive(true);
}

}  // namespace commtest
