// JSON Lines: one object per answer and per failure, and a summary when the run ends.
#include "output/json/json_output.hpp"

#include <string>

#include "output/json/json_records.hpp"

namespace ds {
namespace {

class JsonOutput final : public Output {
 public:
  explicit JsonOutput(const Console& console) : console_(console) {}

  void started(WallClock::time_point /*time*/) override {}
  void answer(const Answer& answer) override { appendAnswerRecord(out_, answer); }
  void failure(const Failure& failure, WallClock::time_point time) override {
    appendErrorRecord(out_, failure, time);
  }
  void flush() override {
    console_.write(out_);
    out_.clear();
  }
  void finished(const RunTotals& totals, const Roster* roster) override {
    appendSummaryRecord(out_, totals, *roster, [&](std::string&) { flush(); });
    flush();
  }
  [[nodiscard]] bool keepsRoster() const override { return true; }

 private:
  const Console& console_;
  std::string out_;
};

}  // namespace

std::unique_ptr<Output> makeJsonOutput(const Console& console) {
  return std::make_unique<JsonOutput>(console);
}

}  // namespace ds
