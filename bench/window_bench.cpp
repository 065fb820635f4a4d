// Drives one download through the real window (offscreen platform) and
// measures how long the user-interface thread ever went without handling
// events during it. Prints one JSON line; asserts nothing.
// Usage: velmora-window-bench PORT DIR   (DIR holds qor.bin)

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

#include "res/resource_ids.h"
#include "ui/download_dlg.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velmora-window-bench PORT DIR\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (::chdir(argv[2]) != 0) return 2;
  velmora::ui::DownloadDlgOptions options;
  options.extraPorts = {argv[1]};
  options.portTable = [](const std::vector<std::string>& extra) { return extra; };
  options.messageBox = [](const velmora::Message& m) { std::fprintf(stderr, "message: %s\n", m.text.c_str()); };
  velmora::ui::CDownloadDlg dlg(nullptr, options);
  dlg.OnInitDialog();
  dlg.show();

  // A timer asking for 1 ms ticks: the gap between two ticks is how long the
  // event loop was kept from running.
  std::vector<double> gaps;
  QElapsedTimer clock;
  qint64 last = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    gaps.push_back((now - last) / 1e6);
    last = now;
  });
  auto* button = static_cast<QPushButton*>(dlg.GetDlgItem(velmora::res::IDC_START_STOP));
  QTimer::singleShot(50, [&] {
    clock.start();
    tick.start(1);
    button->click();
  });
  double seconds = 0;
  QTimer done;
  QObject::connect(&done, &QTimer::timeout, [&] {
    if (clock.isValid() && button->text() == "START" && !dlg.Control().IsDownloading()) {
      seconds = clock.nsecsElapsed() / 1e9;
      app.quit();
    }
  });
  done.start(2);
  app.exec();
  std::sort(gaps.begin(), gaps.end());
  const double worst = gaps.empty() ? 0 : gaps.back();
  const double p99 = gaps.empty() ? 0 : gaps[static_cast<std::size_t>(0.99 * (gaps.size() - 1))];
  std::printf("{\"side\": \"window\", \"seconds\": %.4f, \"ticks\": %zu, \"ui_gap_max_ms\": %.2f, \"ui_gap_p99_ms\": %.2f}\n",
              seconds, gaps.size(), worst, p99);
  return 0;
}
