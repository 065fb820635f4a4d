#pragma once
// Fault points: every platform call that can fail (an open, a read, a write,
// an fsync, a rename, a socket, a connection, a thread's start, the calendar
// clock) asks its point first whether to fail on purpose, so that the
// simulation and the tests can make any of them fail when they choose. A
// point that fires sets errno to what the real call gives when it fails and
// the call site takes its usual failure path, so the code above reacts
// exactly as to the real failure.
//
// Nothing is armed in a normal run: then asking costs one relaxed atomic
// load. While something watches (an armed point, a FaultWatch), every pass is
// counted, so a report says which points a run reached and which fired.

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <string>

namespace velmora {

enum class FaultPoint : int {
  kSerialOpen,
  kSerialSettings,
  kSerialRead,
  kSerialWrite,
  kFirmwareOpen,
  kFirmwareRead,
  kRecordOpen,
  kRecordWrite,
  kRecordFsync,
  kReplaceWrite,
  kReplaceFsync,
  kReplaceRename,
  kConfigOpen,
  kConfigRead,
  kSocket,
  kConnect,
  kReceive,
  kSend,
  kThreadStart,
  kCalendarClock,
};

struct FaultPointInfo {
  FaultPoint point;
  const char* name;  // as tests, reports and the test variable spell it
  int error;         // the errno the real call sets when it fails this way
  const char* call;  // the call it stands for
};

// Every fault point, once, in the order of FaultPoint: the one list a report,
// a seed's draw and the tests that walk them all go by.
inline constexpr FaultPointInfo kFaultPoints[] = {
    {FaultPoint::kSerialOpen, "serial.open", EIO, "open() of a serial device"},
    {FaultPoint::kSerialSettings, "serial.settings", EIO, "tcsetattr() of the line settings"},
    {FaultPoint::kSerialRead, "serial.read", EIO, "read() from a serial device"},
    {FaultPoint::kSerialWrite, "serial.write", EIO, "write() to a serial device"},
    {FaultPoint::kFirmwareOpen, "firmware.open", EMFILE, "open() of the firmware file"},
    {FaultPoint::kFirmwareRead, "firmware.read", EIO, "read() of the firmware file"},
    {FaultPoint::kRecordOpen, "record.open", EROFS, "open() of the record for appending"},
    {FaultPoint::kRecordWrite, "record.write", ENOSPC, "write() of a record line"},
    {FaultPoint::kRecordFsync, "record.fsync", EIO, "fsync() of the record"},
    {FaultPoint::kReplaceWrite, "replace.write", ENOSPC, "write() of a file's new contents"},
    {FaultPoint::kReplaceFsync, "replace.fsync", EIO, "fsync() of a file's new contents"},
    {FaultPoint::kReplaceRename, "replace.rename", EIO, "rename() of the new contents into place"},
    {FaultPoint::kConfigOpen, "config.open", EACCES, "open() of a settings file"},
    {FaultPoint::kConfigRead, "config.read", EIO, "read() of a settings file"},
    {FaultPoint::kSocket, "net.socket", EMFILE, "socket() for a network port"},
    {FaultPoint::kConnect, "net.connect", ECONNREFUSED, "connect() to a network port"},
    {FaultPoint::kReceive, "net.receive", ECONNRESET, "recv() from a network port"},
    {FaultPoint::kSend, "net.send", EPIPE, "send() to a network port"},
    {FaultPoint::kThreadStart, "thread.start", EAGAIN, "the start of a thread"},
    {FaultPoint::kCalendarClock, "clock.calendar", EOVERFLOW, "gmtime_r() of the record's time"},
};
inline constexpr std::size_t kFaultPointCount = sizeof kFaultPoints / sizeof kFaultPoints[0];

const FaultPointInfo& FaultPointOf(FaultPoint point);
// The point of that name; false when none has it.
bool FaultPointNamed(const std::string& name, FaultPoint& point);

namespace fault_detail {
extern std::atomic<int> g_watchers;
bool Pass(FaultPoint point);
}  // namespace fault_detail

// Asked by a platform call just before the call itself: true when the point
// fires, with errno set to the point's error; the caller then fails as the
// real call would have.
inline bool InjectFault(FaultPoint point) {
  return fault_detail::g_watchers.load(std::memory_order_relaxed) != 0 && fault_detail::Pass(point);
}

// How often each point was passed and how often it fired since counting
// began (the first watcher, or ResetFaultCounts).
struct FaultReport {
  long reached[kFaultPointCount] = {};
  long fired[kFaultPointCount] = {};
  std::size_t ReachedPoints() const;
  // One line a point: "serial.write reached 12 fired 1".
  std::string Text() const;
};
FaultReport CurrentFaultReport();
void ResetFaultCounts();

// Counts every pass while it lives, without arming anything.
class FaultWatch {
 public:
  FaultWatch();
  ~FaultWatch();
  FaultWatch(const FaultWatch&) = delete;
  FaultWatch& operator=(const FaultWatch&) = delete;
};

// Arms point for its nth pass from now (1: the next) and the times-1 passes
// after it (times < 0: every pass from the nth on), until it goes out of
// scope. One arming a point at a time.
class ArmedFault {
 public:
  explicit ArmedFault(FaultPoint point, long nth = 1, long times = 1);
  ~ArmedFault();
  ArmedFault(const ArmedFault&) = delete;
  ArmedFault& operator=(const ArmedFault&) = delete;
  long Fired() const;

 private:
  FaultPoint point_;
  long firedBefore_;
};

// While it lives, the calls of this thread pass no point: for what a test's
// or simulation's own harness does with the same calls.
class FaultExemption {
 public:
  FaultExemption();
  ~FaultExemption();
  FaultExemption(const FaultExemption&) = delete;
  FaultExemption& operator=(const FaultExemption&) = delete;
};

// For the command-line tool's tests, read from the environment once as the
// program starts: VELMORA_FAULT_INJECTION_FOR_TESTS="serial.write@3,record.fsync@1+"
// arms each named point for its nth pass (with "+", every pass from there),
// and VELMORA_FAULT_REPORT_FOR_TESTS=FILE writes the report there as the
// program exits. Nothing else arms a point in a shipped program. False, with
// why, when the first variable names no point or no pass.
bool ArmFaultsFromEnvironment(std::string& why);

}  // namespace velmora
