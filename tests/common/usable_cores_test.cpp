// The default thread count follows the cores the process may use, as taskset or a cpuset set them.
#include "common/usable_cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace {

// Runs `check` on a thread of its own, bound to the first `cores` cores this process may use.
template <typename Check>
void onCores(int cores, Check check) {
  std::thread bound([&] {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &chosen);
        ++taken;
      }
    ASSERT_EQ(taken, cores);
    ASSERT_EQ(::sched_setaffinity(0, sizeof chosen, &chosen), 0);
    check();
  });
  bound.join();
}

}  // namespace

TEST(UsableCores, FollowsTheAffinityMask) {
  onCores(1, [] { EXPECT_EQ(tablinor::usableCores(), 1u); });
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "one core to run on: a mask of two cannot be set";
  onCores(2, [] { EXPECT_EQ(tablinor::usableCores(), 2u); });
}
