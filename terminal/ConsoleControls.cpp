/*
 * Builds the console widget and its menu, and turns port events into notices in the widget. The
 * checkable actions hold the settings: settings() reads them back from the check marks, while
 * apply() sets both the marks and the view.
 */
#include "terminal/ConsoleControls.h"

#include "diagnostics/CaptureLog.h"
#include "framework/LogView.h"
#include "terminal/ConsoleView.h"

#include <QActionGroup>
#include <QFontDatabase>
#include <QMenu>
#include <QPointer>

namespace commtest {

// Events come from whichever thread runs the port's read or write path: each goes to the
// view through the window's event loop.
class ConsoleControls::Events : public CommTap {
 public:
  explicit Events(ConsoleView& view) : view_(&view) {}
  void Received(std::span<const std::uint8_t>, TapClock::time_point) override {}
  void Sent(std::span<const std::uint8_t>, TapClock::time_point) override {}
  void Event(TapEvent event, const QString& detail, TapClock::time_point) override {
    // DTR and RTS show in the port bar's lamps and buttons; a line each would bury a pulse's output.
    if (event == TapEvent::Dtr || event == TapEvent::Rts) return;
    const QString line = QStringLiteral("-- %1 %2").arg(QLatin1String(eventWord(event)), detail);
    // The call runs after Event() has returned, so line is captured by value. With the view as
    // context object Qt drops the call if the view is destroyed first.
    QMetaObject::invokeMethod(
        view_.data(), [view = view_, line] { if (view) view->notice(line); }, Qt::QueuedConnection);
  }

 private:
  // Does not own the view, which belongs to the parent widget; it turns null once the view is
  // destroyed.
  QPointer<ConsoleView> view_;
};

ConsoleControls::ConsoleControls(std::uint32_t scrollback, QMenu& menu, QWidget* parent) : QObject(parent) {
  view_ = new ConsoleView(scrollback, LogView::characterBoundFor(scrollback), parent);
  view_->setObjectName(QStringLiteral("console"));
  view_->setAccessibleName(QStringLiteral("Console"));
  view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  events_ = std::make_unique<Events>(*view_);

  QMenu* console = menu.addMenu(QStringLiteral("&Console keys"));
  console->setObjectName(QStringLiteral("menuConsoleKeys"));
  // The items must stand in the enum's order and fill the array: the action at index i means the
  // enumerator of value i, and apply() and settings() cast between the two. So enter_[2], "CR LF",
  // is EnterKey::CrLf.
  const auto choices = [&](const char* title, auto& actions, std::initializer_list<std::pair<const char*, const char*>> items) {
    QMenu* sub = console->addMenu(QString::fromUtf8(title));
    auto* group = new QActionGroup(this);
    std::size_t i = 0;
    for (const auto& [name, text] : items) {
      QAction* a = sub->addAction(QString::fromUtf8(text));
      a->setObjectName(QLatin1String(name));
      a->setCheckable(true);
      a->setActionGroup(group);
      // The group has moved the check mark by the time triggered is emitted, so settings() reads
      // the new choice. setChecked() does not emit triggered.
      connect(a, &QAction::triggered, this, [this] { view_->setKeySettings(settings().keys); });
      actions[i++] = a;
    }
  };
  choices("&Enter sends", enter_, {{"actionEnterCr", "C&R"}, {"actionEnterLf", "&LF"}, {"actionEnterCrLf", "CR L&F"}});
  choices("&Backspace sends", backspace_, {{"actionBackspaceDel", "&DEL (0x7F)"}, {"actionBackspaceBs", "&BS (0x08)"}});
  echo_ = console->addAction(QStringLiteral("&Local echo"));
  echo_->setObjectName(QStringLiteral("actionLocalEcho"));
  echo_->setCheckable(true);
  connect(echo_, &QAction::toggled, view_, &ConsoleView::setLocalEcho);
  answers_ = console->addAction(QStringLiteral("&Answer the device's queries"));
  answers_->setObjectName(QStringLiteral("actionAnswerQueries"));
  answers_->setCheckable(true);
  answers_->setToolTip(QStringLiteral("Device attributes and the cursor's place, as a terminal answers them"));
  connect(answers_, &QAction::toggled, view_, &ConsoleView::setAnswersAllowed);
  // Comes last because it uses every action made above; it also gives each group its first check
  // mark.
  apply({});
}

// Defined here, where Events is complete, as the unique_ptr needs to delete it.
ConsoleControls::~ConsoleControls() = default;

CommTap& ConsoleControls::events() const { return *events_; }

void ConsoleControls::apply(const ConsoleSettings& settings) {
  enter_[static_cast<std::size_t>(settings.keys.enter)]->setChecked(true);
  backspace_[static_cast<std::size_t>(settings.keys.backspace)]->setChecked(true);
  echo_->setChecked(settings.localEcho);
  answers_->setChecked(settings.answers);
  // The view is told directly as well: setChecked() on the key actions does not reach it, and
  // toggled is emitted only when a mark changes.
  view_->setKeySettings(settings.keys);
  view_->setLocalEcho(settings.localEcho);
  view_->setAnswersAllowed(settings.answers);
}

ConsoleSettings ConsoleControls::settings() const {
  ConsoleSettings settings;
  // With nothing checked in a group, the default of ConsoleSettings stands.
  for (std::size_t i = 0; i < enter_.size(); ++i)
    if (enter_[i]->isChecked()) settings.keys.enter = static_cast<EnterKey>(i);
  for (std::size_t i = 0; i < backspace_.size(); ++i)
    if (backspace_[i]->isChecked()) settings.keys.backspace = static_cast<BackspaceKey>(i);
  settings.localEcho = echo_->isChecked();
  settings.answers = answers_->isChecked();
  return settings;
}

}  // namespace commtest
