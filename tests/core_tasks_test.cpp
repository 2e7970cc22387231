// Work split over threads: every index runs exactly once, whatever the count
// against the number of threads, and the run returns only when all are done.
#include "core/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

struct Counted {
    std::vector<std::atomic<int>> runs;
    explicit Counted(int32_t count) : runs((size_t)count) {}
};

void count_run(void* user, int32_t index) { ((Counted*)user)->runs[(size_t)index].fetch_add(1); }

TEST(Tasks, EveryIndexRunsOnceBeforeTheRunReturns) {
    EXPECT_GE(tasks_thread_count(), 1);
    int32_t threads = tasks_thread_count();
    for (int32_t count : {1, 2, threads, threads + 1, 1000}) {
        Counted counted(count);
        tasks_run(count, count_run, &counted);
        for (int32_t i = 0; i < count; i++) ASSERT_EQ(counted.runs[(size_t)i].load(), 1) << i << " of " << count;
    }
    tasks_run(0, count_run, nullptr);  // nothing to do: the task is never called
}

}  // namespace
