// The tool as the tests run it where they wait for passes of probes or for the slots' memory to go
// back: the same program at shorter intervals, so that what a test waits for comes sooner. Built
// for the tests only, never installed; the tool itself has no way to change them.
#include "app/tool.hpp"

int main(int argc, char* argv[]) {
  using namespace std::chrono_literals;
  return ds::runTool(argc, argv, ds::Intervals{.probe = 250ms, .idleSpell = 300ms});
}
