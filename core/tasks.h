// Work split over the machine's cores: tasks_run calls `task` once for each
// index, on up to tasks_thread_count() threads at a time (the caller's among
// them), and returns when every call has returned.
//
//     static void draw_band(void* user, int32_t index) { ... }
//     tasks_run(band_count, draw_band, &job);
//
// Tasks run at the same time, so each touches only its own share; they must
// not allocate with mem_zalloc (its live-block count is one thread's). Where
// no thread can be started, the caller runs every task itself.
#pragma once
#include <stdint.h>

// The most threads a run uses: the hardware threads, at least 1, at most 16
// (beyond that a picture's bands are too few to share out).
int32_t tasks_thread_count(void);

void tasks_run(int32_t count, void (*task)(void* user, int32_t index), void* user);
