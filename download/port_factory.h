#pragma once
// Which port object a port name calls for: "rfc2217://HOST:PORT" is a serial
// port behind a network server that speaks RFC 2217 (telnet with the
// COM-PORT-OPTION), "tcp://HOST:PORT" one behind a server that passes raw
// bytes; any other name is the platform's serial port.

#include <functional>
#include <memory>
#include <string>

#include "download/serial_port.h"

namespace velmora {

bool IsNetworkPortName(const std::string& name);

// Why a network port name cannot be used (empty when it can): the form
// SCHEME://HOST:PORT with PORT from 1 to 65535.
std::string NetworkPortNameError(const std::string& name);

// Which board a port name reaches, the same for each of its names: a network
// port's host (without case) and port number, whatever the scheme; a local
// port's device (DeviceIdentity).
std::string PortIdentity(const std::string& name);

// note receives one-line remarks, such as a server that ignores modem-line commands.
std::unique_ptr<SerialPort> MakePortFor(const std::string& name,
                                        std::function<void(const std::string&)> note = {});

}  // namespace velmora
