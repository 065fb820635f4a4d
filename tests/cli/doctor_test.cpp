// velmora-cli doctor's checks against a fake system: a pseudo-terminal stands
// for the adapter, and the group file, /proc, the udev database and rules and
// sysfs are trees the test writes. Network names are checked against local
// sockets.

#include "platform/posix/doctor.h"
#include "tools/cli/doctor_network.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace velmora {
using cli::CheckNetworkPort;
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, so a test can name a leaf such as proc/812/comm without
// building the tree above it. An existing file is overwritten. The stream is a temporary, closed
// at the end of its statement, so the text is in the file on return.
void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// What a board's situation can be; each flag adds one problem.
struct Situation {
  // The test table fills these fields by position: {false, false, true} sets heldByMinicom.
  // Inserting a field anywhere but at the end would shift the meaning of the rows that exist.
  bool notInGroup = false;      // the user is not in the device's group at all
  bool groupNotInLogin = false;  // in the group file, not in this login
  bool heldByMinicom = false;
  bool modemManager = false;     // running, and the device not marked for it to ignore
  bool brltty = false;           // its rules claim the chip
  // Milliseconds; 1 is the value that must give no finding, and the slow adapter's row sets 16.
  int latencyTimer = 1;
};

// Each test gets one real pseudo-terminal, shared by every system it makes through root_/dev. Make
// puts the rest of a system under a folder of its own.
class DoctorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char path[256];
    ASSERT_EQ(::openpty(&master_, &slave_, path, nullptr, nullptr), 0);
    pty_ = path;
    // Owner and group may read and write, others may not. Since Make's uid is not the owner's,
    // only membership of the group can grant access.
    ASSERT_EQ(::chmod(path, 0660), 0);
    struct stat info {};
    // The real group and device number are kept because Make writes them into the group file and
    // the udev record's name; made-up ones would not match the device.
    ASSERT_EQ(::stat(path, &info), 0);
    gid_ = info.st_gid;
    rdev_ = info.st_rdev;
    fs::create_directories(root_ / "dev");
    fs::create_symlink(pty_, root_ / "dev/ttyUSB0");
  }
  // GoogleTest runs this even when an assertion in SetUp failed; a descriptor still at -1 then
  // only makes close return an error.
  void TearDown() override {
    ::close(master_);
    ::close(slave_);
  }

  // A system in this situation, under its own folder.
  DoctorSystem Make(const Situation& s, const std::string& name) {
    // Each name needs its own folder: files are only ever added, so in a shared one the minicom
    // process of one case would still hold the port in the next.
    const fs::path base = root_ / name;
    DoctorSystem system;
    system.devRoot = (root_ / "dev").string();
    system.sysRoot = (base / "sys").string();
    system.procRoot = (base / "proc").string();
    system.groupFile = (base / "group").string();
    system.udevData = (base / "udev-data").string();
    system.udevRules = {(base / "rules.d").string()};
    system.userName = "alice";
    system.uid = 4321;  // not the device's owner
    system.self = 1;
    // Both group flags leave the login's groups empty, and the group file below tells them apart:
    // notInGroup lists only bob, groupNotInLogin lists bob,alice.
    if (!s.notInGroup && !s.groupNotInLogin) system.groups = {gid_};
    // The entry pairs the name dialout with the pseudo-terminal's real group number, so the
    // expected texts can say dialout whatever that group is called on the machine running the
    // test.
    Write(system.groupFile, "dialout:x:" + std::to_string(gid_) + ":" + (s.notInGroup ? "bob" : "bob,alice") +
                                "\n");
    fs::create_directories(base / "proc");
    // The fd entry links to the pseudo-terminal's own path, the one dev/ttyUSB0 leads to, as /proc
    // shows an open file by its target and not by the link it was opened through.
    if (s.heldByMinicom) {
      Write(base / "proc/812/comm", "minicom\n");
      fs::create_directories(base / "proc/812/fd");
      fs::create_symlink(pty_, base / "proc/812/fd/3");
    }
    if (s.modemManager) Write(base / "proc/600/comm", "ModemManager\n");
    // Laid out as the kernel's table: driver, device prefix, major, minor range, type. The
    // pty_slave row belongs here because the device behind ttyUSB0 is really a pseudo-terminal.
    Write(base / "proc/tty/drivers",
          "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
          "serial               /dev/ttyS       4 64-111 serial\n"
          "usbserial            /dev/ttyUSB   188 0-511 serial\n"
          "pty_slave            /dev/pts      136 0-1048575 pty:slave\n");
    // The udev database names a character device's record by its numbers: major 136 and minor 5
    // give c136:5. The numbers are the pseudo-terminal's, since ttyUSB0 is only a link to it.
    const std::string record = "c" + std::to_string(major(rdev_)) + ":" + std::to_string(minor(rdev_));
    // The problem needs both halves: ModemManager in /proc and a record without the ignore mark.
    // Every other situation has the mark and no such process.
    Write(base / "udev-data" / record, s.modemManager ? "E:ID_VENDOR_ID=1a86\n" : "E:ID_MM_DEVICE_IGNORE=1\n");
    // The rule's 1a86/7523 has to agree with the vid and pid that Port() returns, or the brltty
    // case would claim some other chip.
    Write(base / "rules.d/85-brltty-usb.rules",
          s.brltty ? "ENV{PRODUCT}==\"1a86/7523/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"bm\"\n" : "# no chips\n");
    Write(base / "sys/bus/usb-serial/devices/ttyUSB0/latency_timer", std::to_string(s.latencyTimer) + "\n");
    return system;
  }

  // The path is the name a user would give, not the link's place under root_; the system's devRoot
  // says which folder stands for /dev.
  PortInfo Port() const {
    PortInfo port;
    port.path = "/dev/ttyUSB0";
    port.name = "ttyUSB0";
    port.vid = "1a86";
    port.pid = "7523";
    return port;
  }

  // Must stay above root_: members are initialised in the order they are declared, and root_ takes
  // its path from this one.
  testing::TempDir temp_;
  const fs::path root_ = temp_.Path();
  int master_ = -1, slave_ = -1;
  std::string pty_;
  gid_t gid_ = 0;
  dev_t rdev_ = 0;
};

// Each row after the first sets one field of Situation and expects one finding, matched by a part
// of its problem and a part of its fix.
TEST_F(DoctorTest, EachProblemIsFoundWithItsFix) {
  const struct {
    const char* name;
    Situation situation;
    const char* problem;  // empty: nothing is wrong
    const char* fix;
  } cases[] = {
      {"all well", {}, "", ""},
      {"not in the group", {true}, "alice is not in the group dialout", "sudo usermod -aG dialout alice"},
      {"group not in this login", {false, true}, "added to the group dialout but this login does not have it",
       "log out and in again"},
      {"held by another program", {false, false, true}, "is in use by PID 812 (minicom)", "kill 812"},
      {"ModemManager", {false, false, false, true}, "ModemManager runs and may probe /dev/ttyUSB0 (1a86:7523)",
       "ATTRS{idVendor}==\"1a86\", ATTRS{idProduct}==\"7523\", ENV{ID_MM_DEVICE_IGNORE}=\"1\""},
      {"brltty", {false, false, false, false, true}, "brltty", "/etc/udev/rules.d/85-brltty-usb.rules"},
      {"slow adapter", {false, false, false, false, false, 16}, "up to 16 ms", "latency_timer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto findings = CheckPort(Port(), Make(c.situation, c.name));
    // The row without a problem has to leave the loop here, as the checks below demand exactly one
    // finding.
    if (c.problem[0] == '\0') {
      EXPECT_TRUE(findings.empty()) << (findings.empty() ? "" : findings[0].problem);
      continue;
    }
    // Stops the test before findings[0] is read from an empty list, and also catches a situation
    // that sets off a second check by accident.
    ASSERT_EQ(findings.size(), 1u) << (findings.empty() ? "none" : findings[0].problem);
    EXPECT_NE(findings[0].problem.find(c.problem), std::string::npos) << findings[0].problem;
    EXPECT_NE(findings[0].fix.find(c.fix), std::string::npos) << findings[0].fix;
  }
}

TEST_F(DoctorTest, NoPortsAtAllGivesTheLikelyReasons) {
  DoctorSystem system = Make({}, "none");
  // Stands in for the kernel's log. The attach line and the brltty line must both come back in the
  // fix.
  system.kernelLog = [] {
    return "[  1.0] usb 1-1: new full-speed USB device\n"
           "[  2.0] usb 1-1: ch341-uart converter now attached to ttyUSB0\n"
           "[  3.0] usb 1-1: usbfs: interface 0 claimed by ch341 while 'brltty' sets config #1\n";
  };
  const Finding withLog = ExplainNoPorts(system);
  EXPECT_NE(withLog.fix.find("charge-only cable"), std::string::npos);
  EXPECT_NE(withLog.fix.find("attached to ttyUSB0"), std::string::npos) << withLog.fix;
  EXPECT_NE(withLog.fix.find("'brltty' sets config"), std::string::npos) << withLog.fix;
  // With an empty log there is nothing to quote, so the fix has to send the user to sudo dmesg
  // instead.
  system.kernelLog = [] { return std::string(); };
  EXPECT_NE(ExplainNoPorts(system).fix.find("sudo dmesg"), std::string::npos);
}

TEST_F(DoctorTest, APathThatIsNoSerialDeviceIsSaidToBeWhatItIs) {
  Write(root_ / "qor.bin", "firmware, not a port");
  fs::create_directories(root_ / "folder");
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0666), 0);  // opened for reading, it would wait for a writer
  // Make points devRoot at root_/dev, so the real devices are linked there under their own names
  // for the /dev/zero and /dev/tty rows.
  fs::create_symlink("/dev/zero", root_ / "dev/zero");
  fs::create_symlink("/dev/tty", root_ / "dev/tty");
  const DoctorSystem system = Make({}, "kinds");
  const struct {
    std::string path;
    const char* problem;
  } cases[] = {
      {(root_ / "qor.bin").string(), "is a regular file, not a serial device"},
      {(root_ / "folder").string(), "is a folder, not a serial device"},
      {(root_ / "fifo").string(), "is a FIFO (named pipe), not a serial device"},
      {"/dev/zero", "is a character device (1:5) but not a terminal, so not a serial device"},
      {"/dev/tty", "is the terminal this program runs on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    PortInfo port;
    port.path = c.path;
    const auto findings = CheckPort(port, system);
    ASSERT_EQ(findings.size(), 1u) << (findings.empty() ? "none" : findings[0].problem);
    EXPECT_NE(findings[0].problem.find(c.path + " " + c.problem), std::string::npos) << findings[0].problem;
    EXPECT_NE(findings[0].fix.find("velmora-cli ports"), std::string::npos) << findings[0].fix;
  }
}

// A TCP socket on the loopback address: listening (a server that accepts
// connections), only bound (every connection is refused), or listening with
// its queue of one connection filled (a new connection's SYN is dropped, as
// by a host that never answers).
class LocalSocket {
 public:
  enum Kind { kListening, kBound, kFull };
  // Close-on-exec keeps the socket out of the programs that RunCommand starts while it is open.
  explicit LocalSocket(Kind kind) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // The port stays 0, which lets the kernel choose a free one, so tests running side by side do
    // not collide.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
    // A socket that is bound but not listening refuses connections, yet keeps its port from being
    // given to another program during the test.
    if (kind != kBound) {
      // Linux lets one connection wait even with a backlog of 0, and the filler below takes that
      // place.
      EXPECT_EQ(::listen(fd_, kind == kFull ? 0 : 4), 0);
    }
    // Replaces the 0 in address with the port the kernel chose; both port_ and the filler's
    // connect depend on it.
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    if (kind == kFull) {
      // The kernel completes this connection without an accept. It must stay open until the
      // destructor, since it is what keeps the queue full.
      filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      EXPECT_EQ(::connect(filler_, reinterpret_cast<sockaddr*>(&address), length), 0);
    }
  }
  ~LocalSocket() {
    if (filler_ >= 0) ::close(filler_);
    ::close(fd_);
  }
  std::string Port() const { return std::to_string(port_); }

 private:
  int fd_;
  int filler_ = -1;
  int port_ = 0;
};

TEST(DoctorNetworkTest, ANetworkNameIsCheckedByConnecting) {
  // All three live to the end of the test, so their ports keep behaving as the table expects.
  const LocalSocket server(LocalSocket::kListening), closed(LocalSocket::kBound), full(LocalSocket::kFull);
  // The names and problems are strings, not pointers, because they are put together at run time
  // from the port numbers.
  const struct {
    std::string name;
    std::string problem;  // empty: the server accepted
    const char* fix;
  } cases[] = {
      {"rfc2217://127.0.0.1:" + server.Port(), "", ""},
      {"tcp://localhost:" + server.Port(), "", ""},
      {"tcp://127.0.0.1:" + closed.Port(), "nothing accepts connections at 127.0.0.1 port " + closed.Port(),
       "start the serial server on 127.0.0.1"},
      {"rfc2217://127.0.0.1:" + full.Port(), "no answer from 127.0.0.1 port " + full.Port() + " within 1 s",
       "firewall"},
      {"tcp://", "'tcp://' is not a network port name", "tcp://HOST:PORT"},
      {"rfc2217://board-server", "is not a network port name", "rfc2217://HOST:PORT"},
      {"rfc2217://board-server:", "is not a network port name", "rfc2217://HOST:PORT"},
      {"tcp://127.0.0.1:65536", "is not a network port name", "PORT is 1 to 65535"},
      {"tcp://127.0.0.1:0", "is not a network port name", "PORT is 1 to 65535"},
      {"tcp://127.0.0.1:4x01", "is not a network port name", "tcp://HOST:PORT"},
      // Found not to exist, or (a resolver that never answers) no answer in time.
      {"tcp://no-such-host.invalid:4001", "no-such-host.invalid", "check the host's name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit of 1000 ms is what the full server's row expects to read as "within 1 s"; change
    // the two together.
    const auto findings = CheckNetworkPort(c.name, 1000);
    if (c.problem.empty()) {
      EXPECT_TRUE(findings.empty()) << (findings.empty() ? "" : findings[0].problem);
      continue;
    }
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_NE(findings[0].problem.find(c.problem), std::string::npos) << findings[0].problem;
    EXPECT_NE(findings[0].fix.find(c.fix), std::string::npos) << findings[0].fix;
  }
}

// The command's verdict and exit code: never "ok" for what flash refuses.
TEST(DoctorCommandTest, SaysOkOnlyForWhatFlashCanUse) {
  const LocalSocket server(LocalSocket::kListening), closed(LocalSocket::kBound);
  testing::TempDir temp;
  const fs::path file = fs::path(temp.Path()) / "qor.bin";
  std::ofstream(file) << "firmware";
  // Exit code 0 means the port can be used and 1 that a check found a problem; says must appear in
  // the plain output in both cases.
  const struct {
    std::string port;
    int exitCode;
    std::string says;
  } cases[] = {
      {"tcp://127.0.0.1:" + server.Port(), 0, "ok, the server accepted a connection"},
      {"tcp://127.0.0.1:" + closed.Port(), 1, "nothing accepts connections"},
      {"tcp://", 1, "is not a network port name"},
      {file.string(), 1, "is a regular file"},
      {"/dev/zero", 1, "not a terminal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    const auto result = velmora::testing::RunCommand(std::string(VELMORA_CLI_PATH) + " doctor '" + c.port + "'");
    EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
    EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
    // --json: the same verdict as one object a script reads.
    const auto json = velmora::testing::RunCommand(
        std::string(VELMORA_CLI_PATH) + " doctor --json '" + c.port + "' | python3 -c 'import json,sys\n"
        "d = json.load(sys.stdin)\n"
        "assert d[\"schema\"] == 1, d\n"
        "said = [f[\"problem\"] for p in d[\"ports\"] for f in p[\"findings\"]] + [d.get(\"error\", \"\")]\n"
        "print(d[\"ok\"], \" \".join(said))'");
    // A prefix test: the Python script prints the verdict first. Output that is not JSON, or has
    // another schema, stops the script before it prints, so neither word is there and the row
    // fails.
    EXPECT_EQ(json.output.rfind(c.exitCode == 0 ? "True" : "False", 0), 0u) << json.output;
    // Only for failures: the script prints problems and the error, so the sentence about an
    // accepted connection has no place in its output.
    if (c.exitCode != 0) EXPECT_NE(json.output.find(c.says), std::string::npos) << json.output;
  }
}

// An empty name ("$PORT" unset in a script) is a usage error, never "ok".
TEST(DoctorCommandTest, AnEmptyPortNameIsAUsageError) {
  // The quotes matter: '' hands the command an argument that is empty, which is not the same as
  // giving none.
  for (const char* arguments : {" doctor ''", " doctor --json ''"}) {
    const auto result = velmora::testing::RunCommand(std::string(VELMORA_CLI_PATH) + arguments);
    // 2 is the code for wrong usage, kept apart from the 1 of a port that was checked and found
    // unusable.
    EXPECT_EQ(result.exitCode, 2) << arguments << "\n" << result.output;
    EXPECT_NE(result.output.find("doctor: the port name is empty"), std::string::npos) << result.output;
  }
}

}  // namespace
}  // namespace velmora
