/*
 * Shows one port's records in a console widget and forwards the Edit actions to it. show() filters
 * each batch by port, passes received bytes through the console's screen and makes stamped notices
 * of events. The settings live both in checkable menu actions and in the console: apply() writes
 * both, settings() reads the actions.
 */
#include "terminal/ConsoleRecordView.h"

#include "framework/LogView.h"
#include "terminal/ConsoleView.h"
#include "terminal/PortStory.h"
#include "terminal/ReceiveFeed.h"

#include <QActionGroup>
#include <QFontDatabase>
#include <QMenu>

namespace commtest {

// The console is made without a parent, and the destructor relies on that: a parent means
// something else has taken ownership.
ConsoleRecordView::ConsoleRecordView(std::uint32_t scrollback, QMenu& menu, std::function<std::uint8_t()> shownPort)
    : view_(new ConsoleView(scrollback, LogView::characterBoundFor(scrollback))), shownPort_(std::move(shownPort)) {
  view_->setObjectName(QStringLiteral("console"));
  view_->setAccessibleName(QStringLiteral("Console"));
  view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

  QMenu* keys = menu.addMenu(QStringLiteral("&Console keys"));
  keys->setObjectName(QStringLiteral("menuConsoleKeys"));
  // The items must follow the enum's order and fill the array, since apply() and settings() cast
  // between index and enumerator: backspace_[1] is BackspaceKey::Bs.
  const auto choices = [&](const char* title, auto& actions, std::initializer_list<std::pair<const char*, const char*>> items) {
    QMenu* sub = keys->addMenu(QString::fromUtf8(title));
    auto* group = new QActionGroup(sub);
    std::size_t i = 0;
    for (const auto& [name, text] : items) {
      QAction* a = sub->addAction(QString::fromUtf8(text));
      a->setObjectName(QLatin1String(name));
      a->setCheckable(true);
      a->setActionGroup(group);
      // With view_ as context object the connection ends when the console is destroyed. The whole
      // key setting is read back from both groups, so changing Enter keeps the Backspace choice.
      QObject::connect(a, &QAction::triggered, view_, [this] { view_->setKeySettings(settings().keys); });
      actions[i++] = a;
    }
  };
  choices("&Enter sends", enter_, {{"actionEnterCr", "C&R"}, {"actionEnterLf", "&LF"}, {"actionEnterCrLf", "CR L&F"}});
  choices("&Backspace sends", backspace_, {{"actionBackspaceDel", "&DEL (0x7F)"}, {"actionBackspaceBs", "&BS (0x08)"}});
  echo_ = keys->addAction(QStringLiteral("&Local echo"));
  echo_->setObjectName(QStringLiteral("actionLocalEcho"));
  echo_->setCheckable(true);
  QObject::connect(echo_, &QAction::toggled, view_, &ConsoleView::setLocalEcho);
  answers_ = keys->addAction(QStringLiteral("&Answer the device's queries"));
  answers_->setObjectName(QStringLiteral("actionAnswerQueries"));
  answers_->setCheckable(true);
  answers_->setToolTip(QStringLiteral("Device attributes and the cursor's place, as a terminal answers them"));
  QObject::connect(answers_, &QAction::toggled, view_, &ConsoleView::setAnswersAllowed);
  // Needs every action above to exist, and gives each group its first check mark.
  apply({});
}

// The widget goes with the view area that took it; one never added goes with this view.
ConsoleRecordView::~ConsoleRecordView() {
  if (!view_->parent()) delete view_;
}

void ConsoleRecordView::apply(const ConsoleSettings& settings) {
  enter_[static_cast<std::size_t>(settings.keys.enter)]->setChecked(true);
  backspace_[static_cast<std::size_t>(settings.keys.backspace)]->setChecked(true);
  echo_->setChecked(settings.localEcho);
  answers_->setChecked(settings.answers);
  // Set directly because setChecked() does not emit triggered, and emits toggled only on a change;
  // without these calls a value equal to the present mark would not be passed on.
  view_->setKeySettings(settings.keys);
  view_->setLocalEcho(settings.localEcho);
  view_->setAnswersAllowed(settings.answers);
}

ConsoleSettings ConsoleRecordView::settings() const {
  ConsoleSettings settings;
  // The index of the checked action is the enumerator's value; with none checked the default
  // stays.
  for (std::size_t i = 0; i < enter_.size(); ++i)
    if (enter_[i]->isChecked()) settings.keys.enter = static_cast<EnterKey>(i);
  for (std::size_t i = 0; i < backspace_.size(); ++i)
    if (backspace_[i]->isChecked()) settings.keys.backspace = static_cast<BackspaceKey>(i);
  settings.localEcho = echo_->isChecked();
  settings.answers = answers_->isChecked();
  return settings;
}

QWidget& ConsoleRecordView::widget() { return *view_; }

void ConsoleRecordView::show(const std::vector<Record>& records) {
  // Asked once, so a whole batch is filtered by the same port. Records of other ports are dropped,
  // not kept for a later switch.
  const std::uint8_t port = shownPort_();
  for (const Record& record : records) {
    if (record.port != port) continue;
    if (record.kind == RecordKind::Data) {
      // Sent data adds nothing here, and neither does an event whose story line is empty.
      if (record.direction == Direction::Received) view_->received(record.bytes);
    } else if (const QString line = portStoryLine(record); !line.isEmpty()) {
      view_->notice(ReceiveFeed::stamp(record.wall) + line);
    }
  }
}

void ConsoleRecordView::notice(const QString& text, bool done) {
  // A line that stays open (a transfer running) shows once; the line that ends it, always.
  if (!done && text == running_) return;
  // Emptied when the notice ends, so a later one with the same text shows again. An open notice
  // whose text changes gets a new line.
  running_ = done ? QString() : text;
  view_->notice(QStringLiteral("-- ") + text);
}

void ConsoleRecordView::clear() { view_->clear(); }
void ConsoleRecordView::setPaused(bool paused) {
  // Marked only on the step from running to paused, so a second pause adds no second mark, and
  // before the console is paused.
  if (paused && !view_->paused()) view_->notice(ReceiveFeed::stamp(WallClock::now()) + kPausedMark);
  view_->setPaused(paused);
}
void ConsoleRecordView::copySelection() { view_->copySelection(); }
void ConsoleRecordView::selectAll() { view_->selectAll(); }
void ConsoleRecordView::setFindText(const QString& text, bool matchCase) {
  view_->setFindText(text, matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive);
}
bool ConsoleRecordView::findNext() { return view_->findNext(); }
bool ConsoleRecordView::findPrevious() { return view_->findPrevious(); }
bool ConsoleRecordView::writeText(QIODevice& device) const { return view_->writeText(device); }

}  // namespace commtest
