#include "cli/FromFile.h"

#include <cerrno>
#include <cstring>

#include "cli/Writers.h"
#include "project/Collection.h"

namespace varnex::cli {

int ListProjectExport(const Options& options, std::ostream& out, std::ostream* status,
                      std::ostream& errors) {
  std::unique_ptr<project::Collection> c;
  try {
    c = project::OpenProjectExport(*options.l5x);
  } catch (const project::ReadError& e) {
    errors << "varnex-fetch: " << e.what() << '\n';
    return 2;
  } catch (const std::bad_alloc&) {
    errors << "varnex-fetch: " << *options.l5x << ": not enough memory to read it\n";
    return 2;
  }
  if (status) {
    for (const auto& line : c->status)
      *status << line.text << '\n';
    status->flush();
  }
  const Result result{true, c->status, c->tagsTree, c->structures, c->tags, c->templates};
  switch (options.format) {
    case Format::Text:
      WriteText(out, result);
      break;
    case Format::Json:
      WriteJson(out, result, nullptr, &c->source);
      break;
    case Format::Csv:
      WriteCsv(out, c->tags, c->templates, nullptr, &c->source);
      break;
    case Format::Paths:
      WritePaths(out, c->tags, c->templates);
      break;
  }
  out.flush();
  if (out) return 0;
  errors << "varnex-fetch: cannot write the result: " << std::strerror(errno) << '\n';
  return 1;
}

}  // namespace varnex::cli
