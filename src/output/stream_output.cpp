// The default stream: the banner, then every answer as "<endpoint> | payload" and every failure
// message, as they come, with no line break added.
#include <string>

#include "output/failure_message.hpp"
#include "output/output.hpp"
#include "text/endpoint_text.hpp"
#include "text/terminal_text.hpp"

namespace ds {
namespace {

class StreamOutput final : public Output {
 public:
  explicit StreamOutput(const Console& console) : console_(console) {}

  void started(WallClock::time_point /*time*/) override { console_.write(banner); }

  void answer(const Answer& answer) override {
    endpoint_.clear();
    if (console_.isTerminal()) {
      zone_.clear();
      appendTerminalSafeZone(zone_, answer.zone);
      appendEndpointText(endpoint_, answer.sender.get(), answer.sender.size, zone_);
    } else {
      appendEndpointText(endpoint_, answer.sender.get(), answer.sender.size, answer.zone);
    }
    appendAnswerMessage(out_, endpoint_, answer.payload, console_.isTerminal());
  }

  void failure(const Failure& failure, WallClock::time_point /*time*/) override {
    appendFailureMessage(out_, failure);
  }

  void flush() override {
    console_.write(out_);
    out_.clear();
  }

 private:
  const Console& console_;
  std::string out_;
  std::string endpoint_;
  std::string zone_;
};

}  // namespace

std::unique_ptr<Output> makeStreamOutput(const Console& console) {
  return std::make_unique<StreamOutput>(console);
}

}  // namespace ds
