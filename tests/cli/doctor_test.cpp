// velmora-cli doctor's checks against a fake system: a pseudo-terminal stands
// for the adapter, and the group file, /proc, the udev database and rules and
// sysfs are trees the test writes.

#include "tools/cli/doctor.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace velmora::cli {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// What a board's situation can be; each flag adds one problem.
struct Situation {
  bool notInGroup = false;      // the user is not in the device's group at all
  bool groupNotInLogin = false;  // in the group file, not in this login
  bool heldByMinicom = false;
  bool modemManager = false;     // running, and the device not marked for it to ignore
  bool brltty = false;           // its rules claim the chip
  int latencyTimer = 1;
};

class DoctorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char path[256];
    ASSERT_EQ(::openpty(&master_, &slave_, path, nullptr, nullptr), 0);
    pty_ = path;
    ASSERT_EQ(::chmod(path, 0660), 0);
    struct stat info {};
    ASSERT_EQ(::stat(path, &info), 0);
    gid_ = info.st_gid;
    rdev_ = info.st_rdev;
    fs::create_directories(root_ / "dev");
    fs::create_symlink(pty_, root_ / "dev/ttyUSB0");
  }
  void TearDown() override {
    ::close(master_);
    ::close(slave_);
  }

  // A system in this situation, under its own folder.
  DoctorSystem Make(const Situation& s, const std::string& name) {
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
    if (!s.notInGroup && !s.groupNotInLogin) system.groups = {gid_};
    Write(system.groupFile, "dialout:x:" + std::to_string(gid_) + ":" + (s.notInGroup ? "bob" : "bob,alice") +
                                "\n");
    fs::create_directories(base / "proc");
    if (s.heldByMinicom) {
      Write(base / "proc/812/comm", "minicom\n");
      fs::create_directories(base / "proc/812/fd");
      fs::create_symlink(pty_, base / "proc/812/fd/3");
    }
    if (s.modemManager) Write(base / "proc/600/comm", "ModemManager\n");
    const std::string record = "c" + std::to_string(major(rdev_)) + ":" + std::to_string(minor(rdev_));
    Write(base / "udev-data" / record, s.modemManager ? "E:ID_VENDOR_ID=1a86\n" : "E:ID_MM_DEVICE_IGNORE=1\n");
    Write(base / "rules.d/85-brltty-usb.rules",
          s.brltty ? "ENV{PRODUCT}==\"1a86/7523/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"bm\"\n" : "# no chips\n");
    Write(base / "sys/bus/usb-serial/devices/ttyUSB0/latency_timer", std::to_string(s.latencyTimer) + "\n");
    return system;
  }

  PortInfo Port() const {
    PortInfo port;
    port.path = "/dev/ttyUSB0";
    port.name = "ttyUSB0";
    port.vid = "1a86";
    port.pid = "7523";
    return port;
  }

  testing::TempDir temp_;
  const fs::path root_ = temp_.Path();
  int master_ = -1, slave_ = -1;
  std::string pty_;
  gid_t gid_ = 0;
  dev_t rdev_ = 0;
};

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
    if (c.problem[0] == '\0') {
      EXPECT_TRUE(findings.empty()) << (findings.empty() ? "" : findings[0].problem);
      continue;
    }
    ASSERT_EQ(findings.size(), 1u) << (findings.empty() ? "none" : findings[0].problem);
    EXPECT_NE(findings[0].problem.find(c.problem), std::string::npos) << findings[0].problem;
    EXPECT_NE(findings[0].fix.find(c.fix), std::string::npos) << findings[0].fix;
  }
}

TEST_F(DoctorTest, NoPortsAtAllGivesTheLikelyReasons) {
  DoctorSystem system = Make({}, "none");
  system.kernelLog = [] {
    return "[  1.0] usb 1-1: new full-speed USB device\n"
           "[  2.0] usb 1-1: ch341-uart converter now attached to ttyUSB0\n"
           "[  3.0] usb 1-1: usbfs: interface 0 claimed by ch341 while 'brltty' sets config #1\n";
  };
  const Finding withLog = ExplainNoPorts(system);
  EXPECT_NE(withLog.fix.find("charge-only cable"), std::string::npos);
  EXPECT_NE(withLog.fix.find("attached to ttyUSB0"), std::string::npos) << withLog.fix;
  EXPECT_NE(withLog.fix.find("'brltty' sets config"), std::string::npos) << withLog.fix;
  system.kernelLog = [] { return std::string(); };
  EXPECT_NE(ExplainNoPorts(system).fix.find("sudo dmesg"), std::string::npos);
}

}  // namespace
}  // namespace velmora::cli
