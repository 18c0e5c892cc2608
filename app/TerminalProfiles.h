#pragma once
// The terminal's Profiles menu: "Open profile…" applies a profile of the profiles file to
// the terminal through the same option parser as -P (its macros become F1…F12), "Save
// settings as profile…" writes the terminal's settings as a profile's options (its macros,
// the other profiles and the file's comments stay), "Macros…" edits the current profile's
// macros. A bad file or profile is told in a box with its one line (file, line, key), and
// nothing changes.

#include "framework/ProfileFile.h"
#include "terminal/TerminalSetup.h"

#include <QObject>
#include <QString>

#include <vector>

namespace commtest {

class TerminalWindow;

// The settings of setup as profile option entries (device, baudrate, databits, parity,
// stopbits, flow, reconnect, view, timestamps, show-sent, eol, input, the console's keys,
// the Frames view's reading and the reset sequence), values as on the command line; no
// device entry when it names none.
std::vector<ProfileEntry> setupOptions(const TerminalSetup& setup);

class TerminalProfiles : public QObject {
  Q_OBJECT

 public:
  // Fills window's Profiles menu (a child of window). current: the profile -P named ("" for
  // none); its macros become the window's.
  TerminalProfiles(TerminalWindow& window, const QString& current);

  // Applies profile name from profilesPath() as "--terminal -P name" would: the settings
  // (a profile without a device keeps the port chosen), reopening the port if it was open
  // (then its dtr, rts and pulses), and its macros. False, with a box, when the file or
  // the profile is bad.
  bool open(const QString& name);
  // Writes the window's settings as profile name's options; its macros become the current
  // ones. False, with a box, when the file could not be read or written.
  bool saveAs(const QString& name);

  // What the menu's actions do: ask for a profile from the file's list (or a name), then
  // open (or save as) it.
  void chooseAndOpen();
  void askAndSave();

 private:
  void tell(const QString& problem);

  TerminalWindow& window_;
};

}  // namespace commtest
