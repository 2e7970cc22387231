// Threads are started for each run and joined before it returns: a run is a
// whole picture, tens of milliseconds at least, against some tens of
// microseconds to start a thread, and nothing lingers between runs.
#include "core/tasks.h"

#include <atomic>
#include <system_error>
#include <thread>

static const int32_t k_tasks_max_threads = 16;

int32_t tasks_thread_count(void) {
    unsigned n = std::thread::hardware_concurrency();
    if (n < 1) return 1;
    return n > (unsigned)k_tasks_max_threads ? k_tasks_max_threads : (int32_t)n;
}

struct TaskRun {
    void (*task)(void* user, int32_t index);
    void* user;
    int32_t count;
    std::atomic<int32_t> next;
};

// Takes the next index until none is left, so a thread that drew an easy
// share takes on more.
static void tasks_work(TaskRun* run) {
    for (;;) {
        int32_t index = run->next.fetch_add(1, std::memory_order_relaxed);
        if (index >= run->count) return;
        run->task(run->user, index);
    }
}

void tasks_run(int32_t count, void (*task)(void* user, int32_t index), void* user) {
    if (count <= 0 || !task) return;
    TaskRun run;
    run.task = task;
    run.user = user;
    run.count = count;
    run.next.store(0);
    int32_t helpers = tasks_thread_count() - 1;
    if (helpers > count - 1) helpers = count - 1;
    std::thread threads[k_tasks_max_threads];
    int32_t started = 0;
    for (; started < helpers; started++) {
        try {
            threads[started] = std::thread(tasks_work, &run);
        } catch (const std::system_error&) {
            break;  // fewer threads: the rest is shared by those there are
        }
    }
    tasks_work(&run);
    for (int32_t i = 0; i < started; i++) threads[i].join();
}
