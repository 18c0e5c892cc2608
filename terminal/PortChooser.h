#pragma once
// The port chooser: an editable box offering the machine's serial ports from the port list
// (which never opens a port), each by its by-id name first, then its kernel name,
// description and state, plus the loopback plug. Any target can be typed: a path, a pty,
// "loop", rfc2217://HOST:PORT, socket://HOST:PORT. The list refreshes by itself when an
// adapter comes or goes (a watch on dev and dev/serial/by-id, at most once per
// kRefreshMs, no polling) and keeps what is chosen or typed.

#include "diagnostics/PortList.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QTimer>

class QFileSystemWatcher;

namespace commtest {

// An entry's text: "BY-ID-NAME · ttyUSB0 · DESCRIPTION · STATE" (the parts that exist; the
// state only when the port is not free), and the target it opens (the by-id link, else
// the node).
QString portEntryText(const PortInfo& port);
QString portEntryTarget(const PortInfo& port);
// Whether the chooser offers port unless asked for all: not the console, and not a port
// without a device node.
bool offeredByDefault(const PortInfo& port);

class PortChooser : public QComboBox {
  Q_OBJECT

 public:
  explicit PortChooser(SystemRoots roots, QWidget* parent = nullptr);

  // What is chosen or typed, trimmed: what the next open opens.
  QString target() const;
  void setTarget(const QString& target);
  // Also the console, ports with no node, and legacy ports with no UART behind them.
  void setShowAll(bool all);
  // Lists the ports again now.
  void refresh();
  // The list opens as wide as its widest entry (within the screen), whatever the box's width.
  void showPopup() override;

  static constexpr int kRefreshMs = 500;

 signals:
  // The target changed by a choice from the list or an edit.
  void targetChanged(const QString& target);

 private:
  void watch();
  void changed();  // the watch saw a change: refresh now or once kRefreshMs have passed

  SystemRoots roots_;
  bool all_ = false;
  QFileSystemWatcher* watcher_;
  QElapsedTimer sinceRefresh_;
  QTimer pending_;
};

}  // namespace commtest
