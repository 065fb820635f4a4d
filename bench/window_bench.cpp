// The real window (offscreen platform) under load, measuring how long the
// user-interface thread ever went without handling events. Prints one JSON
// line; asserts nothing.
// Usage: velmora-window-bench PORT DIR                 one download
//        velmora-window-bench --storm CLICKS PORT DIR  START/STOP every millisecond
// (DIR holds qor.bin; for the storm, PORT is a device that serves on.)

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "res/resource_ids.h"
#include "ui/qt/download_dlg.h"

namespace {

// A timer asking for 1 ms ticks: the gap between two ticks is how long the
// event loop was kept from running.
class StallMeter {
 public:
  StallMeter() {
    tick_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      gaps_.push_back((now - last_) / 1e6);
      last_ = now;
    });
  }
  void Start() {
    clock_.start();
    tick_.start(1);
  }
  double Seconds() const { return clock_.nsecsElapsed() / 1e9; }
  bool Started() const { return clock_.isValid(); }
  void Print(const char* side, double seconds, const char* extra) {
    std::sort(gaps_.begin(), gaps_.end());
    const double worst = gaps_.empty() ? 0 : gaps_.back();
    const double p99 = gaps_.empty() ? 0 : gaps_[static_cast<std::size_t>(0.99 * (gaps_.size() - 1))];
    std::printf("{\"side\": \"%s\", \"seconds\": %.4f, \"ticks\": %zu, \"ui_gap_max_ms\": %.2f, "
                "\"ui_gap_p99_ms\": %.2f%s}\n", side, seconds, gaps_.size(), worst, p99, extra);
  }

 private:
  QElapsedTimer clock_;
  qint64 last_ = 0;
  QTimer tick_;
  std::vector<double> gaps_;
};

int ThreadCount() { return static_cast<int>(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

}  // namespace

int main(int argc, char** argv) {
  const bool storm = argc == 5 && std::strcmp(argv[1], "--storm") == 0;
  if (argc != 3 && !storm) {
    std::fprintf(stderr, "usage: velmora-window-bench [--storm CLICKS] PORT DIR\n");
    return 2;
  }
  const int clicks = storm ? std::atoi(argv[2]) : 1;
  const char* port = argv[argc - 2];
  const char* dir = argv[argc - 1];
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (::chdir(dir) != 0) return 2;
  velmora::ui::DownloadDlgOptions options;
  options.extraPorts = {port};
  options.portTable = [](const std::vector<std::string>& extra) { return extra; };
  options.messageBox = [](const velmora::Message& m) { std::fprintf(stderr, "message: %s\n", m.text.c_str()); };
  velmora::ui::CDownloadDlg dlg(nullptr, options);
  dlg.OnInitDialog();
  dlg.show();

  StallMeter meter;
  auto* button = static_cast<QPushButton*>(dlg.GetDlgItem(velmora::res::IDC_START_STOP));
  int clicked = 0, threadsMax = ThreadCount();
  double clickWorstMs = 0;
  QTimer clicker;
  clicker.setTimerType(Qt::PreciseTimer);
  QObject::connect(&clicker, &QTimer::timeout, [&] {
    QElapsedTimer took;
    took.start();
    button->click();
    clickWorstMs = std::max(clickWorstMs, took.nsecsElapsed() / 1e6);
    threadsMax = std::max(threadsMax, ThreadCount());
    if (++clicked == clicks) clicker.stop();
  });
  QTimer::singleShot(50, [&] {
    meter.Start();
    clicker.start(1);
  });
  double seconds = 0;
  QTimer done;
  QObject::connect(&done, &QTimer::timeout, [&] {
    if (clicked == clicks && meter.Started() && button->text() == "START" && !dlg.Control().IsDownloading()) {
      seconds = meter.Seconds();
      app.quit();
    }
  });
  done.start(2);
  app.exec();
  char extra[160] = "";
  if (storm) {
    std::snprintf(extra, sizeof extra, ", \"clicks\": %d, \"click_max_ms\": %.2f, \"threads_max\": %d", clicks,
                  clickWorstMs, threadsMax);
  }
  meter.Print(storm ? "window-storm" : "window", seconds, extra);
  return 0;
}
