// Clock, random bytes, process id, standard streams, sleeping, and the
// signals a failed write would raise.
#pragma once
#include <stdint.h>

double clock_seconds(void);
// Aborts with "qor: the system gave no random bytes" when the system has none.
void random_fill(void* buffer, uint32_t count);
uint32_t process_id(void);
void stdio_binary(void);
void sleep_ms(int32_t ms);
// Writes that can't be done fail with an error the writer reports, instead
// of a signal that ends the process: to a pipe or socket whose reader has
// gone (EPIPE in place of SIGPIPE), and past the process's file-size limit
// (EFBIG in place of SIGXFSZ, so a save too large for the limit is refused
// and the session with its unsaved edits goes on). Every program calls it
// before anything else.
void runtime_ignore_broken_writes(void);
// Ctrl+C and a plain request to end (SIGINT and SIGTERM here; the console's
// control events on Windows) set a flag instead of ending the process, so
// that a serving loop can end as quit does and take its session file with
// it. A wait in progress ends at once (no restart of interrupted calls).
void runtime_catch_stop(void);
// True once a stop was asked for since runtime_catch_stop.
bool runtime_stop_asked(void);
