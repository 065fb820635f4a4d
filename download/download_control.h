#pragma once
// Download control: the logic behind START/STOP and closing the window. It
// opens the firmware file as a presence check, resets the progress bar, opens
// the serial link (which starts the reader thread and the protocol), stops a
// download on request, and is where a completed download ends up, from the
// reader thread.
//
// Threads: OnStartStop, OnClose, StartDownload and StopDownload run on the
// user-interface thread. Each download has its own Transfer and port, and
// one reader thread; the finishing step stops its own download from that
// thread. A reader whose download was stopped or replaced never touches a
// later one, and nothing on the user-interface thread waits for a reader
// without bound (only the 200 x 1 ms wait for a running step).

#include <atomic>
#include <chrono>
#include <optional>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/download_rules.h"
#include "download/download_view.h"
#include "download/protocol.h"
#include "download/runtime.h"
#include "download/serial_port.h"
#include "download/stall_watchdog.h"
#include "image/firmware_file.h"
#include "image/transmit_image.h"

namespace velmora {

inline constexpr char kButtonStart[] = "START";
inline constexpr char kButtonStop[] = "STOP";
inline constexpr char kTitleAfterStop[] = "Download-[qor.bin]";
inline constexpr char kCaptionFirmware[] = "Firmware...";
inline constexpr int kBusyWaitSleeps = 200;

struct DownloadSettings {
  std::string firmwareFile = "qor.bin";
  std::vector<std::string> portNames;
  // The line the download runs on.
  LineSettings line = kDownloadLine;
  // Makes the port object for one download; when empty, the port the name
  // calls for (the platform's serial port, or a network port).
  std::function<std::unique_ptr<SerialPort>()> makePort;
  // Where a port's one-line remarks go (a network server that ignores a command).
  std::function<void(const std::string&)> portNote;
  // One of the 200 sleeps of the stop's wait for a running step; 1 ms of the
  // runtime when empty.
  std::function<void()> sleepOneMillisecond;
  // The threads, locks and sleeps of the control; the system's when null.
  Runtime* runtime = nullptr;
  // Where the loader's debug lines go when START has to load the image.
  std::FILE* debug = nullptr;
  // START's presence check of the firmware file: the window holds it without
  // sharing until the download stops; a command-line run shares it and lets
  // go at once, so that several boards can be flashed from one file.
  FileLock firmwareLock = FileLock::kExclusive;
  bool holdFirmwareFile = true;
  // No packet acknowledged for longer than this ends the download with
  // no-progress, as the session's stall rule says (0: never). The caller
  // asks CheckStall with the time.
  double stallTimeoutMs = 0;
};

class DownloadControl {
 public:
  DownloadControl(DownloadView& view, TransmitImage& image, ImageHeader& header, FirmwareFile& file,
                  DownloadSettings settings);
  ~DownloadControl();
  DownloadControl(const DownloadControl&) = delete;
  DownloadControl& operator=(const DownloadControl&) = delete;

  // The window's start-up load built a valid image (header and image filled).
  void SetImageLoaded(bool loaded) { m_bImageLoaded = loaded; }
  void SetPortNames(std::vector<std::string> names);

  // START or STOP, as the button reads.
  void OnStartStop();
  // OK, Cancel or closing the window: a running download stops first.
  void OnClose();

  // Stops a running download for a reason from outside (the production
  // line's time-out), as STOP stops it.
  void Stop(DownloadOutcome why);

  // Stops any download and waits for every reader thread to end. After this
  // no reader thread touches the view; call it before the view goes away.
  void Shutdown();

  bool IsDownloading() const { return m_bDownloading != 0; }
  // Why the last port open failed or the port was lost (empty when it did not).
  PortError LastPortError() const;
  // Whether the running download has stalled by nowMs (milliseconds on the
  // caller's steady clock), with what its device did meanwhile.
  std::optional<StallReport> CheckStall(double nowMs);

 private:
  struct Session;

  // START, step by step.
  void StartDownload();
  void BeginTransfer();
  void ShowDownloading(int on);
  void PreparePort();
  int OpenPort();
  int SetupLine();
  void StopDownload(DownloadOutcome why = DownloadOutcome::kStopped);
  void EndSession(Session& session);
  void ShowStopped(std::optional<DownloadOutcome> ended);

  std::unique_ptr<SerialPort> MakePort() const;
  std::shared_ptr<Session> CurrentSession() const;
  std::shared_ptr<Session> TakeSession();
  void ClosePort(Session& session);
  // onUiThread: the wait lets every call waiting for that thread go on.
  void WaitForRunningStep(const Session* session, bool onUiThread = false);
  void StopDownloadOnReader(Session& session);
  void FinishStopOnUiThread(std::uint64_t generation);
  void RunReader(const std::shared_ptr<Session>& session);
  void ReapFinishedReaders();
  bool LoadImageAtStart();
  void SetLastPortError(PortError error);
  std::optional<DownloadOutcome> TakePendingEnd();

  DownloadView& m_view;
  TransmitImage& m_image;
  ImageHeader& m_header;
  FirmwareFile& m_file;
  DownloadSettings m_settings;
  std::atomic<int> m_bDownloading{0};
  std::atomic<int> m_bFileOpen{0};
  std::atomic<int> m_nPortIndex{0};
  std::atomic<bool> m_bImageLoaded{false};
  bool m_bPortPrepared = false;  // the last PreparePort opened the port

  Runtime& m_runtime;
  // Serialises the user-interface side of starting and stopping, also where a
  // view runs the reader's share of a stop on the reader thread itself.
  RecursiveMutex m_controlMutex;
  const std::unique_ptr<Runtime::Mutex> m_sessionMutex;  // guards m_session and m_lastPortError
  std::shared_ptr<Session> m_session;
  PortError m_lastPortError;
  // How a download its reader ended has ended, until the user-interface
  // thread shows it (from the reader, or a STOP or START that came first).
  std::optional<DownloadOutcome> m_pendingEnd;
  std::atomic<std::uint64_t> m_nGeneration{0};  // one more at every START

  struct Reader {
    std::unique_ptr<Runtime::Thread> thread;
    std::shared_ptr<Session> session;
  };
  std::vector<Reader> m_readers;  // user-interface thread only
};

}  // namespace velmora
