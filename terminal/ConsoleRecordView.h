#pragma once
// The console as a view of the terminal's records: the received data of the port it shows
// goes through its screen, that port's events (its story, terminal/PortStory.h, stamped)
// and the window's notices become lines of their own, and the Edit actions act on it. Its settings (what
// Enter and Backspace send, local echo, answering the device's queries) are actions in the
// menu it is given.

#include "serial/Record.h"
#include "terminal/TerminalSetup.h"
#include "terminal/TerminalView.h"

#include <array>
#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace commtest {

class ConsoleView;

class ConsoleRecordView : public TerminalView {
 public:
  // Keeps scrollback rows (80 characters a row); the settings go into menu; shownPort: the
  // port whose records it shows (and whose events it tells).
  ConsoleRecordView(std::uint32_t scrollback, QMenu& menu, std::function<std::uint8_t()> shownPort);
  ~ConsoleRecordView() override;

  ConsoleView& console() const { return *view_; }
  void apply(const ConsoleSettings& settings);
  ConsoleSettings settings() const;

  QWidget& widget() override;
  void show(const std::vector<Record>& records) override;
  void notice(const QString& text, bool done) override;
  void clear() override;
  void setPaused(bool paused) override;
  void copySelection() override;
  void selectAll() override;
  void setFindText(const QString& text, bool matchCase) override;
  bool findNext() override;
  bool findPrevious() override;
  bool writeText(QIODevice& device) const override;

 private:
  ConsoleView* view_;  // owned by the view area once added, else by this view
  std::function<std::uint8_t()> shownPort_;
  QString running_;  // the notice that stays open, told once
  QAction* echo_;
  QAction* answers_;
  std::array<QAction*, 3> enter_;
  std::array<QAction*, 2> backspace_;
};

}  // namespace commtest
