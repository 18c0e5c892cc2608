#pragma once
// What the Transfer dialog was last given, kept across runs in a small file: for each way
// the protocol and the path (the file sent; the folder, or the file, received into), and a
// raw send's pauses. A way never used yet starts with the protocol last chosen for the other
// (where it can go this way), else XMODEM-1K to receive and raw to send.

#include "transfer/TransferSession.h"

#include <QString>

#include <map>

namespace commtest {

class TransferChoices {
 public:
  // Reads path when it is there; "" keeps nothing on disk. A file that cannot be read, or
  // a value in it that is not one, is as no choice.
  explicit TransferChoices(QString path = {});

  // The file beside the send history's: FOLDER/transfer-choices for FOLDER/send-history;
  // "" for "".
  static QString besideHistory(const QString& historyPath);

  // The job to start the dialog for direction with.
  transfer::TransferJob last(transfer::Direction direction) const;
  // The dialog was accepted with job: it fills the dialog next time, and the file is
  // written (a file that cannot be written loses only the choice).
  void remember(const transfer::TransferJob& job);

 private:
  QString path_;
  std::map<transfer::Direction, transfer::TransferJob> jobs_;
};

}  // namespace commtest
