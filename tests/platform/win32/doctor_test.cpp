// The Windows doctor on described machines: device records with their
// problem codes and registry values, and what opening each port answers.

#include "platform/win32/doctor.h"

#include <gtest/gtest.h>

#include <map>

namespace velmora {
namespace {

// The port half of an FTDI adapter. Its parentId is the instanceId that FtdiUsbDevice returns, so
// the two records describe one adapter and must be changed together. A latency of 1 raises no
// finding and 16 does, so tests about other problems pass 1.
SerialDevice FtdiPort(const std::string& com, int latency) {
  SerialDevice port;
  port.instanceId = "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000";
  port.parentId = "USB\\VID_0403&PID_6001\\A50285BI";
  port.className = "Ports";
  port.friendlyName = "USB Serial Port (" + com + ")";
  port.manufacturer = "FTDI";
  port.service = "FTSER2K";
  port.portName = com;
  port.latencyTimer = latency;
  return port;
}

// The USB half of the same adapter. It has no portName: next to a working FtdiPort it is no
// problem, but alone it is an adapter that makes no COM port.
SerialDevice FtdiUsbDevice() {
  SerialDevice usb;
  usb.instanceId = "USB\\VID_0403&PID_6001\\A50285BI";
  usb.className = "USB";
  usb.deviceDescription = "USB Serial Converter";
  usb.service = "FTDIBUS";
  return usb;
}

// A CH340 whose driver Windows could not find: a device of no class, code 28.
SerialDevice Ch340WithoutDriver() {
  SerialDevice chip;
  chip.instanceId = "USB\\VID_1A86&PID_7523\\5&2A7E0B4F&0&2";
  chip.deviceDescription = "USB2.0-Serial";
  chip.hardwareIds = {"USB\\VID_1A86&PID_7523&REV_0264"};
  chip.problemCode = 28;
  return chip;
}

// A described machine whose ports are opened by a fake. tryOpen captures this, so a copy would
// still record into the original and read its answers; build each Machine in place and do not copy
// it.
struct Machine {
  DoctorSystem system;
  std::map<std::string, OpenAnswer> answers;  // what opening each port answers; opened when absent
  std::vector<std::string> opened;

  Machine() {
    system.tryOpen = [this](const std::string& com) {
      // Recorded before the answer is looked up, so refused and failed attempts count too, and a
      // port tried twice appears twice.
      opened.push_back(com);
      const auto it = answers.find(com);
      return it == answers.end() ? OpenAnswer::kOpened : it->second;
    };
  }
  // Reads the snapshot and the answers as they are at the call, so a test fills both in first.
  std::vector<Finding> Check(const std::string& com) {
    return CheckPort(DescribeComPort(com, system.snapshot), system);
  }
};

// One line for each finding, with problem and fix joined, so expected words may stand in either
// part. No findings give an empty string.
std::string Problems(const std::vector<Finding>& findings) {
  std::string all;
  for (const Finding& finding : findings) all += finding.problem + " | " + finding.fix + "\n";
  return all;
}

TEST(Win32Doctor, AWorkingPortIsFine) {
  Machine machine;
  machine.system.snapshot.devices = {FtdiUsbDevice(), FtdiPort("COM7", 1)};
  machine.system.snapshot.serialComm = {"COM7"};
  const std::vector<Finding> port = machine.Check("COM7"), rest = CheckMachine(machine.system);
  EXPECT_TRUE(port.empty()) << Problems(port);
  EXPECT_TRUE(rest.empty()) << Problems(rest);
  // This must come before the COM12 checks, which go through the same fake and would add to the
  // list. It covers both calls above: CheckPort opens COM7 once and CheckMachine opens nothing.
  EXPECT_EQ(machine.opened, (std::vector<std::string>{"COM7"})) << "opened once, to see whether it is held";
  // A port that neither SetupAPI nor SERIALCOMM lists but that opens (wine
  // maps its COM ports so) is a port all the same.
  EXPECT_TRUE(machine.Check("COM12").empty()) << Problems(machine.Check("COM12"));
  // The fake opens any name it has no answer for, so the finding here cannot come from a failed
  // open.
  EXPECT_FALSE(CheckPort(DescribeComPort("/dev/ttyUSB0", machine.system.snapshot), machine.system).empty());
}

TEST(Win32Doctor, EachPortProblemIsFoundWithItsFix) {
  struct Case {
    const char* what;
    std::vector<SerialDevice> devices;
    std::vector<std::string> serialComm;
    OpenAnswer answer;
    std::vector<std::string> expected;  // words each finding must hold, in order
  };
  // Only the instance and the friendly name change. The copy keeps portName COM7, which makes two
  // devices claim one number, and latency 1, which keeps the latency finding out.
  SerialDevice other = FtdiPort("COM7", 1);
  other.instanceId = "USB\\VID_2E8A&PID_000A&MI_00\\6&2B1C3D7&0&0000";
  other.friendlyName = "USB Serial Device (COM7)";
  SerialDevice failing = FtdiPort("COM7", 1);
  failing.problemCode = 10;
  const Case cases[] = {
      {"latency 16", {FtdiPort("COM7", 16)}, {"COM7"}, OpenAnswer::kOpened,
       {"up to 16 ms", "Latency Timer (msec): 1"}},
      {"held by another program", {FtdiPort("COM7", 1)}, {"COM7"}, OpenAnswer::kAccessDenied,
       {"held by another program (opening it was refused: access denied); Windows does not tell which"}},
      {"two devices on one number", {FtdiPort("COM7", 1), other}, {"COM7"}, OpenAnswer::kOpened,
       {"two devices claim COM7", "COM Port Number"}},
      {"the map names it twice", {FtdiPort("COM7", 1)}, {"COM7", "COM7"}, OpenAnswer::kOpened,
       {"SERIALCOMM names it twice"}},
      {"its device fails", {failing}, {}, OpenAnswer::kOpened, {"problem code 10: the device cannot start"}},
      {"a port no longer there", {}, {}, OpenAnswer::kNotFound, {"COM7 does not exist"}},
      {"a port no list knows, held", {}, {}, OpenAnswer::kAccessDenied, {"held by another program"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine machine;
    machine.system.snapshot.devices = c.devices;
    machine.system.snapshot.serialComm = c.serialComm;
    machine.answers["COM7"] = c.answer;
    const std::vector<Finding> findings = machine.Check("COM7");
    // Exactly one finding: a problem must not bring a second one along. It is an ASSERT because
    // findings[0] is read below.
    ASSERT_EQ(findings.size(), 1u) << Problems(findings);
    const std::string text = Problems(findings);
    for (const std::string& words : c.expected) EXPECT_NE(text.find(words), std::string::npos) << words << "\n" << text;
    EXPECT_FALSE(findings[0].fix.empty());
  }
}

// The path must hold the instanceId of the port record (FTDIBUS\...\0000), not that of its USB
// parent, between Enum and Device Parameters.
TEST(Win32Doctor, TheLatencyFixNamesTheRegistryValueOfThatAdapter) {
  Machine machine;
  machine.system.snapshot.devices = {FtdiPort("COM7", 16)};
  const std::vector<Finding> findings = machine.Check("COM7");
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_NE(findings[0].fix.find("HKLM\\SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000"
                                 "\\Device Parameters"),
            std::string::npos)
      << findings[0].fix;
}

TEST(Win32Doctor, AUsbSerialChipWithoutAComPortNamesItsProblemAndDriver) {
  struct Case {
    const char* what;
    std::vector<SerialDevice> devices;
    std::vector<std::string> expected;
  };
  // With no hardwareIds set, the expected 10c4:ea60 can only come from the instanceId, put into
  // lower case.
  SerialDevice cp210x;
  cp210x.instanceId = "USB\\VID_10C4&PID_EA60\\0001";
  cp210x.deviceDescription = "CP2102 USB to UART Bridge Controller";
  cp210x.problemCode = 28;
  SerialDevice failedFtdiPort = FtdiPort("COM7", 1);
  failedFtdiPort.problemCode = 39;
  // FtdiPort always fills in a name; without one the record stands for a port that never got its
  // number. With its USB parent it must still give one finding, not two.
  failedFtdiPort.portName.clear();
  const Case cases[] = {
      {"CH340, no driver", {Ch340WithoutDriver()},
       {"1a86:7523", "problem code 28: the drivers for this device are not installed", "CH341SER"}},
      {"CP210x, no driver", {cp210x}, {"10c4:ea60", "problem code 28", "CP210x VCP driver"}},
      {"FTDI with its port turned off", {FtdiUsbDevice()}, {"0403:6001", "makes no COM port", "Load VCP"}},
      {"FTDI whose port driver is broken", {FtdiUsbDevice(), failedFtdiPort},
       {"0403:6001", "problem code 39", "FTDI's VCP driver"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine machine;
    machine.system.snapshot.devices = c.devices;
    const std::vector<Finding> findings = CheckMachine(machine.system);
    ASSERT_EQ(findings.size(), 1u) << Problems(findings);
    const std::string text = Problems(findings);
    for (const std::string& words : c.expected) EXPECT_NE(text.find(words), std::string::npos) << words << "\n" << text;
  }
  EXPECT_TRUE(ComPortsOf(Machine().system.snapshot).empty());
}

TEST(Win32Doctor, NoPortsSaysWhereToLook) {
  Machine machine;
  const Finding finding = ExplainNoPorts(machine.system);
  // The problem is compared whole, the fix only by words, so rewording the problem breaks this
  // test.
  EXPECT_EQ(finding.problem, "no serial port is present");
  EXPECT_NE(finding.fix.find("Other devices"), std::string::npos);
  EXPECT_NE(finding.fix.find("charge-only cable"), std::string::npos);
  EXPECT_TRUE(machine.opened.empty()) << "nothing was opened";
}

// The product id counts as well as the vendor: 1a86:55d4 gives CH343SER, while the CH340 above,
// 1a86:7523, expects CH341SER. An empty answer means there is no vendor driver to name.
TEST(Win32Doctor, DriversAreKnownByVidAndPid) {
  EXPECT_NE(DriverForChip("0403", "6015").find("FTDI"), std::string::npos);
  EXPECT_NE(DriverForChip("1a86", "55d4").find("CH343SER"), std::string::npos);
  EXPECT_NE(DriverForChip("067b", "2303").find("PL2303"), std::string::npos);
  EXPECT_EQ(DriverForChip("2e8a", "000a"), "") << "a CDC ACM board needs Windows' own driver";
}

}  // namespace
}  // namespace velmora
