// The doctor on Linux: the process's view of this machine (platform/posix/
// doctor.h) and the checks that read it.

#include "platform/machine_doctor.h"

#include "platform/posix/doctor.h"

namespace velmora {

// Filled once, when the MachineDoctor is constructed, and passed to every check below, so they
// share one set of roots, user and groups.
struct MachineDoctor::Look {
  DoctorSystem system = ThisSystem();
};

MachineDoctor::MachineDoctor() : look_(std::make_unique<Look>()) {}
// Defined here because unique_ptr needs the complete Look to delete it.
MachineDoctor::~MachineDoctor() = default;

std::vector<Finding> MachineDoctor::CheckPort(const PortInfo& port) const {
  // The namespace must be spelled out: inside the member, the plain name would find the member
  // itself, not the free function.
  return velmora::CheckPort(port, look_->system);
}
std::vector<Finding> MachineDoctor::CheckMachine() const { return velmora::CheckMachine(look_->system); }
Finding MachineDoctor::ExplainNoPorts() const { return velmora::ExplainNoPorts(look_->system); }
// The same field the checks receive, so a caller can use the limit they are given.
int MachineDoctor::ConnectMilliseconds() const { return look_->system.connectMilliseconds; }

const char* DoctorChecksText() {
  // Users read this as the list of checks, so it has to change along with them.
  return "Checks PORT (any --port form; without it, every port present) for what stops a\n"
         "download and prints the fix for each problem: a user who may not open the device\n"
         "(the dialout group, or a group not yet in this login), another process holding\n"
         "it, ModemManager probing it, brltty claiming the USB serial chip, an adapter\n"
         "latency that slows the protocol; with no port at all, the likely reasons. A path\n"
         "that is no serial device (a file, a folder, a FIFO, /dev/zero, /dev/tty) is said\n"
         "to be what it is, without opening it. For rfc2217://HOST:PORT and tcp://HOST:PORT\n"
         "it checks the name's form, finds the host and connects (a few seconds at most),\n"
         "and says whether the server accepted the connection.\n";
}

}  // namespace velmora
