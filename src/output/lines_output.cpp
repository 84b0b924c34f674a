// One line per message, for grep, awk and people: every answer escaped onto a single line ending
// in LF, optionally with its time in front and, when probing by interface, the interface it came
// in on. The banner goes to standard error, so that standard output holds answers and failures
// alone.
#include <unistd.h>

#include <string>

#include "output/failure_message.hpp"
#include "output/output.hpp"
#include "text/endpoint_text.hpp"
#include "text/identity_text.hpp"
#include "text/line_text.hpp"
#include "text/terminal_text.hpp"

namespace ds {
namespace {

// The banner without its trailing blank and line breaks.
std::string_view bannerLine() {
  std::string_view line = banner;
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\n')) {
    line.remove_suffix(1);
  }
  return line;
}

class LinesOutput final : public Output {
 public:
  LinesOutput(const Console& console, const Options& options)
      : console_(console),
        timestamps_(options.timestamps),
        interfaces_(options.route.allInterfaces || !options.route.interfaces.empty()),
        mac_(options.mac),
        names_(options.resolve) {}

  void started(WallClock::time_point time) override {
    std::string line;
    appendLineStart(line, time, timestamps_);
    line += bannerLine();
    line += '\n';
    Console(STDERR_FILENO).write(line);
  }

  void answer(const Answer& answer) override {
    begin(answer.time);
    if (interfaces_) {
      appendTerminalSafeZone(out_, answer.interface.empty() ? "-" : answer.interface);
      out_ += ' ';
    }
    out_ += '<';
    zone_.clear();
    appendTerminalSafeZone(zone_, answer.zone);
    appendEndpointText(out_, answer.sender.get(), answer.sender.size, zone_);
    out_ += '>';
    appendIdentityFields(out_, answer.identity, mac_, names_);
    if (mac_ && answer.offSubnet) {
      out_ += " off_subnet";
    }
    out_ += " | ";
    appendTerminalSafe(out_, answer.payload, LineBreaks::escape);
    out_ += '\n';
  }

  void failure(const Failure& failure, WallClock::time_point time) override {
    begin(time);
    appendFailureLine(out_, failure);
  }

  void flush() override {
    console_.write(out_);
    out_.clear();
  }

  [[nodiscard]] bool showsInterface() const override { return interfaces_; }

 private:
  void begin(WallClock::time_point time) { appendLineStart(out_, time, timestamps_); }

  const Console& console_;
  bool timestamps_;
  bool interfaces_;
  bool mac_;
  bool names_;
  std::string out_;
  std::string zone_;
};

}  // namespace

std::unique_ptr<Output> makeLinesOutput(const Console& console, const Options& options) {
  return std::make_unique<LinesOutput>(console, options);
}

}  // namespace ds
