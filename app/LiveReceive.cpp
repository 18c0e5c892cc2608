#include "app/LiveReceive.h"

#include "app/Unit1.h"
#include "framework/MemoText.h"

namespace commtest {

void StartLiveReceive(TForm1& form, std::uint32_t scrollbackLines) {
  form.Memo2 = MakeLogView(*form.Memo2, static_cast<int>(scrollbackLines));
  form.Comm1->SetRThreshold(1);
  form.Comm1->SetLiveReceive(true);
}

}  // namespace commtest
