// The doctor on Windows: SetupAPI's and the registry's view of this machine
// (platform/win32/doctor.h) and the checks that read it.

#include "platform/machine_doctor.h"

#include "platform/win32/doctor.h"

namespace velmora {

// Taken once, when the MachineDoctor is made, so its checks all read the same device records; a
// device plugged in later shows up only in a new MachineDoctor. Opening a port through tryOpen
// still asks the system at that moment.
struct MachineDoctor::Look {
  DoctorSystem system = ThisSystem();
};

MachineDoctor::MachineDoctor() : look_(std::make_unique<Look>()) {}
// Defaulted here, after Look is defined, because a unique_ptr can delete only a complete type.
MachineDoctor::~MachineDoctor() = default;

std::vector<Finding> MachineDoctor::CheckPort(const PortInfo& port) const {
  // The velmora:: prefix is needed: inside the class the bare name finds the member, which hides
  // the free function.
  return velmora::CheckPort(port, look_->system);
}
std::vector<Finding> MachineDoctor::CheckMachine() const { return velmora::CheckMachine(look_->system); }
Finding MachineDoctor::ExplainNoPorts() const { return velmora::ExplainNoPorts(look_->system); }
// ThisSystem leaves this at its default, 3000.
int MachineDoctor::ConnectMilliseconds() const { return look_->system.connectMilliseconds; }

const char* DoctorChecksText() {
  return "Checks PORT (any --port form; without it, every COM port present) for what stops\n"
         "a download and prints the fix for each problem: a device that does not work (its\n"
         "problem code), two devices claiming one COM number, an FTDI latency timer that\n"
         "slows the protocol, another program holding the port (the port is opened for a\n"
         "moment to learn this); without a port named, also a USB serial chip that has no\n"
         "COM port (its driver missing or failed: which driver it needs), and with no port\n"
         "at all, the likely reasons. Nothing is changed. For rfc2217://HOST:PORT and\n"
         "tcp://HOST:PORT it finds the host and connects (a few seconds at most), and\n"
         "says whether the server accepted the connection.\n";
}

}  // namespace velmora
