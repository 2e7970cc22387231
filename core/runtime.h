// Clock, random bytes, process id, standard streams, sleeping, and the
// signals a failed write would raise.
#pragma once
#include <stddef.h>
#include <stdint.h>

double clock_seconds(void);
// Aborts with "qor: the system gave no random bytes" when the system has none.
void random_fill(void* buffer, uint32_t count);
uint32_t process_id(void);
// The standard streams carry their bytes unchanged (on Windows the C
// library's text streams would write "\r\n" for "\n"); nothing elsewhere.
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
// control events on Windows, and for any program there, console or not, a
// WM_CLOSE to its windows or the end of the user's session) set a flag
// instead of ending the process, so that a serving loop can end as quit
// does and take its session file with it. A wait in progress ends at once
// (no restart of interrupted calls).
void runtime_catch_stop(void);
// True once a stop was asked for since runtime_catch_stop.
bool runtime_stop_asked(void);
// An error the X display server reports (a request about a window that had
// just gone, as a closing window's last events can make) is written to
// stderr and the program goes on, where Xlib's own handler would end it
// with the session and its unsaved edits. Called once the window system is
// up, as it replaces the handler that sets up. Nothing where there is no
// X library in the process, and nothing on Windows.
void runtime_survive_display_errors(void);
// True when this is a Windows program running under Wine, which accepts
// but doesn't enforce restricted tokens, integrity levels, labels and most
// job limits: tests of those skip there. False everywhere else.
bool runtime_under_wine(void);

// The standard input, waited on with a limit so that a program reading it
// can do other work while it is quiet (`qor mcp` looks for new sessions):
//
//     if (stdin_wait(1000) == STDIN_READY) got = stdin_read(buffer, sizeof buffer);
typedef uint32_t StdinWait;
enum : StdinWait {
    STDIN_TIMEOUT = 0,  // nothing within the time, or a signal came first
    STDIN_READY = 1,    // a read won't block: bytes are there, or the input ended or broke
    STDIN_FAILED = 2,   // the wait itself failed: reading on is hopeless
};
// Waits at most `ms` milliseconds (0 or less: only looks).
StdinWait stdin_wait(int32_t ms);
// Reads up to `size` bytes of the standard input: the count read; 0 at its
// end, or when it can't be read any more (a read error ends it as surely);
// -1 when nothing is there yet (a non-blocking input): wait and ask again.
// Interrupted reads are retried.
int64_t stdin_read(void* buffer, size_t size);
