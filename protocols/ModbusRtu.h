#pragma once
// Modbus RTU frames read: the server address, the function and what it asks or answers
// (register and coil numbers as the protocol counts them, from 0; values in decimal), or the
// exception; the CRC-16/MODBUS of the frame checked against its last two bytes (low byte
// first). A request and its answer can have the same shape (a read of three bytes of coils
// and an answer carrying three bytes; every write of one coil or register, which the server
// echoes): the sender settles it when known, else a frame that can be the answer to the
// request just before it (same address and function) is taken as that answer.

#include "protocols/Decoder.h"

#include <optional>

namespace commtest::protocols {

class ModbusRtuDecoder final : public Decoder {
 public:
  // "modbus 1: read holding registers 0..4" with "CRC ok", or "CRC bad (want 85C9)" giving
  // the two bytes the frame should end with, as they would be sent.
  Reading read(QByteArrayView frame, Sender sender) override;
  void reset() override { request_.reset(); }

 private:
  struct Request {
    std::uint8_t address = 0, function = 0;
    QByteArray data;  // between the function and the CRC
  };
  std::optional<Request> request_;  // the last request not yet answered
};

}  // namespace commtest::protocols
