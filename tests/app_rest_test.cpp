// When the window rests: the list on screen, the frames that settle after a
// wake, and what is presented again.
#include <gtest/gtest.h>

#include "app/app.h"
#include "core/runtime.h"

#include <string.h>

#include <atomic>

namespace {

struct Rest {
    AppRest rest;
    DrawList list;
    Rest() {
        memset(&rest, 0, sizeof rest);
        memset(&list, 0, sizeof list);
    }
    ~Rest() {
        app_rest_free(&rest);
        draw_free(&list);
    }
    // A frame of `count` rectangles, the last of the colour given.
    bool frame(int32_t count, uint32_t last_color = 0xFF00FF00u, int32_t width = 320) {
        draw_begin(&list, width, 200);
        for (int32_t i = 0; i < count; i++)
            draw_rect(&list, (float)i, 10, 20, 20, i == count - 1 ? last_color : 0xFFFFFFFFu);
        return app_rest_frame(&rest, &list);
    }
};

TEST(AppRest, FramesThatStopChangingAreNotPresentedAndTheWindowRestsAfterTwo) {
    Rest r;
    EXPECT_TRUE(r.frame(3));  // the first is always shown
    EXPECT_FALSE(app_rest_resting(&r.rest));
    EXPECT_FALSE(r.frame(3));
    EXPECT_FALSE(app_rest_resting(&r.rest));  // the first frame's end may have set something off
    EXPECT_FALSE(r.frame(3));
    EXPECT_TRUE(app_rest_resting(&r.rest));
}

TEST(AppRest, AnyDifferenceIsPresentedAndStartsTheSettlingOver) {
    struct Case {
        const char* what;
        int32_t count;
        uint32_t color;
        int32_t width;
    };
    const Case cases[] = {
        {"a colour", 3, 0xFF0000FFu, 320},
        {"one more shape", 4, 0xFF00FF00u, 320},
        {"one shape fewer", 2, 0xFF00FF00u, 320},
        {"the frame's size", 3, 0xFF00FF00u, 321},
        {"many more shapes (the kept bytes grow)", 400, 0xFF00FF00u, 320},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rest r;
        r.frame(3);
        r.frame(3);
        r.frame(3);
        ASSERT_TRUE(app_rest_resting(&r.rest));
        app_rest_wake(&r.rest, false);
        EXPECT_TRUE(r.frame(c.count, c.color, c.width));
        EXPECT_FALSE(r.frame(c.count, c.color, c.width));
        EXPECT_FALSE(app_rest_resting(&r.rest));
        EXPECT_FALSE(r.frame(c.count, c.color, c.width));
        EXPECT_TRUE(app_rest_resting(&r.rest));
        // And back: the kept bytes are the whole of the last list.
        EXPECT_TRUE(r.frame(3));
    }
}

TEST(AppRest, AWakeDrawsFramesAgainAndPresentsTheSameListOnlyWhenAsked) {
    Rest r;
    for (int i = 0; i < 3; i++) r.frame(3);
    app_rest_wake(&r.rest, false);  // a mouse move over nothing
    EXPECT_FALSE(app_rest_resting(&r.rest));
    EXPECT_FALSE(r.frame(3));
    app_rest_wake(&r.rest, true);  // the window was exposed
    EXPECT_TRUE(r.frame(3));
    EXPECT_FALSE(r.frame(3));  // asked once, presented once
}

// Counts the watch's wakes, from its thread.
struct Woken {
    std::atomic<int> count{0};
    static void wake(void* user) { ((Woken*)user)->count++; }
    // Waits up to `seconds` for the count to reach `n`.
    bool reaches(int n, double seconds) {
        double end = clock_seconds() + seconds;
        while (count.load() < n && clock_seconds() < end) sleep_ms(2);
        return count.load() >= n;
    }
};

TEST(AppRestWatch, ASocketWithSomethingWakesOncePerArmingAndNotWhenDisarmed) {
    uint32_t port = 0;
    NetSocket listener = net_listen(0, &port);
    ASSERT_NE(listener, NET_NONE);
    NetWatch watched[2] = {{NET_NONE, false, false, false, false}, {listener, true, false, false, false}};
    Woken woken;
    AppRestWatch* watch = app_rest_watch_start(Woken::wake, &woken);

    app_rest_watch_arm(watch, watched, 2);
    sleep_ms(120);  // quiet: nothing to say
    EXPECT_EQ(woken.count.load(), 0);
    NetSocket peer = net_connect(port);
    ASSERT_NE(peer, NET_NONE);
    EXPECT_TRUE(woken.reaches(1, 5.0));
    sleep_ms(150);  // the connection still waits, but the arming is spent
    EXPECT_EQ(woken.count.load(), 1);

    app_rest_watch_arm(watch, watched, 2);  // armed again: it still waits
    EXPECT_TRUE(woken.reaches(2, 5.0));

    app_rest_watch_arm(watch, watched, 2);
    app_rest_watch_disarm(watch);
    sleep_ms(150);  // a wake already under way may land; none after that
    int settled = woken.count.load();
    EXPECT_LE(settled, 3);
    sleep_ms(150);
    EXPECT_EQ(woken.count.load(), settled);

    app_rest_watch_stop(watch);
    app_rest_watch_stop(nullptr);
    net_close(peer);
    net_close(listener);
}

}  // namespace
