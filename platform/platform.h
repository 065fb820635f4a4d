#pragma once
// What a platform gives the core: every function below, defined once in each
// platform folder (platform/posix for Linux, platform/win32 for Windows;
// CMake builds one), in the file whose base name the comment gives. The
// core's own headers hold the types; code that needs a platform's answer
// includes this header.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "download/append_file.h"
#include "download/byte_connection.h"
#include "download/port_info.h"
#include "download/runtime.h"
#include "download/serial_port.h"
#include "download/shell_command.h"
#include "image/system_error.h"
#include "platform/fault_points.h"
#include "platform/interrupt_signals.h"
#include "platform/machine_doctor.h"

namespace velmora {

// The most ports the port table lists.
inline constexpr std::size_t kMaxListedPorts = 8;

// serial_port.cpp: the platform's serial port, closed.
std::unique_ptr<SerialPort> MakeSerialPort();
// serial_port.cpp: the platform's fix for a kind of port failure ("add
// yourself to the dialout group"), or empty when it has none.
std::string PortErrorFix(PortErrorKind kind);
// serial_port.cpp: whether a port that neither a path nor the port table
// shows is there all the same: on Windows a COM name (or \\.\NAME) that opens,
// or that another program holds open, as a virtual port that registers
// nowhere does; it is closed again at once, nothing set. Never on Linux,
// where every device is a path.
bool UnlistedPortOpens(const std::string& name);

// port_table.cpp: the extra paths (named by the user), then the serial
// devices present now (USB adapters, ACM devices, UARTs with hardware behind
// them), at most kMaxListedPorts, in a stable order; each path once.
std::vector<std::string> BuildPortTable(const std::vector<std::string>& extraPaths = {});
// port_info.cpp: what is known of each of these ports (description, USB
// identity, stable names).
std::vector<PortInfo> DescribePortPaths(const std::vector<std::string>& paths);

// device_identity.cpp: the device a local port name reaches, the same for
// every name of it (on Linux its device number, through links; on Windows
// the COM name in upper case); the name itself when nothing better is known.
std::string DeviceIdentity(const std::string& name);
// device_identity.cpp: what changes when the device at a name is replaced
// by another, even between two looks; empty when nothing is there (Windows
// tells none, and gives the identity).
std::string DeviceInstance(const std::string& name);
// device_identity.cpp: whether anything (a device, a file, a link to one)
// stands at a path a person named, given in UTF-8.
bool PathExists(const std::string& path);

// tcp_connection.cpp: a stream connection for the network ports.
std::unique_ptr<ByteConnection> MakeTcpConnection();
// tcp_connection.cpp: whether the system's error number from that
// connection's Connect says the server refused it, or gave no answer in time.
bool IsConnectionRefused(int code);
bool IsConnectionTimeout(int code);
// host_lookup.cpp: looks host:service up as a stream address, for as long as
// the resolver takes; false with the resolver's words in why.
bool LookUpHost(const std::string& host, const std::string& service, std::string& why);

// append_file.cpp: opens path (made when missing) for appending records;
// null with the system's reason in error when it cannot be.
std::unique_ptr<AppendFile> OpenAppendFile(const std::string& path, std::string& error);

// shell_command.cpp: runs command through the system's shell with the
// extra environment, until it ends, timeoutMilliseconds pass or stop turns
// true (looked at a few times a second), and returns how it ended.
ShellResult RunShellCommand(const std::string& command, const ShellEnvironment& environment, int timeoutMilliseconds,
                            const std::atomic<bool>& stop);

// replace_file.cpp: writes a whole file so that a failure never leaves it
// half written: the bytes go to a temporary file beside it, which is renamed
// into place only once everything is on disk. A symbolic link keeps pointing
// where it did: the file it names is replaced. A device or FIFO (/dev/stdout,
// NUL) is written into instead, never replaced. Returns false with the
// reason in error ("cannot write PATH: why").
bool ReplaceFileContents(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error);

// stdio_file.cpp: std::fopen for a path given in UTF-8 (on Windows through
// the wide API, so that a name outside the ANSI code page opens).
std::FILE* OpenStdioFile(const std::string& path, const char* mode);
// stdio_file.cpp: opens path to read only when it is a regular file (a
// link to one included), without ever waiting: a FIFO, a device such as
// /dev/zero or a folder in its place gives null, with why ("is a folder",
// "is not a regular file (a FIFO or a device)") or the system's reason.
std::FILE* OpenRegularFileToRead(const std::string& path, std::string& why);
// stdio_file.cpp: what tells the file at path from any other on this
// machine, and stays with it when it is renamed (device and inode); empty
// when nothing is there.
std::string FileIdentity(const std::string& path);

// host_name.cpp: this machine's name (empty when the system does not say).
std::string HostName();

// station_support.cpp: fills buffer with bytes from the system's random
// source, for secrets such as the station page's token; false when it cannot.
bool RandomBytes(void* buffer, std::size_t size);
// station_support.cpp: where a local port is plugged in, as a place a
// person can label: on Linux the USB path of its adapter (1-1.3), on
// Windows the location the system reports; empty when it has none.
std::string PortLocation(const std::string& port);
// station_support.cpp: the options of a listening socket (its handle): one
// program per address and port (never two stations sharing one), and a
// station started again listens at once.
void SetListeningSocketOptions(std::uintptr_t socket);
// station_support.cpp: opens url in the default browser, where the session
// has one (without a shell), and without url on any command line another
// user could read: on Linux through a page in the session's private folder
// that sends the browser on. False when there is none.
bool OpenInBrowser(const std::string& url);
// station_support.cpp: a connected socket of the station's server (its
// handle), without blocking: MakeSocketNonBlocking once, then
// WaitForSocket until it is ready to read (or, forWriting, to write) or
// milliseconds pass (a hang-up or an error counts as ready: the next call
// tells what happened); ReceiveFromSocket and SendToSocket move at most size
// bytes and give how many, 0 when the peer has closed (receiving), -1 on a
// failure, which SocketWouldBlock says was only "not now" (sending never
// raises a signal); ShutSocket ends both directions, CloseSocket frees it.
void MakeSocketNonBlocking(std::uintptr_t socket);
bool WaitForSocket(std::uintptr_t socket, bool forWriting, int milliseconds);
long ReceiveFromSocket(std::uintptr_t socket, char* buffer, std::size_t size);
long SendToSocket(std::uintptr_t socket, const char* data, std::size_t size);
bool SocketWouldBlock();
void ShutSocket(std::uintptr_t socket);
void CloseSocket(std::uintptr_t socket);
// station_support.cpp: lets the program open as many files as the system
// allows it (the soft limit raised to the hard one), where it has such limits.
void RaiseOpenFileLimit();

// console.cpp: the program's arguments in UTF-8, its own name first (on
// Windows from the UTF-16 command line, whatever argv says).
std::vector<std::string> ProgramArguments(int argc, char** argv);
// console.cpp: tells the console, where it needs telling (Windows'), that
// text comes as UTF-8; a pipe or file takes the bytes as they are.
void UseUtf8Console();
// console.cpp: whether stream goes to a terminal or console rather than a
// file or pipe.
bool IsTerminal(std::FILE* stream);
// console.cpp: makes stream pass its bytes on as they are, for output
// that carries its own line ends (CSV's "\r\n"): Windows' C library would
// otherwise write each "\n" as "\r\n". Nothing to do on POSIX systems.
void PassBytesUnchanged(std::FILE* stream);
// console.cpp: the size of the terminal stream is on, in character rows and
// columns; false when it is not a terminal or does not say.
bool TerminalSize(std::FILE* stream, int& rows, int& columns);

// utc_time.cpp: seconds since the epoch as a calendar time in UTC, safe on
// any thread (what gmtime gives, without its shared result).
std::tm UtcTime(std::time_t seconds);

// user_folders.cpp: the path of this user's velmora.toml, whether or not it
// exists (empty when the system names no folder for settings).
std::string UserConfigFile();
// user_folders.cpp: where that file is, as the help says it
// ("$XDG_CONFIG_HOME/velmora/velmora.toml or ...", "%APPDATA%\Velmora\...").
std::string UserConfigFileHint();

// config_file.cpp: reads a configuration file whole into text, as far as it
// can be trusted: a regular file (never a FIFO or a device; opened without
// blocking) of at most kMaxConfigBytes, by its UTF-8 path (on Windows
// through the wide API, so that a folder named outside the ANSI code page
// is found). On POSIX systems, as ssh does for its own files, it must belong
// to this user or root and nobody but its owner may be able to change it (a
// setting can run a program); Windows keeps no such owner and mode bits, so
// ConfigOwnerChecked() says false there. False with the reason in why.
constexpr std::size_t kMaxConfigBytes = 1024 * 1024;
bool ReadConfigFile(const std::string& path, std::string& text, std::string& why);
bool ConfigOwnerChecked();

// interrupt_signals.cpp: InterruptSignals, the stops that come from outside
// (Ctrl-C, SIGTERM, a closed terminal or console; declared in
// platform/interrupt_signals.h).

// machine_doctor.cpp: MachineDoctor, the doctor's checks of this machine,
// and DoctorChecksText (declared in platform/machine_doctor.h; built into
// velmora_doctor, not the core, as the Windows checks are).

// system_error_text.cpp: SystemErrorText, the system's words for an error
// number (declared in image/system_error.h: the loader needs it too).

// runtime.cpp: the clock, sleeps, mutexes, signals and threads of the real
// programs (one file for every platform: platform/standard/runtime.cpp, the
// standard library's). The simulation's platform (platform/sim) binds the
// same interface to a seeded scheduler on a virtual clock instead.
Runtime& SystemRuntime();

// fault_points.cpp: the fault points every platform call that can fail
// asks first (declared in platform/fault_points.h, one file for every
// platform), so that tests and the simulation can make the call fail.

// firmware_file.cpp: FirmwareFile's Open, Close, GetLength, Read and
// IsSameFileAs (the class is declared in image/firmware_file.h).

}  // namespace velmora
