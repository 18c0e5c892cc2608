#pragma once
// Hex rows of a stream that a view may cut short: HexRows counts offsets from its last
// reset, and a view that ends an open row early (to show sent bytes in between, or on
// coming back from text) goes on from the same offset in a new row. Qt Core only.

#include "framework/Decoders.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

namespace commtest {

class HexStream {
 public:
  // The next byte fed is at offset.
  void startAt(std::uint64_t offset);
  // As HexRows::feed and HexRows::openRow, the offsets counted from startAt.
  QByteArray feed(QByteArrayView bytes);
  QByteArray openRow() const;
  // The open row as a finished one (with its line end), "" when none is open; the next
  // byte fed starts a new row at the offset after it.
  QByteArray cut();
  QByteArray held() const { return rows_.held(); }
  std::uint64_t offset() const { return base_ + rows_.offset(); }

 private:
  // HexRows' rows with base_ added to each offset.
  QByteArray rebased(QByteArray rows) const;

  HexRows rows_{HexRows::kView};
  std::uint64_t base_ = 0;
};

}  // namespace commtest
