/*
 * Picks the one output for a run. Watching is decided before the format, and its live table needs
 * the stream format, a terminal and a non-null `makeWatchOutput`; otherwise device events are
 * written instead.
 */
#include "app/output_choice.hpp"

#include "output/json/json_output.hpp"
#include "output/watch/watch_output.hpp"

namespace ds {

std::unique_ptr<Output> makeOutput(const Console& console, const Options& options) {
  if (options.watch) {
    if (options.format == Format::stream && console.isTerminal()) {
      if (auto watch = makeWatchOutput(console, options)) {
        return watch;
      }
    }
    return makeEventOutput(console, options);
  }
  switch (options.format) {
    case Format::lines:
      return makeLinesOutput(console, options);
    case Format::json:
      return makeJsonOutput(console);
    case Format::stream:
      break;
  }
  return makeStreamOutput(console);
}

}  // namespace ds
