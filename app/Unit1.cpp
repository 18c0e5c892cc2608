#include "app/Unit1.h"

#include "app/BoxReporter.h"
#include "framework/Conversions.h"
#include "framework/Dialogs.h"
#include "framework/EnterPressesButtons.h"
#include "framework/LogView.h"
#include "framework/OuterSize.h"

#include <array>
#include <cstdio>
#include <utility>

namespace commtest {
namespace {

// The stored form keeps font heights as the "fontHeight" property: a negative height is
// the character height in pixels.
void applyFontHeights(QWidget& root) {
  QList<QWidget*> widgets = root.findChildren<QWidget*>();
  widgets.prepend(&root);
  for (QWidget* w : widgets) {
    const QVariant height = w->property("fontHeight");
    if (!height.isValid()) continue;
    QFont font = w->font();
    font.setPixelSize(-height.toInt());
    w->setFont(font);
  }
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  setupUi(this);
  applyFontHeights(*this);
  move(170, 126);  // the frame's top left corner
  keepOuterSize(*this, QSize(546, 383));
  for (QLabel* label : {Label1, Label2, Label3, Label4, Label5}) label->adjustSize();
  memo2Sink_ = std::make_unique<MemoSink>(*Memo2);
  memo2Text_ = std::make_unique<ReceivedText>(*memo2Sink_);

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(100);
  Comm1 = new TComm(this);
  Comm1->setObjectName(QStringLiteral("Comm1"));
  static BoxReporter boxes;  // stateless, and outlives every window
  Comm1->SetReporter(&boxes);
  applyStoredSettings();

  const std::array<std::pair<QPushButton*, void (TForm1::*)(QObject*)>, 7> clicks = {{
      {Button1, &TForm1::Button1Click}, {Button2, &TForm1::Button2Click}, {Button3, &TForm1::Button3Click},
      {Button4, &TForm1::Button4Click}, {Button5, &TForm1::Button5Click}, {Button6, &TForm1::Button6Click},
      {Button7, &TForm1::Button7Click},
  }};
  for (const auto& [button, handler] : clicks)
    connect(button, &QPushButton::clicked, this,
            [this, button, handler] { guarded([&] { (this->*handler)(button); }); });
  connect(Timer1, &QTimer::timeout, this, [this] { guarded([this] { Timer1Timer(Timer1); }); });
  Timer1->start();
  pressButtonsWithEnter(*this);
  Memo1->setFocus();
}

// Comm1's stored settings, written through its properties in the order the form keeps
// them. Only CommPort and the two handlers differ from the component's own defaults.
void TForm1::applyStoredSettings() {
  Comm1->SetCommPort(TComPortNumber::pnCOM1);
  Comm1->SetPortOpen(false);
  Comm1->SetBaudRate(TBaudRate::br9600);
  Comm1->SetHwHandShaking(THWHandShaking::hhNone);
  Comm1->SetSwHandShaking(TSWHandShaking::shNone);
  Comm1->SetDataBits(TDataBits::DB8);
  Comm1->SetParity(TParity::None);
  Comm1->SetStopBits(TStopBits::SB1);
  Comm1->SetInputLen(0);
  Comm1->SetRThreshold(0);
  Comm1->SetDTREnabled(false);
  Comm1->SetRTSEnabled(false);
  Comm1->SetDataCount(1358962521);
  Comm1->SetOnReceiveData([this](QObject* sender) { Comm1ReceiveData(sender); });
  Comm1->SetOnModemStateChange([this](QObject* sender, Cardinal mask) { Comm1ModemStateChange(sender, mask); });
}

// A failed open keeps its box; the cause shows under its text and goes to stderr.
void TForm1::Button1Click(QObject*) {
  try {
    Comm1->SetPortOpen(true);
  } catch (const ECommError& error) {
    const QString cause = openFailureCause(Comm1->LastOpenError());
    if (cause.isEmpty()) throw;
    std::fprintf(stderr, "commtest: %s\n", cause.toUtf8().constData());
    std::fflush(stderr);
    showException(error, cause);
  }
}

// A cancel is the user's own choice and a lost device is told by the poll's "Port lost"
// box: any other failure of the send gets one box. With Reconnect on the poll tells no
// loss, so a send an unplug cut short gets the box as well.
void TForm1::Button2Click(QObject*) {
  bool sent = false;
  if (Check1->isChecked()) {
    std::array<std::uint8_t, 5> pattern{};
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 20 + 55);
    sent = Comm1->SendBytes(pattern);
  } else {
    sent = Comm1->SendText(memoText(*Memo1) + '\r');
  }
  const SendReport& report = Comm1->LastSend();
  const bool cutByUnplug = Comm1->Reconnect() && (report.end == WriteEnd::Gone ||
                                                  (report.end == WriteEnd::Cancelled && Comm1->Reconnecting()));
  if (!sent && (report.end == WriteEnd::Stalled || report.end == WriteEnd::Failed || cutByUnplug))
    showErrorDialog(sendFailureText(report));
}

void TForm1::Button3Click(QObject*) {
  Comm1->SetInputLen(static_cast<Cardinal>(StrToInt(Edit1->text())));
  if (!Check1->isChecked()) {
    memo2Text_->show(Comm1->Input(), ReceivedText::Mode::Text);
    return;
  }
  receiveBox().clear();
  memo2Text_->show(Comm1->Input(), ReceivedText::Mode::Decimal);
}

void TForm1::Button4Click(QObject*) { Comm1->SetPortOpen(false); }

void TForm1::Button5Click(QObject*) { Comm1->SetDTREnabled(!Comm1->DTREnabled()); }

void TForm1::Button6Click(QObject*) { Comm1->SetRTSEnabled(!Comm1->RTSEnabled()); }

void TForm1::Button7Click(QObject*) { close(); }

void TForm1::Timer1Timer(QObject*) {
  if (!Comm1->PortOpen()) return;
  const auto colour = [](bool on) { return on ? QColor(255, 0, 0) : QColor(255, 255, 255); };
  Shape1->setBrushColor(colour(Comm1->CDHolding()));
  Shape2->setBrushColor(colour(Comm1->DSRHolding()));
  Shape3->setBrushColor(colour(Comm1->RIHolding()));
  Shape4->setBrushColor(colour(Comm1->CTSHolding()));
}

void TForm1::Comm1ModemStateChange(QObject*, Cardinal ModemEvent) {
  Label5->setText(QStringLiteral("Modem=") + QString::number(ModemEvent));
  Label5->adjustSize();
}

void TForm1::Comm1ReceiveData(QObject*) { memo2Text_->append(Comm1->Input(), receiveMode()); }

ReceivedText::Mode TForm1::receiveMode() const {
  return Check1->isChecked() ? ReceivedText::Mode::Decimal : ReceivedText::Mode::Text;
}

LogView& TForm1::showReceivedInLogView(int scrollbackLines) {
  LogView* view = installLogView(*Memo2, scrollbackLines);
  Memo2 = nullptr;
  memo2Text_->setBox(*view);
  memo2Sink_.reset();
  return *view;
}

}  // namespace commtest
