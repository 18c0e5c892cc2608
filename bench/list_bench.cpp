// list_bench: --list on a fixture machine of 64 serial ports (32 USB adapters with by-id
// links, 16 CDC-ACM boards, 16 UART ports), with a /proc of few processes and one the size
// of a desktop's (150 processes, 600 descriptors).
#include "bench/Figures.h"
#include "diagnostics/PortList.h"
#include "tests/support/PortFixture.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

using namespace commtest;

namespace {

// Times listing the ports and formatting the table against two fixtures with the same ports but
// different process loads. main fills each fixture with ports, then processes, and hands its roots
// to listMs, which returns the median of 30 timed passes and leaves the row count in rows. Both
// runs write the same rows variable, so the count printed last comes from the second run.
void buildPorts(test::PortFixture& f) {
  for (int i = 0; i < 32; ++i) {
    const std::string n = std::to_string(i);
    f.addUsbPort("ttyUSB" + n, "1-" + n, {"0403", "6001", "FTDI", "FT232R USB UART", "A5" + n}, "ftdi_sio",
                 "usb-FTDI_FT232R_USB_UART_A5" + n + "-if00-port0");
  }
  for (int i = 0; i < 16; ++i) {
    const std::string n = std::to_string(i);
    f.addUsbPort("ttyACM" + n, "2-" + n, {"2e8a", "000a", "Raspberry Pi", "Pico", "E66" + n}, "cdc_acm",
                 "usb-Raspberry_Pi_Pico_E66" + n + "-if00");
  }
  for (int i = 0; i < 16; ++i)
    f.addUartPort("ttyS" + std::to_string(i), "sys/devices/platform/serial8250." + std::to_string(i), "serial8250", 4);
  f.setConsole("tty0 ttyS0");
}

// processes processes with fdsEach descriptors each; every 8th holds a port.
void buildProcesses(test::PortFixture& f, int processes, int fdsEach) {
  for (int pid = 1000; pid < 1000 + processes; ++pid) {
    f.writeFile("proc/" + std::to_string(pid) + "/comm", "worker\n");
    const std::filesystem::path fds = std::filesystem::path(f.root()) / "proc" / std::to_string(pid) / "fd";
    std::filesystem::create_directories(fds);
    for (int fd = 100; fd < 100 + fdsEach; ++fd)
      std::filesystem::create_symlink(f.root() + "/etc/passwd", fds / std::to_string(fd));
    // Here pid is a multiple of 8, so pid % 32 is 0, 8, 16 or 24 and the holders share four USB
    // ports: 1000 and 1032 both take ttyUSB8. With 16 processes there are 2 holders, with 150
    // there are 19.
    if (pid % 8 == 0) f.addHolder(pid, "picocom", "ttyUSB" + std::to_string(pid % 32));
  }
}

double listMs(const SystemRoots& roots, std::size_t& rows) {
  std::vector<double> samples;
  for (int i = 0; i < 30; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::string table = formatPortTable(listPorts(roots, false));
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    // Counted after the sample is stored, so the count adds nothing to the measured time. One line
    // of the table is not taken as a row.
    rows = static_cast<std::size_t>(std::count(table.begin(), table.end(), '\n')) - 1;
  }
  return bench::median(samples);
}

}  // namespace

int main() {
  std::size_t rows = 0;
  {
    // The block ends this fixture's life before the next one is built.
    test::PortFixture few;
    buildPorts(few);
    buildProcesses(few, 16, 8);
    const double ms = listMs(few.roots(), rows);
    bench::figure("--list, 64-port fixture, 16 processes (median of 30)", ms, "ms", 2);
  }
  {
    test::PortFixture many;
    buildPorts(many);
    buildProcesses(many, 150, 4);
    const double ms = listMs(many.roots(), rows);
    bench::figure("--list, 64-port fixture, 150 processes, 600 fds (median of 30)", ms, "ms", 2);
  }
  bench::figure("--list rows shown", double(rows), "rows", 0);
  return 0;
}
