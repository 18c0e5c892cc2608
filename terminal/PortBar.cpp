/*
 * Turns clicks and typed values into writes on a serial component, and the component's state back
 * into button texts, checks, tips and lamps. Settings travel through applyRate() and
 * applyFraming(), which report by settingWritten(); DTR and RTS go through writeLine(), and timed
 * changes through pulseSteps() to the pulse object. A refused line is remembered in refused_,
 * which refresh() reads to switch buttons off and which pulse(), pulseSteps() and toggleLine()
 * consult before acting. Opening and closing the port clear that array. refresh() has to follow a
 * change of port, line or pulse state, as the buttons do not follow by themselves.
 */
#include "terminal/PortBar.h"

#include "device/PortNames.h"
#include "framework/Dialogs.h"
#include "serial/TComm1.h"
#include "terminal/FlowLayout.h"
#include "terminal/PortChooser.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace commtest {
namespace {

// Bounds for a typed rate, both included: applyRate() takes 50 and 4000000 and turns down 49 and
// 4000001. load() writes a setup's rate without this check.
constexpr std::uint32_t kMinRate = 50, kMaxRate = 4000000;
// Suggestions for the list; the box is editable, so 31250 can be typed as well. Keep the size in
// step with the entries: with fewer than 17 the rest would be zeros and the list would offer a
// rate of 0.
constexpr std::array<std::uint32_t, 17> kCommonRates = {300,    1200,   2400,   4800,   9600,    19200,
                                                        38400,  57600,  115200, 230400, 460800,  500000,
                                                        921600, 1000000, 1500000, 2000000, 3000000};

// A combo box of named values, the value kept as the item's data.
template <class T>
QComboBox* choices(QWidget* parent, const char* name, const QString& accessible,
                   std::initializer_list<std::pair<const char*, T>> items) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QLatin1String(name));
  box->setAccessibleName(accessible);
  // The value is stored as a plain int whatever T is, because choose() searches with an int and
  // chosen() reads one back.
  for (const auto& [text, value] : items) box->addItem(QString::fromUtf8(text), QVariant::fromValue(static_cast<int>(value)));
  return box;
}

// A box of a setting's words (device/LineConfig.h's table), each with its value.
template <class Table>
QComboBox* wordChoices(QWidget* parent, const char* name, const QString& accessible, const Table& table) {
  // T is named here because it cannot be deduced from an empty list.
  auto* box = choices<int>(parent, name, accessible, {});
  for (const auto& entry : table) {
    const auto& [value, word] = entry;
    box->addItem(QString::fromLatin1(word), QVariant::fromValue(static_cast<int>(value)));
  }
  return box;
}

// Reads the selected item's value back as T. With nothing selected, currentData() is invalid and
// toInt() gives 0, so the result is the T with value 0.
template <class T>
T chosen(const QComboBox& box) {
  return static_cast<T>(box.currentData().toInt());
}

// Selects the item that holds value. If no item does, findData() gives -1 and the box is left
// without a selection.
template <class T>
void choose(QComboBox& box, T value) {
  box.setCurrentIndex(box.findData(static_cast<int>(value)));
}

// A button's own tip, for when it no longer tells why it is off.
constexpr const char* kPlainTip = "plainTip";

// Flow control as the box offers it: both handshakes in one choice.
enum class Flow { None, Hard, Soft };

// The tip is kept twice: as the live tip, which refresh() replaces with a refusal, and as a
// property from which the plain one is put back. The mnemonic's ampersand is taken out of the
// accessible name.
QPushButton* button(QWidget* parent, const char* name, const QString& text, const QString& tip) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QLatin1String(name));
  b->setToolTip(tip);
  b->setProperty(kPlainTip, tip);
  b->setAccessibleName(QString(text).remove(u'&'));
  return b;
}

// The range is set before the value because a spin box clamps to the range in force: under Qt's
// default maximum of 99, a value of 250 would become 99.
QSpinBox* milliseconds(QWidget* parent, const char* name, const QString& accessible, int value) {
  auto* box = new QSpinBox(parent);
  box->setObjectName(QLatin1String(name));
  box->setAccessibleName(accessible);
  box->setRange(1, 60000);
  box->setSuffix(QStringLiteral(" ms"));
  box->setValue(value);
  return box;
}

// The buddy is what the caption's mnemonic focuses: Alt+R on "Po&rt" goes to the chooser.
QLabel* caption(QWidget* parent, const QString& text, QWidget* buddy) {
  auto* label = new QLabel(text, parent);
  label->setBuddy(buddy);
  return label;
}

}  // namespace

// setOn(false) draws the first text because on_ starts as true in the class. If it started as
// false, the call would return early and leave the lamp blank.
LineLamp::LineLamp(const QString& name, QWidget* parent) : QLabel(parent), name_(name) {
  setObjectName(QStringLiteral("lamp") + name);
  setAccessibleName(name);
  setTextFormat(Qt::RichText);
  setOn(false);
}

void LineLamp::setOn(bool on) {
  if (on == on_) return;
  on_ = on;
  setText(on ? QStringLiteral("<span style='color:#1b8a2e'>\u25CF</span> <b>%1</b>").arg(name_)
             : QStringLiteral("<span style='color:#8a8a8a'>\u25CB</span> %1").arg(name_));
  setToolTip(QStringLiteral("%1 %2").arg(name_, on ? QStringLiteral("on") : QStringLiteral("off")));
  setAccessibleDescription(on ? QStringLiteral("on") : QStringLiteral("off"));
}

// Creates the controls, groups them, sets the tab order and then connects the signals, so values
// filled in during construction do not reach the component through the handlers. The closing
// refresh() sets the first enabled states.
PortBar::PortBar(TComm& comm, PortDirectory& ports, const SystemRoots& roots, QWidget* parent)
    : QWidget(parent), comm_(comm), ports_(ports), pulse_(comm) {
  setObjectName(QStringLiteral("portBar"));
  chooser_ = new PortChooser(roots, this);
  chooser_->setObjectName(QStringLiteral("port"));
  chooser_->setAccessibleName(QStringLiteral("Port"));
  open_ = button(this, "open", QStringLiteral("Open"), QStringLiteral("Open or close the port (Ctrl+O)"));
  rate_ = new QComboBox(this);
  rate_->setObjectName(QStringLiteral("rate"));
  rate_->setAccessibleName(QStringLiteral("Rate in bits per second"));
  rate_->setEditable(true);
  // Keeps a typed rate from being added to the list when Return is pressed.
  rate_->setInsertPolicy(QComboBox::NoInsert);
  for (std::uint32_t rate : kCommonRates) rate_->addItem(QString::number(rate));
  dataBits_ = choices<TDataBits>(this, "dataBits", QStringLiteral("Data bits"),
                                 {{"8", TDataBits::DB8}, {"7", TDataBits::DB7}, {"6", TDataBits::DB6}, {"5", TDataBits::DB5}});
  parity_ = wordChoices(this, "parity", QStringLiteral("Parity"), kParityWords);
  stopBits_ = wordChoices(this, "stopBits", QStringLiteral("Stop bits"), kStopBitsWords);
  flow_ = choices<Flow>(this, "flow", QStringLiteral("Flow control"),
                        {{"none", Flow::None}, {"RTS/CTS", Flow::Hard}, {"XON/XOFF", Flow::Soft}});

  dtr_ = button(this, "dtr", QStringLiteral("DTR"), QStringLiteral("Data Terminal Ready: on while pressed in"));
  rts_ = button(this, "rts", QStringLiteral("RTS"), QStringLiteral("Request To Send: on while pressed in"));
  for (QPushButton* line : {dtr_, rts_}) line->setCheckable(true);
  pulseDtr_ = button(this, "pulseDtr", QStringLiteral("Pulse DTR"),
                     QStringLiteral("DTR to the opposite state for the pulse time, then back (a board reset)"));
  pulseRts_ = button(this, "pulseRts", QStringLiteral("Pulse RTS"),
                     QStringLiteral("RTS to the opposite state for the pulse time, then back"));
  pulseMs_ = milliseconds(this, "pulseMs", QStringLiteral("Pulse time"), kDefaultPulseMs);
  break_ = button(this, "break", QStringLiteral("Break"), QStringLiteral("Hold the transmit line in break for the break time"));
  breakMs_ = milliseconds(this, "breakMs", QStringLiteral("Break time"), kDefaultBreakMs);
  // Same order as held[] in refresh(), which is matched to the lamps by index.
  const char* lampNames[] = {"CTS", "DSR", "DCD", "RI"};
  for (std::size_t i = 0; i < lamps_.size(); ++i) lamps_[i] = new LineLamp(QLatin1String(lampNames[i]), this);
  reconnect_ = new QCheckBox(QStringLiteral("Reco&nnect"), this);
  reconnect_->setObjectName(QStringLiteral("reconnect"));
  reconnect_->setAccessibleName(QStringLiteral("Reconnect"));
  reconnect_->setToolTip(QStringLiteral("When the device goes away, wait for it and open it again"));
  log_ = button(this, "log", QStringLiteral("&Log…"), QString());
  // The log button was made with an empty tip because setLogging() sets its text, tip and
  // accessible name for both states.
  setLogging(false, {});

  // Groups that wrap as a whole when the window is narrow; the port's group takes the room
  // left on its row.
  auto* flow = new FlowLayout(this);
  flow->setContentsMargins(0, 0, 0, 0);
  // Moves the widgets into a box of their own, so that a caption stays beside its field when the
  // row wraps. Inside its box the chooser has stretch 1 and the others 0, so spare width goes to
  // the chooser.
  const auto group = [&](std::initializer_list<QWidget*> widgets, bool expanding = false) {
    auto* box = new QWidget(this);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    for (QWidget* w : widgets) {
      w->setParent(box);
      row->addWidget(w, w == chooser_ ? 1 : 0);
    }
    if (expanding) box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    flow->addWidget(box);
  };
  group({caption(this, QStringLiteral("Po&rt"), chooser_), chooser_, open_}, true);
  group({caption(this, QStringLiteral("R&ate"), rate_), rate_});
  group({caption(this, QStringLiteral("Data"), dataBits_), dataBits_});
  group({caption(this, QStringLiteral("Parity"), parity_), parity_});
  group({caption(this, QStringLiteral("Stop"), stopBits_), stopBits_});
  group({caption(this, QStringLiteral("Flow"), flow_), flow_});
  group({dtr_, rts_});
  group({pulseDtr_, pulseRts_, pulseMs_, break_, breakMs_});
  group({lamps_[0], lamps_[1], lamps_[2], lamps_[3]});
  group({reconnect_, log_});
  QWidget* order[] = {chooser_, open_, rate_, dataBits_, parity_, stopBits_, flow_, dtr_, rts_, pulseDtr_,
                      pulseRts_, pulseMs_, break_, breakMs_, reconnect_, log_};
  // Each call links one neighbour to the next, so the pairs have to be made in sequence to form a
  // single chain.
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  connect(open_, &QPushButton::clicked, this, [this] { guarded([this] { toggleOpen(); }); });
  connect(rate_, &QComboBox::activated, this, [this] { guarded([this] { applyRate(); }); });
  // A choice from the list and the field losing focus can both report the same rate; applyRate()
  // ends the second one at its comparison.
  connect(rate_->lineEdit(), &QLineEdit::editingFinished, this, [this] { guarded([this] { applyRate(); }); });
  // activated comes from a user's choice and not from setCurrentIndex(), so load() and
  // showSettings() can fill these boxes without a write for each.
  for (QComboBox* box : {dataBits_, parity_, stopBits_, flow_})
    connect(box, &QComboBox::activated, this, [this] { guarded([this] { applyFraming(); }); });
  // By the time clicked arrives the button has already flipped, so on is the state asked for.
  // setChecked() does not send clicked, which lets refresh() correct the button without driving
  // the line.
  connect(dtr_, &QPushButton::clicked, this, [this](bool on) { guarded([&] { writeLine(LinePulse::Line::Dtr, on); }); });
  connect(rts_, &QPushButton::clicked, this, [this](bool on) { guarded([&] { writeLine(LinePulse::Line::Rts, on); }); });
  connect(pulseDtr_, &QPushButton::clicked, this, [this] { guarded([this] { pulse(LinePulse::Line::Dtr); }); });
  connect(pulseRts_, &QPushButton::clicked, this, [this] { guarded([this] { pulse(LinePulse::Line::Rts); }); });
  connect(break_, &QPushButton::clicked, this, [this] { guarded([this] { pulse(LinePulse::Line::Break); }); });
  connect(reconnect_, &QCheckBox::toggled, this, [this](bool on) { comm_.SetReconnect(on); });
  connect(log_, &QPushButton::clicked, this, &PortBar::logClicked);
  connect(&pulse_, &LinePulse::finished, this, [this](bool ok) {
    // A pulse may also end without success and without a failure text; no line is then marked as
    // refused.
    if (!ok && !pulse_.failure().isEmpty()) {
      pulsing_ = pulse_.failedLine();  // of a sequence, the step that failed
      refused(pulse_.failure());
    }
    refresh();
  });
  refresh();
}

// Fills the boxes first, because applyFraming() reads its values from them. A setup with both
// RTS/CTS and XON/XOFF shows as RTS/CTS, and applyFraming() then writes software handshaking as
// none.
void PortBar::load(const TerminalSetup& setup) {
  chooser_->setTarget(setup.device);
  rate_->setEditText(QString::number(setup.baudRate));
  choose(*dataBits_, setup.dataBits);
  choose(*parity_, setup.parity);
  choose(*stopBits_, setup.stopBits);
  const Flow flow = setup.hwHandShaking == THWHandShaking::hhRTSCTS ? Flow::Hard
                    : setup.swHandShaking == TSWHandShaking::shXonXoff ? Flow::Soft
                                                                        : Flow::None;
  choose(*flow_, flow);
  reconnect_->setChecked(setup.reconnect);
  // Written outright as well, since toggled stays silent when the box already had this value.
  comm_.SetReconnect(setup.reconnect);
  // Goes to the component directly, so that portChanged is sent once, by applyFraming(), when the
  // whole setup is in.
  setLineRate(comm_, setup.baudRate);
  applyFraming();
}

void PortBar::showSettings() {
  rate_->setEditText(QString::number(lineRate(comm_)));
  choose(*dataBits_, comm_.DataBits());
  choose(*parity_, comm_.Parity());
  choose(*stopBits_, comm_.StopBits());
  choose(*flow_, comm_.HwHandShaking() == THWHandShaking::hhRTSCTS   ? Flow::Hard
                 : comm_.SwHandShaking() == TSWHandShaking::shXonXoff ? Flow::Soft
                                                                      : Flow::None);
}

// Rate and handshakes come from the component, so a rate still being typed is not saved. Data
// bits, parity and stop bits come from the boxes.
void PortBar::save(TerminalSetup& setup) const {
  setup.device = chooser_->target();
  setup.baudRate = lineRate(comm_);
  setup.dataBits = chosen<TDataBits>(*dataBits_);
  setup.parity = chosen<TParity>(*parity_);
  setup.stopBits = chosen<TStopBits>(*stopBits_);
  setup.hwHandShaking = comm_.HwHandShaking();
  setup.swHandShaking = comm_.SwHandShaking();
  setup.reconnect = reconnect_->isChecked();
}

// Takes the rate box's text after trimming: " 9600 " passes, while "9600.5", "fast" and "40" give
// a message and put the component's rate back in the box.
void PortBar::applyRate() {
  bool ok = false;
  const QString text = rate_->currentText().trimmed();
  const std::uint32_t rate = text.toUInt(&ok);
  if (!ok || rate < kMinRate || rate > kMaxRate) {
    emit message(QStringLiteral("Rate: '%1' is not a whole number from %2 to %3").arg(text).arg(kMinRate).arg(kMaxRate));
    rate_->setEditText(QString::number(lineRate(comm_)));
    return;
  }
  // An unchanged rate is not written again and sends no portChanged.
  if (rate == lineRate(comm_)) return;
  setLineRate(comm_, rate);
  settingWritten();
}

// Writes all the framing settings whichever box changed. The two handshakes exclude each other
// here: choosing XON/XOFF also sets hardware handshaking to none, and the other way round.
void PortBar::applyFraming() {
  comm_.SetDataBits(chosen<TDataBits>(*dataBits_));
  comm_.SetParity(chosen<TParity>(*parity_));
  comm_.SetStopBits(chosen<TStopBits>(*stopBits_));
  const Flow flow = chosen<Flow>(*flow_);
  comm_.SetHwHandShaking(flow == Flow::Hard ? THWHandShaking::hhRTSCTS : THWHandShaking::hhNone);
  comm_.SetSwHandShaking(flow == Flow::Soft ? TSWHandShaking::shXonXoff : TSWHandShaking::shNone);
  settingWritten();
}

// Whether the device accepted the settings is asked only while the port is open; portChanged goes
// out either way, as the component's settings may differ now.
void PortBar::settingWritten() {
  if (comm_.PortOpen() && !comm_.LastApplyAccepted())
    emit message(QStringLiteral("%1 refused the settings; it keeps %2")
                     .arg(QString::fromStdString(comm_.DeviceName()), comm_.AppliedSettings()));
  emit portChanged();
}

// Returns true at once if the port is already open, without looking at the chooser. An ECommError
// becomes a message and false; other exceptions pass to the caller.
bool PortBar::openPort() {
  if (comm_.PortOpen()) return true;
  const QString target = chooser_->target();
  if (target.isEmpty()) {
    emit message(QStringLiteral("Choose a port to open, or type its path (or loop, rfc2217://HOST:PORT)"));
    chooser_->setFocus();
    return false;
  }
  // The component opens COM1 through this directory, so the override has to be in place before
  // SetPortOpen().
  ports_.setOverride(1, target.toStdString());
  // Refusals belong to the device opened before; the new one may have the lines that one lacked.
  refused_ = {};
  emit message({});  // what the open tells (settings kept, other holders) comes after
  try {
    comm_.SetPortOpen(true);
  } catch (const ECommError& error) {
    // The cause names the device: "/dev/ttyUSB0: no such device", "... is in use by ...".
    const QString cause = openFailureCause(comm_.LastOpenError());
    emit message(cause.isEmpty() ? QStringLiteral("%1: %2").arg(target, QString::fromUtf8(error.what())) : cause);
    emit portChanged();
    return false;
  }
  if (!comm_.LastApplyAccepted())
    emit message(QStringLiteral("%1 refused the settings; it keeps %2")
                     .arg(QString::fromStdString(comm_.DeviceName()), comm_.AppliedSettings()));
  refresh();
  emit portChanged();
  return true;
}

// The pulse is cancelled before the port closes, so that no step is left to run on a closed port.
// Clearing the refusals lets refresh() restore the plain tips.
void PortBar::closePort() {
  pulse_.cancel();
  refused_ = {};
  comm_.SetPortOpen(false);
  refresh();
  emit portChanged();
}

// Follows the same test as the button's text in refresh(), so a press does what the button says.
void PortBar::toggleOpen() {
  // Closing also ends a wait for a device that went away.
  if (comm_.PortOpen() || comm_.Reconnecting())
    closePort();
  else
    openPort();
}

bool PortBar::pulse(LinePulse::Line line) {
  if (!refusal(line).isEmpty()) return false;
  const int ms = line == LinePulse::Line::Break ? breakMs_->value() : pulseMs_->value();
  return pulseSteps({{line, ms}});
}

// Checks every step before starting, so a sequence with a refused line in the middle does not run
// halfway.
bool PortBar::pulseSteps(const std::vector<LinePulse::Step>& steps) {
  for (const LinePulse::Step& step : steps)
    if (!refusal(step.line).isEmpty()) return false;
  const bool started = pulse_.start(steps);
  // Needed whether or not the pulse started: it turns the line buttons off while one runs.
  refresh();
  return started;
}

void PortBar::toggleLine(LinePulse::Line line) {
  if (!comm_.PortOpen() || pulse_.running() || !refusal(line).isEmpty()) return;
  writeLine(line, !LinePulse::lineOn(comm_, line));
}

// Sets pulsing_ first, because refused() takes the line from there. Any line other than DTR is
// treated as RTS, so Break must not be passed.
void PortBar::writeLine(LinePulse::Line line, bool on) {
  pulsing_ = line;
  if (line == LinePulse::Line::Dtr)
    comm_.SetDTREnabled(on);
  else
    comm_.SetRTSEnabled(on);
  // With the port closed nothing was driven, so there is no refusal to look for. Without a device
  // the reason is empty and refused() supplies one.
  if (comm_.PortOpen() && !comm_.LastLineWriteTaken())
    refused(comm_.Device() ? QString::fromStdString(comm_.Device()->lastError()) : QString());
  refresh();
}

// The stored text must not be empty, since an empty entry in refused_ means that the line moves;
// an empty why therefore gets a general wording.
void PortBar::refused(const QString& why) {
  const auto index = static_cast<std::size_t>(pulsing_);
  const QString line = LinePulse::lineName(pulsing_);
  const QString text = why.isEmpty() ? QStringLiteral("%1 could not be driven").arg(line) : why;
  // Told once: the line's buttons stay off with the reason until the port is opened again.
  if (refused_[index].isEmpty()) emit told(QStringLiteral("%1: %2").arg(line, text));
  refused_[index] = text;
}

// Reads everything anew from the component and pulse_, so it can be called at any time and
// repeatedly.
void PortBar::refresh() {
  const bool open = comm_.PortOpen();
  open_->setText(open || comm_.Reconnecting() ? QStringLiteral("Close") : QStringLiteral("Open"));
  dtr_->setChecked(open && LinePulse::lineOn(comm_, LinePulse::Line::Dtr));
  rts_->setChecked(open && LinePulse::lineOn(comm_, LinePulse::Line::Rts));
  const bool pulsing = pulse_.running();
  for (QPushButton* b : {dtr_, rts_, pulseDtr_, pulseRts_, break_}) b->setEnabled(open && !pulsing);
  // A line the device refused: its buttons tell why instead.
  const std::pair<QPushButton*, LinePulse::Line> lines[] = {{dtr_, LinePulse::Line::Dtr}, {pulseDtr_, LinePulse::Line::Dtr},
                                                           {rts_, LinePulse::Line::Rts}, {pulseRts_, LinePulse::Line::Rts},
                                                           {break_, LinePulse::Line::Break}};
  for (const auto& [b, line] : lines) {
    const QString& why = refused_[static_cast<std::size_t>(line)];
    // Only ever switches off: the loop above has already enabled the buttons by port and pulse
    // state, and a refusal overrides that.
    if (!why.isEmpty()) b->setEnabled(false);
    b->setToolTip(why.isEmpty() ? b->property(kPlainTip).toString() : why);
  }
  const bool held[] = {comm_.CTSHolding(), comm_.DSRHolding(), comm_.CDHolding(), comm_.RIHolding()};
  // With the port closed the lamps are off whatever the component reports.
  for (std::size_t i = 0; i < lamps_.size(); ++i) lamps_[i]->setOn(open && held[i]);
}

void PortBar::setLogging(bool on, const QString& path) {
  log_->setText(on ? QStringLiteral("Stop &log") : QStringLiteral("&Log…"));
  log_->setAccessibleName(on ? QStringLiteral("Stop capture log") : QStringLiteral("Capture log"));
  log_->setToolTip(on ? QStringLiteral("Capture log: %1 (press to stop)").arg(path)
                      : QStringLiteral("Record what is received and sent, and the port's events, in a file"));
}

}  // namespace commtest
