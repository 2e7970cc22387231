// X display errors that don't end the program. Xlib's default handler ends
// the process on any error reply, and a window that closes while its last
// events are on their way makes such replies. The library is the one the
// window system loaded: it is looked up, never loaded here.
#include "core/runtime.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <stdio.h>

#include <atomic>

// A few are told, not a flood: a stuck request could repeat for ever.
static const int k_told_max = 8;
static std::atomic<int> g_told{0};

static int runtime_display_error(Display*, XErrorEvent* error) {
    if (g_told.fetch_add(1) < k_told_max) {
        fprintf(stderr, "qor: the display refused a request (error %d, request %d, resource 0x%lx); going on\n",
                (int)error->error_code, (int)error->request_code, (unsigned long)error->resourceid);
    }
    return 0;
}

void runtime_survive_display_errors(void) {
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!x11) return;
    typedef XErrorHandler (*SetHandlerFn)(XErrorHandler);
    SetHandlerFn set_handler = (SetHandlerFn)dlsym(x11, "XSetErrorHandler");
    if (set_handler) set_handler(runtime_display_error);
    // The library stays loaded: the window system holds it.
    dlclose(x11);
}
