// X display errors: Xlib's own handler ends the process on an error reply,
// as a closing window's last events can bring; with ours it goes on.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "core/runtime.h"
#include "tests/app_xvfb_posix.h"

namespace {

// In a child process: opens the display, sends an event to a window that
// isn't there and waits for the server's answer. The child's exit code.
int send_to_no_window(const std::string& display, bool survive) {
    pid_t pid = fork();
    if (pid == 0) {
        void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (!x11) _exit(3);
        auto open_display = (Display * (*)(const char*)) dlsym(x11, "XOpenDisplay");
        auto send_event = (Status(*)(Display*, Window, Bool, long, XEvent*))dlsym(x11, "XSendEvent");
        auto sync = (int (*)(Display*, Bool))dlsym(x11, "XSync");
        Display* shown = open_display ? open_display(display.c_str()) : nullptr;
        if (!shown || !send_event || !sync) _exit(4);
        if (survive) runtime_survive_display_errors();
        const Window none = 0x1fffff0;
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = none;
        event.xclient.format = 32;
        send_event(shown, none, False, 0, &event);
        sync(shown, False);
        _exit(0);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(Display, AnErrorFromTheDisplayDoesntEndTheProgram) {
    if (!app_xvfb::in_path("Xvfb")) GTEST_SKIP() << "Xvfb isn't installed";
    app_xvfb::Xvfb xvfb;
    ASSERT_TRUE(xvfb.start(64, 64));
    // Xlib's own handler ends the child (its leak check may change the code).
    int plain = send_to_no_window(xvfb.display, false);
    EXPECT_NE(plain, 0);
    EXPECT_NE(plain, 3);
    EXPECT_NE(plain, 4);
    EXPECT_EQ(send_to_no_window(xvfb.display, true), 0);
}
