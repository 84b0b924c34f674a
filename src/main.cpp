// device-search: finds devices on the local network by broadcasting a probe and showing every
// answer that comes back.
#include <unistd.h>

#include <csignal>
#include <string_view>

#include "console.hpp"
#include "search.hpp"
#include "usage.hpp"

int main(int argc, char* argv[]) {
  // A stopped reader must end the tool as it ends any filter, whatever the parent left us.
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipeSignal, nullptr);

  // Outlives main's return, while the probing thread may still write.
  static ds::Console console(STDOUT_FILENO);
  for (int i = 1; i < argc; ++i) {
    if (const std::string_view text = ds::usageText(argv[i]); !text.empty()) {
      console.write(text);
      return 0;
    }
  }
  return ds::search(console);
}
