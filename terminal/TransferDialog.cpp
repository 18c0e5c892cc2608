/*
 * Builds one dialog for both directions and turns its fields into a TransferJob. The fields are
 * the only state: job() reads them afresh on each call, and browse() and problem() work from that
 * job, so nothing has to be kept in step. protocolChanged() adapts labels and enabled fields
 * whenever the protocol changes. The OK button asks problem() first and closes the dialog only
 * when it returns an empty string.
 */
#include "terminal/TransferDialog.h"

#include "transfer/Lrzsz.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace commtest {
namespace {

using transfer::Protocol;

// Upper end of both pause boxes; setValue() with a longer pause is clamped by the spin box to
// 10000.
constexpr int kMaxDelayMs = 10000;

// The name is the object name by which the box can be found, the accessible one what a screen
// reader says. The parent owns the box.
QSpinBox* delayBox(const char* name, const QString& accessible, QWidget* parent) {
  auto* box = new QSpinBox(parent);
  box->setObjectName(QLatin1String(name));
  box->setAccessibleName(accessible);
  box->setRange(0, kMaxDelayMs);
  box->setSuffix(QStringLiteral(" ms"));
  return box;
}

}  // namespace

TransferDialog::TransferDialog(transfer::Direction direction, QWidget* parent) : QDialog(parent), direction_(direction) {
  const bool sending = direction == transfer::Direction::Send;
  setObjectName(QStringLiteral("transferDialog"));
  setWindowTitle(sending ? QStringLiteral("Send file") : QStringLiteral("Receive file"));
  protocol_ = new QComboBox(this);
  protocol_->setObjectName(QStringLiteral("transferProtocol"));
  protocol_->setAccessibleName(QStringLiteral("Protocol"));
  const std::pair<Protocol, const char*> protocols[] = {{Protocol::Raw, "raw: the file's bytes as they are"},
                                                        {Protocol::Xmodem, "XMODEM (128-byte blocks)"},
                                                        {Protocol::Xmodem1k, "XMODEM-1K (1024-byte blocks)"},
                                                        {Protocol::Ymodem, "YMODEM (name and size in block 0)"},
                                                        {Protocol::Zmodem, "ZMODEM (lrzsz)"},
                                                        {Protocol::Kermit, "Kermit (names, sizes and times; long packets)"}};
  // The enum value travels as item data, because the row number differs between directions:
  // receiving leaves raw out, so XMODEM is row 0 there and row 1 when sending. Code that wants the
  // protocol has to read currentData(), not currentIndex().
  for (const auto& [protocol, text] : protocols)
    if (sending || protocol != Protocol::Raw) protocol_->addItem(QString::fromUtf8(text), static_cast<int>(protocol));
  path_ = new QLineEdit(this);
  path_->setObjectName(QStringLiteral("transferPath"));
  auto* browse = new QPushButton(QStringLiteral("&Browse…"), this);
  browse->setObjectName(QStringLiteral("transferBrowse"));
  browse->setAccessibleName(QStringLiteral("Browse"));
  charDelay_ = delayBox("transferCharDelay", QStringLiteral("Pause after each byte"), this);
  lineDelay_ = delayBox("transferLineDelay", QStringLiteral("Pause after each line"), this);
  overwrite_ = new QCheckBox(QStringLiteral("&Replace a file that is already there"), this);
  overwrite_->setObjectName(QStringLiteral("transferOverwrite"));
  trim_ = new QCheckBox(QStringLiteral("Re&move the 0x1A padding at the end (XMODEM carries no length)"), this);
  trim_->setObjectName(QStringLiteral("transferTrim"));
  problem_ = new QLabel(this);
  problem_->setObjectName(QStringLiteral("transferProblem"));
  problem_->setWordWrap(true);
  problem_->hide();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("transferStart"));
  buttons->button(QDialogButtonBox::Ok)->setText(sending ? QStringLiteral("&Send") : QStringLiteral("&Receive"));

  auto* file = new QHBoxLayout;
  file->addWidget(path_, 1);
  file->addWidget(browse);
  auto* form = new QFormLayout(this);
  form->addRow(QStringLiteral("&Protocol:"), protocol_);
  pathLabel_ = new QLabel(this);
  pathLabel_->setBuddy(path_);
  form->addRow(pathLabel_, file);
  // The fields of the other direction exist too, so setJob() and protocolChanged() can touch them
  // without asking the direction. They are children of the dialog but in no layout, so without
  // hide() they would show on top of the form.
  if (sending) {
    form->addRow(QStringLiteral("Pause after each &byte:"), charDelay_);
    form->addRow(QStringLiteral("Pause after each &line (LF):"), lineDelay_);
    overwrite_->hide();
    trim_->hide();
  } else {
    charDelay_->hide();
    lineDelay_->hide();
    form->addRow(overwrite_);
    form->addRow(trim_);
  }
  form->addRow(problem_);
  form->addRow(buttons);

  // Connected only after the form is complete: adding the first item already moves the index from
  // -1 to 0, and protocolChanged() uses the label, path and check box created after the combo box.
  connect(protocol_, &QComboBox::currentIndexChanged, this, &TransferDialog::protocolChanged);
  connect(browse, &QPushButton::clicked, this, &TransferDialog::browse);
  // OK does not close the dialog by itself. A reason is shown in the form and the dialog stays
  // open; once the fields make a job, the old reason is hidden and accept() runs.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    const QString why = problem();
    problem_->setText(why);
    problem_->setVisible(!why.isEmpty());
    if (why.isEmpty()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // The signal came too early for the first item, so the initial labels and enabled fields are set
  // by hand.
  protocolChanged();
}

// Fields that do not apply are disabled, not cleared: a pause typed for raw is back when raw is
// chosen again. job() must therefore leave out what a disabled field still holds.
void TransferDialog::protocolChanged() {
  const auto protocol = static_cast<Protocol>(protocol_->currentData().toInt());
  const bool folder = direction_ == transfer::Direction::Receive && transfer::carriesNames(protocol);
  pathLabel_->setText(folder ? QStringLiteral("&Into folder:") : QStringLiteral("&File:"));
  path_->setAccessibleName(folder ? QStringLiteral("Folder") : QStringLiteral("File"));
  charDelay_->setEnabled(protocol == Protocol::Raw);
  lineDelay_->setEnabled(protocol == Protocol::Raw);
  trim_->setEnabled(protocol == Protocol::Xmodem || protocol == Protocol::Xmodem1k);
}

// The kind of chooser follows the same rule as the path label. The save dialog does not ask about
// replacing, since the Replace box and problem() settle that. A cancelled chooser returns an empty
// string and leaves the path as it was.
void TransferDialog::browse() {
  const transfer::TransferJob wanted = job();
  QString chosen;
  if (direction_ == transfer::Direction::Send)
    chosen = QFileDialog::getOpenFileName(this, QStringLiteral("File to send"), path_->text());
  else if (transfer::carriesNames(wanted.protocol))
    chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Folder for the received files"), path_->text());
  else
    chosen = QFileDialog::getSaveFileName(this, QStringLiteral("File to receive into"), path_->text(), {}, nullptr,
                                          QFileDialog::DontConfirmOverwrite);
  if (!chosen.isEmpty()) path_->setText(chosen);
}

void TransferDialog::setJob(const transfer::TransferJob& job) {
  // findData() gives -1 for a protocol this direction lacks, such as raw when receiving; max()
  // then picks row 0, XMODEM, instead of clearing the choice.
  protocol_->setCurrentIndex(std::max(0, protocol_->findData(static_cast<int>(job.protocol))));
  // The conditional yields a temporary string, which the const reference keeps alive to the end of
  // the function.
  const std::string& path = direction_ == transfer::Direction::Send ? (job.files.empty() ? std::string() : job.files.front()) : job.target;
  path_->setText(QString::fromStdString(path));
  charDelay_->setValue(job.charDelayMs);
  lineDelay_->setValue(job.lineDelayMs);
  overwrite_->setChecked(job.overwrite);
  trim_->setChecked(job.trimPadding);
}

// Valid to call at any time, also on unfinished fields: an empty path leaves files or target
// empty, and problem() is what reports it. Spaces around the path are cut, so a name that begins
// or ends with one cannot be given.
transfer::TransferJob TransferDialog::job() const {
  transfer::TransferJob job;
  job.direction = direction_;
  job.protocol = static_cast<Protocol>(protocol_->currentData().toInt());
  const std::string path = path_->text().trimmed().toStdString();
  if (direction_ == transfer::Direction::Send) {
    if (!path.empty()) job.files = {path};
    if (job.protocol == Protocol::Raw) {
      job.charDelayMs = charDelay_->value();
      job.lineDelayMs = lineDelay_->value();
    }
  } else {
    job.target = path;
    job.overwrite = overwrite_->isChecked();
    // A tick made for XMODEM stays in the box after a switch to YMODEM, but the box is disabled
    // then and the tick does not count.
    job.trimPadding = trim_->isEnabled() && trim_->isChecked();
  }
  return job;
}

// Gives the first reason found, so the order matters: an empty path is caught before it is looked
// up on disk. It checks the moment of the call only; files may change before the transfer starts.
QString TransferDialog::problem() const {
  const transfer::TransferJob wanted = job();
  const QString path = path_->text().trimmed();
  const bool sending = direction_ == transfer::Direction::Send;
  const bool folder = !sending && transfer::carriesNames(wanted.protocol);
  if (path.isEmpty()) return folder ? QStringLiteral("Choose the folder to receive into.") : QStringLiteral("Choose a file.");
  const QFileInfo info(path);
  if (sending && !info.isFile()) return QStringLiteral("%1 is not a file that can be sent.").arg(path);
  if (folder && !info.isDir()) return QStringLiteral("%1 is not a folder.").arg(path);
  // Only a receive into one named file can be checked for a file in the way; with a folder the
  // names are not known yet.
  if (!sending && !folder && info.exists() && !wanted.overwrite)
    return QStringLiteral("%1 is already there: tick Replace to receive over it.").arg(path);
  if (wanted.protocol == Protocol::Zmodem && !transfer::lrzszInstalled())
    return QString::fromStdString(transfer::lrzszMissingLine(sending ? "sz" : "rz"));
  return {};
}

}  // namespace commtest
