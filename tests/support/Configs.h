#pragma once
// Line settings for tests, written the way a port is usually described ("8N1").

#include "device/LineConfig.h"

namespace commtest::test {

inline LineConfig makeConfig(std::uint32_t rate, std::uint8_t dataBits = 8, Parity parity = Parity::None,
                             StopBits stopBits = StopBits::One) {
  return LineConfig{.rate = rate, .dataBits = dataBits, .parity = parity, .stopBits = stopBits,
                    .dtr = LineMode::Off, .rts = LineMode::Off};
}

}  // namespace commtest::test
