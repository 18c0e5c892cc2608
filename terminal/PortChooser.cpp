/*
 * Fills an editable box with the ports found and keeps apart what an entry shows and what it
 * opens. The long text is for reading; the target sits in the item's data and is put in the edit
 * field when an entry is chosen, so target() simply reads the field. refresh() rebuilds the list
 * without touching that field's text, then has watch() adjust the watched folders. Folder changes
 * come back through changed(), which spaces the refreshes by a timer.
 */
#include "terminal/PortChooser.h"

#include <QAbstractItemView>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLineEdit>
#include <QScreen>
#include <QStyle>
#include <QSignalBlocker>

namespace commtest {
namespace {

constexpr int kTargetRole = Qt::UserRole;
constexpr auto kSeparator = u" · ";

QString loopEntryText() { return QStringLiteral("loop · the built-in loopback plug (TX→RX, RTS→CTS, DTR→DSR and DCD)"); }

}  // namespace

QString portEntryText(const PortInfo& port) {
  QStringList parts;
  if (!port.byId.empty()) parts << QFileInfo(QString::fromStdString(port.byId)).fileName();
  parts << QString::fromStdString(port.name);
  if (!port.description.empty()) parts << QString::fromStdString(port.description);
  if (port.state != PortState::Free) parts << QString::fromStdString(port.stateText());
  return parts.join(kSeparator);
}

// The by-id link is preferred because it stays with the adapter, while a number such as ttyUSB0
// can change on replugging.
QString portEntryTarget(const PortInfo& port) {
  return QString::fromStdString(port.byId.empty() ? port.device : port.byId);
}

bool offeredByDefault(const PortInfo& port) {
  return port.state != PortState::Console && port.state != PortState::NoNode;
}

PortChooser::PortChooser(SystemRoots roots, QWidget* parent)
    : QComboBox(parent), roots_(std::move(roots)), watcher_(new QFileSystemWatcher(this)) {
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  // The built-in completer would offer the long entry texts while a target is being typed.
  setCompleter(nullptr);
  setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  setMinimumContentsLength(24);
  lineEdit()->setPlaceholderText(QStringLiteral("port: path, loop, rfc2217://HOST:PORT"));
  pending_.setSingleShot(true);
  connect(&pending_, &QTimer::timeout, this, &PortChooser::refresh);
  connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &PortChooser::changed);
  // A choice from the list puts its target, not its long text, in the box.
  connect(this, &QComboBox::activated, this, [this](int index) {
    setTarget(itemData(index, kTargetRole).toString());
    emit targetChanged(target());
  });
  connect(lineEdit(), &QLineEdit::textEdited, this, [this] { emit targetChanged(target()); });
  refresh();
}

QString PortChooser::target() const { return currentText().trimmed(); }

void PortChooser::showPopup() {
  // The list as wide as its widest entry (within the screen), not cut to the box's width:
  // a by-id name and a description are read whole.
  QAbstractItemView& list = *view();
  const int scrollBar = list.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const int frame = 2 * list.frameWidth() + 2 * list.style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
  int wanted = list.sizeHintForColumn(0) + scrollBar + frame;
  if (const QScreen* shown = screen()) wanted = std::min(wanted, shown->availableGeometry().width());
  // Never narrower than the box itself, even when the entries are short.
  list.setMinimumWidth(std::max(wanted, width()));
  QComboBox::showPopup();
}

void PortChooser::setTarget(const QString& target) {
  // The blocker ends with this method, so the activated handler's own targetChanged, sent
  // afterwards, still goes out.
  const QSignalBlocker quiet(this);
  // Comes before setEditText(), as dropping the selection also clears the field.
  setCurrentIndex(-1);
  setEditText(target);
}

void PortChooser::setShowAll(bool all) {
  if (all == all_) return;
  all_ = all;
  refresh();
}

void PortChooser::refresh() {
  // This refresh serves a waiting one too.
  pending_.stop();
  sinceRefresh_.start();
  // Taken before clear(), which empties the field.
  const QString kept = target();
  const QSignalBlocker quiet(this);
  clear();
  for (const PortInfo& port : listPorts(roots_, all_)) {
    if (!all_ && !offeredByDefault(port)) continue;
    addItem(portEntryText(port));
    setItemData(count() - 1, portEntryTarget(port), kTargetRole);
    setItemData(count() - 1, portEntryText(port), Qt::ToolTipRole);
  }
  addItem(loopEntryText());
  setItemData(count() - 1, QStringLiteral("loop"), kTargetRole);
  // The first item added to an empty box becomes current, so the selection is dropped before the
  // kept text returns.
  setCurrentIndex(-1);
  setEditText(kept);
  watch();
}

// dev/serial/by-id exists only while an adapter is plugged in: its parents are watched
// too, so its coming is seen.
void PortChooser::watch() {
  const QString dev = QString::fromStdString(roots_.dev);
  QStringList wanted;
  for (const QString& folder : {dev, dev + QStringLiteral("/serial"), dev + QStringLiteral("/serial/by-id")})
    if (QFileInfo(folder).isDir()) wanted << folder;
  // Only differences are applied: folders gone are dropped, new ones added, the rest left watched.
  const QStringList watched = watcher_->directories();
  for (const QString& folder : watched)
    if (!wanted.contains(folder)) watcher_->removePath(folder);
  for (const QString& folder : wanted)
    if (!watched.contains(folder)) watcher_->addPath(folder);
}

// A burst of changes shares one timer. A change 120 ms after the last refresh waits 380 ms; one
// after 700 ms is served on the next turn of the event loop.
void PortChooser::changed() {
  if (pending_.isActive()) return;
  const qint64 since = sinceRefresh_.elapsed();
  pending_.start(since >= kRefreshMs ? 0 : static_cast<int>(kRefreshMs - since));
}

}  // namespace commtest
