// varnex-sim: a Logix-family controller on TCP, for the demo, the tests and the benchmarks.
#include <sys/socket.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>

#include "Changes.h"
#include "ControllerFile.h"
#include "L5x.h"
#include "Options.h"
#include "Server.h"
#include "SimVersion.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
  const char c = 1;
  // Only async-signal-safe work here: the event loop reads the byte and quits.
  [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
}

// The controller of a project export; what it holds and cannot be served is listed on stderr.
vsim::Controller l5xController(const std::string& path, const vsim::BuildExtras& extras) {
  auto project = vsim::loadL5xFile(path);
  auto controller = vsim::buildL5xController(project, extras);
  for (const auto& line : project.leftOut)
    std::fprintf(stderr, "varnex-sim: %s: not served: %s\n", path.c_str(), line.c_str());
  for (const auto& line : controller.valuesNotServed)
    std::fprintf(stderr, "varnex-sim: %s: value not served: %s\n", path.c_str(), line.c_str());
  return controller;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.emplace_back(argv[i]);

  vsim::Options options;
  try {
    options = vsim::parseOptions(args);
  } catch (const vsim::UsageError& e) {
    std::fprintf(stderr, "varnex-sim: %s (see --help)\n", e.what());
    return 2;
  }
  if (options.help) {
    std::fputs(vsim::usageText(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("varnex-sim %s\n", vsim::kVersionText);
    return 0;
  }

  vsim::Controller controller;
  try {
    vsim::ControllerSpec spec;
    switch (options.source) {
      case vsim::Options::Source::Demo:
        spec = vsim::demoController();
        break;
      case vsim::Options::Source::File:
        spec = vsim::loadControllerFile(options.sourceArgument);
        break;
      case vsim::Options::Source::Generate:
        spec = vsim::generateController(options.sourceArgument);
        break;
      case vsim::Options::Source::L5x:
        break;
    }
    const vsim::BuildExtras extras{options.faults.hugeTemplate, options.faults.selfTemplate};
    if (options.source == vsim::Options::Source::L5x)
      controller = l5xController(options.sourceArgument, extras);
    else
      controller = vsim::buildController(spec, extras);
  } catch (const vsim::ConfigError& e) {
    std::fprintf(stderr, "varnex-sim: %s\n", e.what());
    return 2;
  }
  // --watch and --edit-at-request: the controller may change while it is served.
  vsim::attachChanges(controller, options, [&options] {
    const vsim::BuildExtras extras{options.faults.hugeTemplate, options.faults.selfTemplate};
    if (options.source == vsim::Options::Source::L5x)
      return l5xController(options.sourceArgument, extras);
    return vsim::buildController(vsim::loadControllerFile(options.sourceArgument), extras);
  });

  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) {
    std::perror("varnex-sim: socketpair");
    return 1;
  }
  QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
    char c;
    [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &c, 1);
    app.quit();
  });
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  vsim::Server server(controller, options);
  QString error;
  if (!server.listen(&error)) {
    std::fprintf(stderr, "varnex-sim: cannot listen on %s:%u: %s\n", options.host.c_str(),
                 unsigned(options.port), error.toUtf8().constData());
    return 1;
  }
  std::printf("listening on %s:%u\n", server.address().toString().toUtf8().constData(),
              unsigned(server.port()));
  std::fflush(stdout);
  const int rc = app.exec();
  return rc;
}
