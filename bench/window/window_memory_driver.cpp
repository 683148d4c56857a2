// Runs the desktop program as a user would for a long while: the real application object and
// main window, the start addresses typed into the address box and the start button clicked, one
// after another. Every few seconds it prints one line of what the window holds (the lines of
// both panels, in the widgets and in the core); after the given time it closes the window.
//
//   window_memory_driver SECONDS ADDRESS...
//
// Run it in a working folder with an SQL_Config.ini (see bench/window-memory, which also
// samples the process's memory from outside).
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/app.h"
#include "ui/main_window.h"

namespace {

// VmRSS and VmHWM of this process in KiB, as /proc reports them.
std::pair<long, long> Memory() {
  long rss = 0, peak = 0;
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      std::sscanf(line, "VmRSS: %ld kB", &rss);
      std::sscanf(line, "VmHWM: %ld kB", &peak);
    }
    std::fclose(status);
  }
  return {rss, peak};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: window_memory_driver SECONDS ADDRESS...\n");
    return 2;
  }
  const long seconds = std::strtol(argv[1], nullptr, 10);
  std::vector<QString> addresses;
  for (int i = 2; i < argc; ++i) addresses.push_back(QString::fromLocal8Bit(argv[i]));

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Vantrel-Picture"));
  vantrel::ui::Application app;
  QElapsedTimer clock;
  std::size_t typed = 0;

  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    vantrel::ui::MainWindow* window = app.Window();
    if (window == nullptr || !window->isVisible()) return;
    if (!clock.isValid()) clock.start();
    // One address a second, as typed and clicked.
    if (typed < addresses.size() && clock.elapsed() >= static_cast<qint64>(typed) * 1000) {
      auto* edit = window->findChild<QLineEdit*>(QStringLiteral("addressEdit"));
      auto* start = window->findChild<QPushButton*>(QStringLiteral("startButton"));
      if (edit == nullptr || start == nullptr) {
        std::fprintf(stderr, "window_memory_driver: no address box or start button\n");
        std::exit(1);
      }
      edit->setFocus();
      QTest::keyClicks(edit, addresses[typed]);
      QTest::mouseClick(start, Qt::LeftButton);
      ++typed;
    }
  });
  driver.start(100);

  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    vantrel::ui::MainWindow* window = app.Window();
    if (window == nullptr || !clock.isValid()) return;
    auto* log_panel = window->findChild<QPlainTextEdit*>(QStringLiteral("logPanel"));
    auto* url_panel = window->findChild<QPlainTextEdit*>(QStringLiteral("urlPanel"));
    auto* rows = window->findChild<QTableView*>(QStringLiteral("taskList"));
    const auto [rss, peak] = Memory();
    std::printf("t=%llds rss=%ldKiB hwm=%ldKiB log_panel_blocks=%d url_panel_blocks=%d log_panel_chars=%d "
                "url_panel_chars=%d task_rows=%d\n",
                static_cast<long long>(clock.elapsed() / 1000), rss, peak,
                log_panel ? log_panel->blockCount() : -1, url_panel ? url_panel->blockCount() : -1,
                log_panel ? log_panel->document()->characterCount() : -1,
                url_panel ? url_panel->document()->characterCount() : -1, rows ? rows->model()->rowCount() : -1);
    std::fflush(stdout);
    if (clock.elapsed() >= seconds * 1000) {
      sampler.stop();
      driver.stop();
      window->ExitNow();
    }
  });
  sampler.start(5000);

  app.Run();
  return 0;
}
