// The port list on a fixture machine: rows, columns and each state, and that listing
// opens no device node (the fixture's nodes are FIFOs: an open would block).
#include <gtest/gtest.h>

#include "diagnostics/PortList.h"
#include "framework/Console.h"
#include "tests/support/PortFixture.h"
#include "tests/support/Subprocess.h"
#include "tests/support/Unprivileged.h"

#include <algorithm>
#include <filesystem>

namespace commtest {
namespace {

// An ordinary user whose only group is 1000. The fixture's root:dialout node gives nothing to
// others, so this caller is refused there; tests that need access pass another Caller.
const Caller kAlice{.uid = 1000, .gid = 1000, .groups = {1000}};

// Keeps the order of the listing, so a comparison with a list of names checks the sorting as well
// as which ports were chosen.
std::vector<std::string> names(const std::vector<PortInfo>& ports) {
  std::vector<std::string> result;
  for (const PortInfo& p : ports) result.push_back(p.name);
  return result;
}

// The reference points into the vector passed in. A caller may pass a temporary listing only if it
// uses the row within the same expression, as the access test does. A missing row throws, which
// GoogleTest reports as a failure of that test alone.
const PortInfo& port(const std::vector<PortInfo>& ports, const std::string& name) {
  const auto it = std::find_if(ports.begin(), ports.end(), [&](const PortInfo& p) { return p.name == name; });
  if (it == ports.end()) throw std::runtime_error("no row " + name);
  return *it;
}

// GoogleTest constructs a new object for each test, so nodes, holders and modes changed by one
// test do not reach the next.
class PortListTest : public testing::Test {
 protected:
  PortListTest() { test::buildDesktop(fixture); }
  test::PortFixture fixture;
};

TEST_F(PortListTest, EveryPortWithItsColumnsAndState) {
  const std::vector<PortInfo> ports = listPorts(fixture.roots(), false, kAlice).ports;
  EXPECT_EQ(names(ports), (std::vector<std::string>{"ttyACM0", "ttyS0", "ttyUSB0", "ttyUSB1"}))
      << "no virtual console, no ttyS without UART";

  const PortInfo& ftdi = port(ports, "ttyUSB0");
  EXPECT_EQ(ftdi.device, fixture.node("ttyUSB0"));
  EXPECT_EQ(ftdi.byId, fixture.root() + "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  EXPECT_EQ(ftdi.driver, "ftdi_sio");
  // Composed as manufacturer, product, vendor:product in hex, then the word serial and the serial
  // number.
  EXPECT_EQ(ftdi.description, "FTDI FT232R USB UART 0403:6001 serial A50285BI");
  EXPECT_EQ(ftdi.stateText(), "busy: ModemManager (pid 4242)");

  const PortInfo& cp2102 = port(ports, "ttyUSB1");
  EXPECT_EQ(cp2102.driver, "cp210x");
  // Neither the owner nor a member of dialout, this caller gets the last three mode bits, which
  // are empty. The leading p is the file type, as ls prints it for a FIFO.
  EXPECT_EQ(cp2102.stateText(), "no access: root:dialout prw-rw----") << "the fixture's nodes are FIFOs";

  const PortInfo& pico = port(ports, "ttyACM0");
  EXPECT_EQ(pico.driver, "cdc_acm");
  EXPECT_EQ(pico.description, "Raspberry Pi Pico 2e8a:000a serial E6614C311B8A2F24");
  EXPECT_EQ(pico.byId, fixture.root() + "/dev/serial/by-id/usb-Raspberry_Pi_Pico_E6614C311B8A2F24-if00");
  EXPECT_EQ(pico.stateText(), "free");

  const PortInfo& console = port(ports, "ttyS0");
  EXPECT_EQ(console.driver, "serial");
  EXPECT_EQ(console.description, "");
  EXPECT_EQ(console.byId, "");
  EXPECT_EQ(console.stateText(), "console");
}

TEST_F(PortListTest, AllShowsLegacyPortsInNaturalOrder) {
  // The last argument decides here: ttyS10 with 0 shows only in the full listing, ttyS2 with 4 in
  // both.
  fixture.addUartPort("ttyS10", "sys/devices/platform/serial8250.10", "serial8250", 0);
  fixture.addUartPort("ttyS2", "sys/devices/platform/serial8250.2", "serial8250", 4);
  EXPECT_EQ(names(listPorts(fixture.roots(), false, kAlice).ports),
            (std::vector<std::string>{"ttyACM0", "ttyS0", "ttyS2", "ttyUSB0", "ttyUSB1"}));
  const std::vector<PortInfo> all = listPorts(fixture.roots(), true, kAlice).ports;
  // Numbers inside names compare as numbers: ttyS2 comes before ttyS10, where a plain string
  // comparison would put ttyS10 first.
  EXPECT_EQ(names(all), (std::vector<std::string>{"ttyACM0", "ttyS0", "ttyS1", "ttyS2", "ttyS10", "ttyUSB0", "ttyUSB1"}));
  EXPECT_EQ(port(all, "ttyS1").driver, "serial8250");
}

TEST_F(PortListTest, AccessFollowsOwnerGroupAndRoot) {
  // Group 20 is the only difference from kAlice, so the change from no access to free comes from
  // the group membership.
  const Caller inDialout{.uid = 1000, .gid = 1000, .groups = {1000, 20}};
  EXPECT_EQ(port(listPorts(fixture.roots(), false, inDialout).ports, "ttyUSB1").stateText(), "free");
  // A default Caller stands for root, whom the mode bits do not stop.
  EXPECT_EQ(port(listPorts(fixture.roots(), false, Caller{}).ports, "ttyUSB1").stateText(), "free") << "root";
  // Only one class of bits applies to a caller, and the owner's is taken first. With 0066 the
  // owner has none, and the read and write bits of group and others do not help.
  fixture.setNode("ttyACM0", 1000, 1000, 0066);  // the owner's own bits keep the owner out
  EXPECT_EQ(port(listPorts(fixture.roots(), false, kAlice).ports, "ttyACM0").stateText(),
            "no access: alice:alice p---rw-rw-");
}

TEST_F(PortListTest, HoldersByAnyNameAndANodeMissingFromDev) {
  // A holder that opened the by-id link is found through the node it leads to.
  fixture.addHolder(77, "minicom", "serial/by-id/usb-Raspberry_Pi_Pico_E6614C311B8A2F24-if00");
  fixture.addHolder(78, "picocom", "ttyACM0");
  // The empty manufacturer and serial must leave neither a double space nor a dangling "serial" in
  // the description checked below.
  fixture.addUsbPort("ttyUSB2", "1-4", {"1a86", "7523", "", "USB Serial", ""}, "ch341");
  // The entry in sysfs stays when the node goes, so the port must keep its row and say what is
  // missing.
  std::filesystem::remove(fixture.node("ttyUSB2"));
  const std::vector<PortInfo> ports = listPorts(fixture.roots(), false, kAlice).ports;
  EXPECT_EQ(port(ports, "ttyACM0").stateText(), "busy: minicom (pid 77), picocom (pid 78)");
  EXPECT_EQ(port(ports, "ttyUSB2").stateText(), "no device node");
  EXPECT_EQ(port(ports, "ttyUSB2").description, "USB Serial 1a86:7523");
}

TEST_F(PortListTest, TableHasAHeaderAlignedColumnsAndDashesForEmptyCells) {
  const std::string table = formatPortTable(listPorts(fixture.roots(), false, kAlice).ports);
  std::vector<std::string> lines;
  // Takes only lines that end in a newline, so the count below also requires the last row to be
  // terminated.
  for (std::size_t start = 0, end; (end = table.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(table.substr(start, end - start));
  // The header and the four ports of the fixture. Row 1 is ttyACM0 and row 2 is ttyS0, which the
  // checks below rely on.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(lines[0].starts_with("DEVICE ")) << lines[0];
  const std::size_t stateColumn = lines[0].find("STATE");
  // Fails too for a row that ends before the state column, since the search then starts past its
  // end and finds nothing.
  for (const std::string& line : lines) EXPECT_NE(line.find_first_not_of(' ', stateColumn), std::string::npos);
  EXPECT_EQ(lines[2].substr(stateColumn), "console");
  EXPECT_EQ(lines[2].substr(0, fixture.node("ttyS0").size()), fixture.node("ttyS0"));
  EXPECT_NE(lines[2].find("  -  "), std::string::npos) << "no by-id link: " << lines[2];
  EXPECT_EQ(formatPortTable({}), "no serial ports found\n");
}

// The listing runs in a probe program under strace: no open of any node of the fixture,
// and it finishes (an open of a FIFO would have blocked it).
TEST_F(PortListTest, ListingOpensNoDeviceNode) {
  // strace passes on the exit status of the probe, and -f follows its threads and children. The
  // time limit turns a blocked open into a failure instead of a hang.
  const test::ProcessResult traced = test::runProcess(
      // LeakSanitizer cannot run under ptrace: a sanitized probe must not end by trying.
      {"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-qq", "-e", "trace=open,openat", LIST_PROBE,
       fixture.root()},
      std::chrono::seconds(20));
  ASSERT_EQ(traced.exitCode, 0) << traced.output;
  ASSERT_NE(traced.output.find("openat("), std::string::npos) << "strace saw nothing: " << traced.output;
  // The probe must have produced the real listing, holders included; otherwise finding no opens
  // below would prove nothing.
  EXPECT_NE(traced.output.find("ModemManager (pid 4242)"), std::string::npos) << traced.output;
  // These are matched as prefixes, because the quote strace prints before the path is included but
  // not the one after it. The slash after by-id catches an open through a link there, while
  // reading the folder itself stays allowed.
  for (const char* name : {"ttyUSB0", "ttyUSB1", "ttyACM0", "ttyS0", "ttyS1", "tty1", "serial/by-id/"}) {
    const std::string opened = "\"" + fixture.root() + "/dev/" + name;
    EXPECT_EQ(traced.output.find(opened), std::string::npos) << name << " was opened:\n" << traced.output;
  }
}

}  // namespace
}  // namespace commtest

namespace commtest {
namespace {

namespace fs = std::filesystem;

class HostilePortListTest : public testing::Test {
 protected:
  HostilePortListTest() { test::buildDesktop(fixture); }
  test::PortFixture fixture;
};

// A lock file held by a live process makes a port busy, as minicom and the program itself
// leave them; a lock whose process has ended leaves it free.
TEST_F(HostilePortListTest, ALiveLockFileMakesAPortBusyAStaleOneDoesNot) {
  // The fixture's own proc folder decides which process is alive: 555 has an entry, 556 has none.
  fixture.writeFile("proc/555/comm", "minicom\n");
  fixture.writeFile("run/lock/LCK..ttyACM0", "       555\n");
  fixture.writeFile("run/lock/LCK..ttyUSB1", "       556\n");  // no such process
  // Root is the caller so that ttyUSB1 can come out as free; kAlice would get no access there,
  // whatever the lock said.
  const std::vector<PortInfo> ports = listPorts(fixture.roots(), false, Caller{}).ports;
  EXPECT_EQ(port(ports, "ttyACM0").stateText(),
            "busy: minicom (pid 555) holds the lock file " + fixture.root() + "/run/lock/LCK..ttyACM0");
  EXPECT_EQ(port(ports, "ttyUSB1").stateText(), "free");
}

// Strings a device chose reach the terminal escaped and cut: no escape sequence, no CR, no
// row widened by a 5,000-character serial number.
TEST_F(HostilePortListTest, DeviceChosenStringsAreEscapedAndCut) {
  const std::string evil = "\x1b[2J\x1b[31mEvil\x1b]0;TITLE\x07";
  // The by-id literal is split after \x9b because a hex escape takes in as many hex digits as
  // follow, and would swallow the 1.
  fixture.addUsbPort("ttyUSB5", "1-5", {"1234", "5678", evil, "Over\rwrite", std::string(5000, '7')}, "ftdi_sio",
                     "usb-\x1b[31mred\xc2\x9b" "1m-if00");
  // Valid UTF-8 must survive, while the byte 0xff, which cannot occur in UTF-8, must come out as
  // \xff.
  fixture.addUsbPort("ttyUSB6", "1-6", {"1234", "5679", "Caf\xc3\xa9", "Ger\xc3\xa4t \xff", ""}, "ftdi_sio");
  const std::string table = formatPortTable(listPorts(fixture.roots(), false, kAlice).ports);
  for (const char control : {'\x1b', '\x07', '\r'})
    EXPECT_EQ(table.find(control), std::string::npos) << "control byte " << int(control) << " in\n" << table;
  EXPECT_EQ(table.find("\xc2\x9b"), std::string::npos) << "a C1 control in UTF-8 is a control too";
  EXPECT_NE(table.find("\\x1b[2J\\x1b[31mEvil\\x1b]0;TITLE\\x07 Over\\rwrite 1234:5678 serial 7777"), std::string::npos)
      << table;
  EXPECT_NE(table.find("Caf\xc3\xa9 Ger\xc3\xa4t \\xff 1234:5679"), std::string::npos) << "UTF-8 stays:\n" << table;
  for (std::size_t start = 0, end; (end = table.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = table.substr(start, end - start);
    EXPECT_LT(line.size(), 5 * kMostCellWidth + 80) << line.substr(0, 200);
  }
  // A backslash is doubled so that text spelling out an escape differs from an escaped byte. The
  // last two bytes begin a three-byte UTF-8 character that never ends, so each is shown in hex.
  EXPECT_EQ(escapeForTerminal("a\\b\tc\x7f\xe2\x82"), "a\\\\b\\tc\\x7f\\xe2\\x82");
}

// Odd sysfs entries are passed over with a note; nothing is thrown, nothing aborts.
TEST_F(HostilePortListTest, ALoopingLinkAndATwentyFiveDigitNameAreNoFault) {
  fs::create_directories(fixture.root() + "/sys/devices/virtual/tty/ttyLOOP");
  fs::create_symlink("device", fixture.root() + "/sys/devices/virtual/tty/ttyLOOP/device");  // loops onto itself
  fs::create_directory_symlink("../../devices/virtual/tty/ttyLOOP", fixture.root() + "/sys/class/tty/ttyLOOP");
  // Twenty-five digits exceed a 64-bit integer, which holds at most twenty. The second port
  // differs only in its last digit, 4 against 5, and is added later, yet must be listed first.
  const std::string digits = "ttyUSB1234567890123456789012345";
  fixture.addUsbPort(digits, "1-7", {"1a86", "7523", "", "USB Serial", ""}, "ch341");
  fixture.addUsbPort("ttyUSB1234567890123456789012344", "1-8", {"1a86", "7523", "", "USB Serial", ""}, "ch341");
  PortListing listing;
  ASSERT_NO_THROW(listing = listPorts(fixture.roots(), false, kAlice));
  EXPECT_EQ(names(listing.ports), (std::vector<std::string>{"ttyACM0", "ttyS0", "ttyUSB0", "ttyUSB1",
                                                             "ttyUSB1234567890123456789012344", digits}));
  // An assertion, since the next check reads the first note. The looping entry yields this note
  // and no row.
  ASSERT_EQ(listing.notes.size(), 1u);
  EXPECT_NE(listing.notes[0].find("ttyLOOP: its device link: Too many levels of symbolic links"), std::string::npos)
      << listing.notes[0];
}

// As an unprivileged user (listing is for everyone) a folder that may not be read is a
// note, and the rest is listed.
TEST_F(HostilePortListTest, AFolderTheUserMayNotReadIsANoteAsAnUnprivilegedUser) {
  // The other user must be able to pass through the fixture's root, or nothing below it could be
  // listed.
  fs::permissions(fixture.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(fixture.root() + "/dev/serial/by-id", fs::perms::owner_all);
  const fs::path usb1 = fs::canonical(fixture.root() + "/sys/class/tty/ttyUSB1");
  // Without search permission on this directory its device link cannot be followed, though the
  // name ttyUSB1 is still visible in the class folder.
  fs::permissions(usb1, fs::perms::owner_all);
  // A separate process under another uid is needed because the kernel checks these modes against
  // the running process; a Caller argument would not change that.
  const test::ProcessResult listed = test::Unprivileged(LIST_PROBE).run(65534, {fixture.root()});
  // Skipped folders are notes and not failures, so the exit status stays 0.
  EXPECT_EQ(listed.exitCode, 0) << listed.output;
  EXPECT_NE(listed.output.find("note: skipped " + fixture.root() + "/dev/serial/by-id: Permission denied"),
            std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("ttyUSB1: its device link: Permission denied"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find(fixture.node("ttyACM0")), std::string::npos) << listed.output;
}

}  // namespace
}  // namespace commtest
