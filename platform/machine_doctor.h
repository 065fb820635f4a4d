#pragma once
// The doctor's look at this machine, in the same words on every platform:
// each platform folder's machine_doctor.cpp reads the machine once (its
// doctor.h says what it reads) and answers with that platform's checks. Its
// findings name the problem and the platform's fix; nothing is changed.

#include <memory>
#include <vector>

#include "download/finding.h"
#include "download/port_info.h"

namespace velmora {

class MachineDoctor {
 public:
  // Reads this machine as it is now.
  MachineDoctor();
  ~MachineDoctor();
  MachineDoctor(const MachineDoctor&) = delete;
  MachineDoctor& operator=(const MachineDoctor&) = delete;

  // The problems of one local port.
  std::vector<Finding> CheckPort(const PortInfo& port) const;
  // Problems that belong to no port (a USB serial chip without one).
  std::vector<Finding> CheckMachine() const;
  // Why no serial port shows up at all.
  Finding ExplainNoPorts() const;
  // How long a network port's server may take to accept a connection.
  int ConnectMilliseconds() const;

 private:
  struct Look;  // the platform's reading of the machine
  std::unique_ptr<Look> look_;
};

// What the doctor checks here, for its usage text: a paragraph that ends
// with a line break.
const char* DoctorChecksText();

}  // namespace velmora
