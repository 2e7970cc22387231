// The resting window's second ear: a thread that waits on the sockets the
// program named while the main thread waits for the window's events, and
// wakes it when one of them has something. The thread only looks; the main
// thread does the reading, so the program's state stays one thread's.
#include "app/app.h"

#include "core/memory.h"

#include <string.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

// The thread looks again at what it was given this often, so sockets the
// main thread closed or replaced since are watched no longer than this.
static constexpr int32_t k_watch_recheck_ms = 50;

struct AppRestWatch {
    void (*wake)(void* user);
    void* user;
    std::thread thread;
    std::mutex lock;
    std::condition_variable armed_changed;
    NetWatch watches[APP_REST_WATCH_MAX];
    int32_t count;
    uint64_t generation;  // of the armed set; a wake for an older one is dropped
    bool armed;
    bool stop;
};

static void app_rest_watch_run(AppRestWatch* watch) {
    std::unique_lock<std::mutex> hold(watch->lock);
    NetWatch copy[APP_REST_WATCH_MAX];
    while (!watch->stop) {
        if (!watch->armed) {
            watch->armed_changed.wait(hold);
            continue;
        }
        int32_t count = watch->count;
        uint64_t generation = watch->generation;
        memcpy(copy, watch->watches, sizeof(NetWatch) * (size_t)count);
        hold.unlock();
        int32_t ready = net_wait_io(copy, count, k_watch_recheck_ms);
        hold.lock();
        if (ready <= 0 || !watch->armed || generation != watch->generation) continue;
        // Once per arming: the main thread looks, then arms again.
        watch->armed = false;
        hold.unlock();
        watch->wake(watch->user);
        hold.lock();
    }
}

AppRestWatch* app_rest_watch_start(void (*wake)(void* user), void* user) {
    AppRestWatch* watch = new (mem_zalloc(sizeof(AppRestWatch))) AppRestWatch();
    watch->wake = wake;
    watch->user = user;
    watch->thread = std::thread(app_rest_watch_run, watch);
    return watch;
}

void app_rest_watch_arm(AppRestWatch* watch, const NetWatch* watches, int32_t count) {
    if (count > APP_REST_WATCH_MAX) count = APP_REST_WATCH_MAX;
    std::lock_guard<std::mutex> hold(watch->lock);
    for (int32_t i = 0; i < count; i++) {
        watch->watches[i] = watches[i];
        watch->watches[i].can_read = watch->watches[i].can_write = false;
    }
    watch->count = count;
    watch->generation++;
    watch->armed = true;
    watch->armed_changed.notify_one();
}

void app_rest_watch_disarm(AppRestWatch* watch) {
    std::lock_guard<std::mutex> hold(watch->lock);
    watch->armed = false;
}

void app_rest_watch_stop(AppRestWatch* watch) {
    if (!watch) return;
    {
        std::lock_guard<std::mutex> hold(watch->lock);
        watch->stop = true;
        watch->armed_changed.notify_one();
    }
    watch->thread.join();
    watch->~AppRestWatch();
    mem_release(watch);
}
