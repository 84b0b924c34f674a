#include "base/thread.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace ds {
namespace {

int niceOfThisThread() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

TEST(Thread, ShortTurnsKeepTheThreadsNiceValue) {
  int before = 0;
  int after = 0;
  {
    auto thread = Thread::start([&] {
      // A thread made nicer than the process first, as the writing thread is.
      (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), niceOfThisThread() + 3);
      before = niceOfThisThread();
      preferShortTurns(std::chrono::microseconds{100});
      after = niceOfThisThread();
    });
    ASSERT_TRUE(thread.ok());
  }
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace ds
