// varnex-fetch: one collection from a shell. The window's logic runs unchanged, driven by a
// console view and Qt Core's event loop; the result goes to stdout as text, JSON, CSV
// or the list of tag paths.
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

#include "VarnexVersion.h"
#include "cli/ConsoleView.h"
#include "cli/FromFile.h"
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

// How the run ended: set once, when the logic says the collection ended or when the program
// gives up waiting after Ctrl-C.
struct RunState {
  bool ended = false;
  bool complete = false;
  bool evaluationQueued = false;
};

// Leaves the event loop once the logic says the collection has ended. Acted on after the handler
// that ended it has returned, so that the lines it writes after (the "TCP Closed" of a halt, for
// one) are in.
void ExitWhenEnded(QCoreApplication& app, varnex::cli::ConsoleView& view, RunState& run) {
  view.SetOnChange([&app, &view, &run] {
    if (run.evaluationQueued) return;
    run.evaluationQueued = true;
    QTimer::singleShot(0, &app, [&app, &view, &run] {
      run.evaluationQueued = false;
      if (run.ended || !view.End()) return;
      run.ended = true;
      run.complete = view.End()->outcome == varnex::fetch::CollectionOutcome::Complete;
      app.exit(0);
    });
  });
}

// Ctrl-C (or SIGTERM) cancels the collection as the "Cancel" button would; should the logic not
// end it within the grace time, the program ends anyway. A second one ends the program the usual
// way. False when the signals cannot be watched.
bool CancelOnInterrupt(QCoreApplication& app, varnex::fetch::TmnForm& form, RunState& run,
                       std::unique_ptr<QSocketNotifier>& notifier) {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) {
    Fail(std::string("cannot watch for Ctrl-C: ") + std::strerror(errno));
    return false;
  }
  notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
  QSocketNotifier* interrupt = notifier.get();
  QObject::connect(interrupt, &QSocketNotifier::activated, &app, [&app, &form, &run, interrupt] {
    char byte = 0;
    [[maybe_unused]] const auto taken = ::read(g_signalPipe[0], &byte, 1);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    interrupt->setEnabled(false);
    if (form.Collecting())
      form.FetchButtonClick();  // "Cancel"
    else
      form.CloseSocket();  // between "Collection complete" and the end: stop waiting
    QTimer::singleShot(kInterruptGraceMs, &app, [&app, &run] {
      if (run.ended) return;
      Fail("interrupted");
      run.ended = true;
      app.exit(0);
    });
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  return true;
}

// The result on stdout in the chosen format; false when it could not be written.
bool WriteResult(const varnex::cli::Options& options, bool complete,
                 const varnex::cli::ConsoleView& view, const varnex::fetch::TmnForm& form) {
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
    case varnex::cli::Format::Paths:
      varnex::cli::WritePaths(std::cout, form.Tags(), form.Templates());
      break;
    case varnex::cli::Format::NodeSet:
      varnex::views::WriteNodeSet(std::cout, form.Tags(), form.Templates(), options.host);
      break;
    case varnex::cli::Format::Kepware:
      varnex::views::WriteKepware(std::cout, form.Tags(), form.Templates());
      break;
    case varnex::cli::Format::Ignition:
      varnex::views::WriteIgnition(std::cout, form.Tags(), form.Templates(),
                                   options.device.value_or(options.host));
      break;
  }
  std::cout.flush();
  if (std::cout) return true;
  Fail(std::string("cannot write the result: ") + std::strerror(errno));
  return false;
}

// One collection with the command line's inputs; the exit code.
int Collect(QCoreApplication& app, const varnex::cli::Options& options, std::ofstream& traceFile) {
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  varnex::cli::ConsoleView view(options.quiet ? nullptr : &std::cerr, terminal,
                                options.traceFile ? &traceFile : nullptr);
  varnex::fetch::qt::QtSocket socket;
  varnex::fetch::qt::QtTimer watchdog;
  varnex::fetch::qt::QtStepQueue steps;
  varnex::fetch::FormOptions formOptions;
  formOptions.settingsFile.reset();  // neither reads nor writes settings.ini
  varnex::fetch::TmnForm form(view, socket, watchdog, steps, formOptions);

  RunState run;
  ExitWhenEnded(app, view, run);
  std::unique_ptr<QSocketNotifier> interrupt;
  if (!CancelOnInterrupt(app, form, run, interrupt)) return kExitHalted;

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

  int code = run.complete ? kExitComplete : kExitHalted;
  if (!WriteResult(options, run.complete, view, form)) code = kExitHalted;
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

}  // namespace

int main(int argc, char* argv[]) {
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  const varnex::cip::Result<varnex::cli::Options> parsed = varnex::cli::ParseOptions(args);
  if (!parsed) {
    Fail(parsed.Error() + " (see --help)");
    return kExitUsage;
  }
  const varnex::cli::Options& options = *parsed;
  if (options.help) {
    std::fputs(varnex::cli::UsageText(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("varnex-fetch %s\n", varnex::kVersionText);
    return 0;
  }
  if (options.l5x) {
    // A file, not a controller: no socket, no event loop.
    std::signal(SIGPIPE, SIG_IGN);
    return varnex::cli::ListProjectExport(options, std::cout, options.quiet ? nullptr : &std::cerr,
                                          std::cerr);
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
  return Collect(app, options, traceFile);
}
