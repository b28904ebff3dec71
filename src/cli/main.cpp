// varnex-fetch: one collection from a shell. The window's logic runs unchanged, driven by a
// console view and Qt Core's event loop; the result goes to stdout as text, JSON or CSV.
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/ConsoleView.h"
#include "cli/Options.h"
#include "cli/Writers.h"
#include "fetch/TmnForm.h"
#include "fetch/qt/QtSocket.h"
#include "fetch/qt/QtStepQueue.h"
#include "fetch/qt/QtTimer.h"

namespace {

constexpr int kExitComplete = 0;
constexpr int kExitHalted = 1;
constexpr int kExitUsage = 2;
// After Ctrl-C the logic ends the collection at once; should it not, this ends the program.
constexpr int kInterruptGraceMs = 1000;

int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

void Fail(const std::string& message) {
  std::fprintf(stderr, "varnex-fetch: %s\n", message.c_str());
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  varnex::cli::Options options;
  if (const std::string error = varnex::cli::ParseOptions(args, options); !error.empty()) {
    Fail(error + " (see --help)");
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(varnex::cli::UsageText(), stdout);
    return 0;
  }

  std::ofstream traceFile;
  if (options.traceFile) {
    traceFile.open(*options.traceFile, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!traceFile) {
      Fail("--trace: cannot write '" + *options.traceFile + "': " + std::strerror(errno));
      return kExitUsage;
    }
  }

  QCoreApplication app(argc, argv);
  std::signal(SIGPIPE, SIG_IGN);

  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  varnex::cli::ConsoleView view(options.quiet ? nullptr : &std::cerr, terminal,
                                options.traceFile ? &traceFile : nullptr);
  varnex::fetch::qt::QtSocket socket;
  varnex::fetch::qt::QtTimer watchdog;
  varnex::fetch::qt::QtStepQueue steps;
  varnex::fetch::FormOptions formOptions;
  formOptions.settingsFile.reset();  // neither reads nor writes settings.ini
  varnex::fetch::TmnForm form(view, socket, watchdog, steps, formOptions);

  // Set once the collection has ended (or the program gives up waiting after Ctrl-C).
  bool ended = false;
  bool complete = false;
  bool evaluationQueued = false;
  const auto evaluate = [&] {
    evaluationQueued = false;
    if (ended || !view.End()) return;
    ended = true;
    complete = view.End()->outcome == varnex::fetch::CollectionOutcome::Complete;
    app.exit(0);
  };
  // Acted on once the handler that ended the collection has returned, so that the lines it
  // writes after (the "TCP Closed" of a halt, for one) are in.
  view.SetOnChange([&] {
    if (evaluationQueued) return;
    evaluationQueued = true;
    QTimer::singleShot(0, &app, evaluate);
  });

  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) {
    Fail(std::string("cannot watch for Ctrl-C: ") + std::strerror(errno));
    return kExitHalted;
  }
  QSocketNotifier interrupt(g_signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&interrupt, &QSocketNotifier::activated, &app, [&] {
    char byte = 0;
    [[maybe_unused]] const auto taken = ::read(g_signalPipe[0], &byte, 1);
    // A second Ctrl-C ends the program the usual way.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    interrupt.setEnabled(false);
    if (form.Collecting())
      form.FetchButtonClick();  // "Cancel"
    else
      form.CloseSocket();  // between "Collection complete" and the end: stop waiting
    QTimer::singleShot(kInterruptGraceMs, &app, [&] {
      if (ended) return;
      Fail("interrupted");
      ended = true;
      app.exit(0);
    });
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  form.FormCreate();
  view.SetInputs(options);
  form.FetchButtonClick();
  if (!form.Collecting()) {
    // The command line was checked by the same rules; the logic should not refuse it.
    Fail(view.Rejection().value_or("inputs refused"));
    form.FormDestroy();
    return kExitUsage;
  }
  app.exec();
  view.Finish();

  const varnex::cli::Result result{complete,        view.StatusLines(),
                                   form.TagsView(), form.StructureView(),
                                   form.Tags(),     form.Templates()};
  switch (options.format) {
    case varnex::cli::Format::Text:
      varnex::cli::WriteText(std::cout, result);
      break;
    case varnex::cli::Format::Json:
      varnex::cli::WriteJson(std::cout, result);
      break;
    case varnex::cli::Format::Csv:
      varnex::cli::WriteCsv(std::cout, form.Tags(), form.Templates());
      break;
  }
  std::cout.flush();
  int code = complete ? kExitComplete : kExitHalted;
  if (!std::cout) {
    Fail(std::string("cannot write the result: ") + std::strerror(errno));
    code = kExitHalted;
  }
  if (options.traceFile) {
    traceFile.flush();
    if (!traceFile) {
      Fail("--trace: cannot write '" + *options.traceFile + "'");
      code = kExitHalted;
    }
  }
  form.FormDestroy();
  return code;
}
