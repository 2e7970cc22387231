// The shell's commands as request lines through the app session: what each
// answers, what it changes and notes, and every refusal.
#include "tests/command_ops_view.h"
#include "tests/shell_fixture.h"

#include <string>

namespace {

// A window's info as the commands give it; `flags` holds f (focused),
// m (minimized) and M (maximized).
std::string win(const char* app, const char* flags, int x, int y, int width, int height) {
    // Each flag letter is looked up in `flags`, so "fM" gives focused true, minimized false and
    // maximized true, and "" gives all three false.
    auto has = [&](char c) { return strchr(flags, c) ? "true" : "false"; };
    // The commands' JSON is compared as exact text, so the key order app, focused, minimized,
    // maximized, x, y, width, height and the absence of spaces must match what the shell writes.
    return std::string("{\"app\":\"") + app + "\",\"focused\":" + has('f') + ",\"minimized\":" + has('m') +
           ",\"maximized\":" + has('M') + ",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) +
           ",\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}";
}

// The success envelope around a command's result; `run_full` shows a logged change adding a
// trailing "seq" beside it.
std::string ok_result(const std::string& result) { return "{\"ok\":true,\"result\":" + result + "}"; }

// `message` goes in unescaped, so a caller whose message holds quotes passes them already escaped
// as \", as the maximize "yes" case does.
std::string refused(const char* code, const std::string& message, const char* fix = nullptr) {
    std::string out = std::string("{\"ok\":false,\"error\":{\"code\":\"") + code + "\",\"message\":\"" + message + "\"";
    // The "fix" key appears only when a fix is given; refusals of bad values and missing inputs
    // carry none.
    if (fix) out += std::string(",\"fix\":\"") + fix + "\"";
    return out + "}}";
}

// Shared fix texts: a window command on an app that has no window, and any unknown app name.
const char* const k_not_open_fix = "Run open first.";
const char* const k_apps_fix = "Run apps to see the names.";

// The stamps of the windows from back to front, as "0 1 2".
std::string stamps(const ShellState* shell) {
    // Index 0 is the back of the stack, so the last stamp is the front window; a new stamp always
    // goes at the end.
    std::string out;
    // The separator is added before every stamp but the first, so one window gives "0" and none
    // gives "".
    for (int32_t i = 0; i < shell->window_count; i++) out += (i ? " " : "") + std::to_string(shell->windows[i].stamp);
    return out;
}

// ---------------------------------------------------------------------------
// The registry

TEST_F(ShellTest, OpsListsTheGenericFourThenTheNineWithTheirInputs) {
    // The four generic commands come first, then the nine shell commands; the registry must hold
    // exactly these thirteen in this order.
    static const char* const k_order[] = {"ops",      "changes",  "batch", "quit",  "status",    "apps", "open",
                                          "close",    "focus",    "minimize", "maximize", "place", "screenshot"};
    // ASSERT rather than EXPECT, so the loop below never reads past `k_order` when the counts
    // differ.
    ASSERT_EQ(s->registry_count, sizeof k_order / sizeof k_order[0]);
    for (uint32_t i = 0; i < s->registry_count; i++) EXPECT_STREQ(s->registry[i].name, k_order[i]) << i;

    // `view` is the ops_view rendering of one command's inputs: name, type, then "required" or a
    // range.
    struct Case {
        const char* op;
        bool read_only;
        const char* view;
    } const cases[] = {
        {"status", true, "-;"},
        {"apps", true, "-;"},
        {"open", false, "-; app:string:required"},
        {"close", false, "-; app:string:required"},
        {"focus", false, "-; app:string:required"},
        {"minimize", false, "-; app:string:required"},
        {"maximize", false, "-; app:string:required, on:bool"},
        {"place", false,
         "-; app:string:required, x:number:-4000..8000, y:number:-4000..8000, width:number:200..8000, "
         "height:number:150..8000"},
        {"screenshot", true, "-; file:string:required, width:int:16..8192, height:int:16..8192"},
    };
    // Every shell command must be registered with the shell as its user, and none of them edits
    // the scene or replaces it.
    for (const Case& c : cases) {
        const OpSpec* record = session_find_op(s, c.op);
        ASSERT_NE(record, nullptr) << c.op;
        EXPECT_EQ(record->user, shell) << c.op;
        EXPECT_EQ(record->read_only, c.read_only) << c.op;
        EXPECT_FALSE(record->edits || record->replaces_scene) << c.op;
        // The `ops` command is asked about one command at a time, and its entry is checked against
        // the registry record.
        JsonValue* entry = ops_entry(run(std::string(R"({"op":"ops","args":{"op":")") + c.op + "\"}}"));
        // The view is compared only when an entry came back.
        if (entry) {
            EXPECT_EQ(ops_view(entry, *record), c.view);
        }
        json_free(entry);
    }
    // What a host is told beside the inputs. Window commands are no undo
    // steps, and a batch here takes only what changes nothing.
    const struct {
        const char* op;
        const char* traits;
    } traits[] = {
        {"status", "App status; read_only idempotent batch"},
        {"open", "Open an app; idempotent"},
        {"close", "Close an app's window; idempotent"},
        {"maximize", "Maximize or restore a window;"},
        {"place", "Move and size a window; idempotent"},
        {"screenshot", "Take a screenshot; read_only writes_files destructive idempotent batch"},
        {"quit", "Quit the session; destructive idempotent"},
        {"batch", "Run a batch;"},
    };
    // Generic commands are mixed in with the shell's here, because a host sees both through `ops`.
    for (const auto& c : traits) {
        JsonValue* entry = ops_entry(run(std::string(R"({"op":"ops","args":{"op":")") + c.op + "\"}}"));
        EXPECT_EQ(ops_traits(entry), c.traits) << c.op;
        // Batch's doc is pinned word for word because it states which commands a batch accepts
        // here.
        if (text_same(c.op, "batch")) {
            EXPECT_STREQ(json_get_string(entry, "doc"),
                         "Runs several commands in order and gives their results together. If any is refused, the "
                         "batch is refused, and the refusal says which step it was. Here a batch takes ops, changes, "
                         "status, apps and screenshot, which change nothing; every other command runs on its own.");
        }
        json_free(entry);
    }
    // Only a phrase of quit's doc is required, found anywhere in the text.
    EXPECT_NE(std::string(session_find_op(s, "quit")->doc).find("an app open on someone's screen closes"),
              std::string::npos);

    // The texts people read first, pinned where a slip would mislead.
    EXPECT_STREQ(session_find_op(s, "place")->input[3].doc, "At least 200.");
    EXPECT_STREQ(session_find_op(s, "screenshot")->doc,
                 "Writes a PNG of the app as it is now, so it can be looked at. Works with or without a window.");
}

// ---------------------------------------------------------------------------
// Reading

TEST_F(ShellTest, AFreshShellShowsWelcomeAloneAndFocused) {
    // A fresh shell has only Welcome, focused, at 470, 200 and 720 by 520; nothing on the desktop
    // is picked, so "selected" is null.
    EXPECT_EQ(status(), R"({"version":"0.1.0","network":"offline","focused":"Welcome","selected":null,"windows":[)" +
                            win("Welcome", "f", 470, 200, 720, 520) + "]}");
    // Welcome took stamp 0, so the next window will get stamp 1.
    EXPECT_EQ(shell->next_stamp, 1);
    // -1 means no desktop icon is picked.
    EXPECT_EQ(shell->selected_icon, -1);
    // No frame has been drawn yet, so the frame width is still 0.
    EXPECT_EQ(shell->frame_width, 0);
    EXPECT_EQ(shell->display_scale, 1.0f);

    // Icon 4 is Fjol, fifth in the catalogue order shown by `apps`.
    shell->selected_icon = 4;  // picked on the desktop
    EXPECT_NE(status().find(R"("selected":"Fjol")"), std::string::npos) << status();
}

// The apps come out in catalogue order, and a title may differ from its name, as Engine's does.
TEST_F(ShellTest, AppsListsNamesAndTitlesInCatalogueOrder) {
    // Names are what commands match against; titles are for display only, which is why "Qor" is
    // refused below.
    EXPECT_EQ(result_of(R"({"op":"apps"})"),
              R"({"apps":[{"name":"Welcome","title":"Welcome"},{"name":"Engine","title":"Qor"},)"
              R"({"name":"Learn","title":"Learn"},{"name":"Games","title":"Games"},)"
              "{\"name\":\"Fjol\",\"title\":\"FJ\xC3\x98L\"},{\"name\":\"Settings\",\"title\":\"Settings\"}]}");
}

// An app name matches only whole, and only ASCII letters may differ in case.
TEST_F(ShellTest, AppNamesMatchWholeIgnoringOnlyAsciiCase) {
    struct Case {
        const char* args;
        // On success `app` is the catalogue index, e.g. SETTINGS gives 5 and fjol gives 4.
        int32_t app;          // -1: refused
        const char* message;  // when refused
    } const cases[] = {
        {R"({"app":"SETTINGS"})", 5, nullptr},
        {R"({"app":"welcome"})", 0, nullptr},
        {R"({"app":"WELCOME"})", 0, nullptr},
        {R"({"app":"fjol"})", 4, nullptr},
        {R"({"app":"FJØL"})", -1, "There's no app called FJØL."},
        {R"({"app":"Qor"})", -1, "There's no app called Qor."},
        {R"({"app":"Setting"})", -1, "There's no app called Setting."},
        {R"({"app":"Settings "})", -1, "There's no app called Settings ."},
        {R"({"app":""})", -1, "There's no app called ."},
        {R"({})", -1, "There's no app called (nothing)."},
    };
    // A missing "app" key is named "(nothing)" in the message, while an empty string is echoed as
    // it is.
    for (const Case& c : cases) {
        JsonValue* args = json_parse(c.args, strlen(c.args), nullptr);
        // Each case starts from a fresh Refusal, so codes can't carry over from the previous case.
        Refusal refusal = {};
        EXPECT_EQ(shell_find_app(args, &refusal), c.app) << c.args;
        if (c.app < 0) {
            EXPECT_STREQ(refusal.code, "unknown_app") << c.args;
            EXPECT_STREQ(refusal.message, c.message) << c.args;
            // Every unknown-name refusal carries the apps fix and no path.
            EXPECT_STREQ(refusal.fix, k_apps_fix);
            EXPECT_EQ(refusal.path, nullptr);
        } else {
            EXPECT_EQ(refusal.code, nullptr) << c.args;
        }
        // The refusal is cleared and the parsed args freed after every case, refused or not.
        refusal_clear(&refusal);
        json_free(args);
    }
}

// ---------------------------------------------------------------------------
// Opening and closing

TEST_F(ShellTest, NewWindowsCascadeByStampAndStampsAreNeverReused) {
    // A new window goes to 180 + 28·(stamp mod 8) across and 90 + 28·(stamp mod 8) down: stamp 1
    // is at 208, 118, stamp 2 at 236, 146, and stamp 3 at 264, 174.
    run_cases({
        {R"({"op":"open","args":{"app":"Engine"}})", ok_result(win("Engine", "f", 208, 118, 720, 480))},
        {R"({"op":"open","args":{"app":"learn"}})", ok_result(win("Learn", "f", 236, 146, 720, 480))},
        {R"({"op":"close","args":{"app":"Engine"}})", ok_result(R"({"app":"Engine"})")},
        {R"({"op":"open","args":{"app":"Engine"}})", ok_result(win("Engine", "f", 264, 174, 720, 480))},
    });
    // Closing Engine dropped stamp 1 for good, so the reopened Engine took 3 rather than 1.
    EXPECT_EQ(stamps(shell), "0 2 3");
    // The counter only climbs; closing a window never lowers it.
    EXPECT_EQ(shell->next_stamp, 4);

    // Stamps 4..7 step on down; 8 is back at the first place, 9 the next.
    for (int stamp = 4; stamp <= 9; stamp++) {
        ok({R"({"op":"close","args":{"app":"Engine"}})"});
        // Stamp 8 gives k = 0, back at 180, 90; stamp 9 gives k = 28, at 208, 118.
        int k = (stamp % 8) * 28;
        EXPECT_EQ(result_of(R"({"op":"open","args":{"app":"Engine"}})"),
                  win("Engine", "f", 180 + k, 90 + k, 720, 480)) << "stamp " << stamp;
    }
    // After six reopens Engine holds stamp 9; Welcome and Learn keep 0 and 2.
    EXPECT_EQ(stamps(shell), "0 2 9");
    // A log line is the actor, the command, the outcome and what was said; "script" is the actor
    // when the request names none.
    EXPECT_EQ(log(),
              "script open ok opened Engine\nscript open ok opened Learn\nscript close ok closed Engine\n"
              "script open ok opened Engine\n"
              "script close ok closed Engine\nscript open ok opened Engine\n"
              "script close ok closed Engine\nscript open ok opened Engine\n"
              "script close ok closed Engine\nscript open ok opened Engine\n"
              "script close ok closed Engine\nscript open ok opened Engine\n"
              "script close ok closed Engine\nscript open ok opened Engine\n"
              "script close ok closed Engine\nscript open ok opened Engine\n");
}

// Reopening an open app makes no new window and uses no new stamp.
TEST_F(ShellTest, OpeningAnOpenWindowBringsItBackAsItWas) {
    ok({R"({"op":"open","args":{"app":"Engine"}})", R"({"op":"maximize","args":{"app":"Engine"}})",
        R"({"op":"minimize","args":{"app":"Engine"}})", R"({"op":"open","args":{"app":"Learn"}})"});
    // Minimizing Learn's opener left it in place, so the stack is Welcome, Engine, Learn.
    EXPECT_EQ(stamps(shell), "0 1 2");
    // Minimized and maximized: back in front, still maximized.
    EXPECT_EQ(result_of(R"({"op":"open","args":{"app":"ENGINE"}})"), win("Engine", "fM", 208, 118, 720, 480));
    // Open matched ENGINE in any case, moved it to the front and cleared minimized; maximized and
    // the rectangle are untouched.
    EXPECT_EQ(stamps(shell), "0 2 1");
    // Bringing a window forward is logged differently from opening one.
    EXPECT_EQ(s->log[s->log_count - 1].said, std::string("brought Engine to the front"));
    // Already in front: still a success, and nothing moves.
    EXPECT_EQ(result_of(R"({"op":"open","args":{"app":"Engine"}})"), win("Engine", "fM", 208, 118, 720, 480));
    EXPECT_EQ(stamps(shell), "0 2 1");
    // Neither bring-forward took a stamp: 3 comes from Engine (1) and Learn (2).
    EXPECT_EQ(shell->next_stamp, 3);
}

TEST_F(ShellTest, AFullStackRefusesANewWindow) {
    // The six apps can't fill 16 places, so the stack is filled by hand.
    for (int32_t i = 1; i < SHELL_MAX_WINDOWS; i++) shell->windows[i] = ShellWindow{0, i, 0, 0, 200, 150, false, false};
    // Window 0 is still Welcome, so the stack holds SHELL_MAX_WINDOWS entries once the hand-filled
    // ones are counted.
    shell->window_count = SHELL_MAX_WINDOWS;
    // The counter is set past the hand-made stamps, so it can be checked as unchanged after the
    // refusal.
    shell->next_stamp = SHELL_MAX_WINDOWS;
    // Only a new window is refused when the stack is full; the refusal states the limit as 16.
    EXPECT_EQ(run(R"({"op":"open","args":{"app":"Games"}})"),
              refused("too_many", "16 windows are open, which is as many as there can be.", "Close one first."));
    // The refusal left both the count and the stamp counter as they were.
    EXPECT_EQ(shell->window_count, SHELL_MAX_WINDOWS);
    EXPECT_EQ(shell->next_stamp, SHELL_MAX_WINDOWS);
    // An app already open is still brought forward.
    EXPECT_EQ(run(R"({"op":"open","args":{"app":"Welcome"}})").rfind("{\"ok\":true", 0), 0u);
}

// Closing the focused window passes focus to the frontmost window that isn't minimized, skipping
// minimized ones.
TEST_F(ShellTest, ClosingTheFocusedWindowFocusesTheNextOneShownBelowIt) {
    // Stack after this: Welcome, Engine (minimized), Learn (focused).
    ok({R"({"op":"open","args":{"app":"Engine"}})", R"({"op":"open","args":{"app":"Learn"}})",
        R"({"op":"minimize","args":{"app":"Engine"}})"});
    // Close answers with the app's name alone, not its window info.
    EXPECT_EQ(result_of(R"({"op":"close","args":{"app":"Learn"}})"), R"({"app":"Learn"})");
    // Status lists windows front first, the reverse of `stamps`, so Engine (minimized) comes
    // before Welcome; Welcome is focused because Engine is hidden.
    EXPECT_EQ(status(), R"({"version":"0.1.0","network":"offline","focused":"Welcome","selected":null,"windows":[)" +
                            win("Engine", "m", 208, 118, 720, 480) + "," + win("Welcome", "f", 470, 200, 720, 520) +
                            "]}");
    // Closing one in the middle keeps the others' order.
    ok({R"({"op":"open","args":{"app":"Games"}})", R"({"op":"close","args":{"app":"Engine"}})"});
    // Games took stamp 3; closing Engine from the middle left Welcome and Games in their order.
    EXPECT_EQ(stamps(shell), "0 3");
}

// ---------------------------------------------------------------------------
// Focus, minimize, maximize

TEST_F(ShellTest, MinimizeKeepsTheStackAndFocusGoesToTheFrontMostShown) {
    // Minimize doesn't move a window in the stack; focus is the frontmost window still shown.
    ok({R"({"op":"open","args":{"app":"Engine"}})"});
    EXPECT_EQ(result_of(R"({"op":"minimize","args":{"app":"Engine"}})"), win("Engine", "m", 208, 118, 720, 480));
    // Engine stays at the front of the stack though it is hidden.
    EXPECT_EQ(stamps(shell), "0 1");
    EXPECT_EQ(status(), R"({"version":"0.1.0","network":"offline","focused":"Welcome","selected":null,"windows":[)" +
                            win("Engine", "m", 208, 118, 720, 480) + "," + win("Welcome", "f", 470, 200, 720, 520) +
                            "]}");
    // Every window hidden: nothing is focused.
    ok({R"({"op":"minimize","args":{"app":"Welcome"}})"});
    // With every window minimized, no window is focused and -1 comes back.
    EXPECT_EQ(shell_focused_window(shell), -1);
    EXPECT_NE(status().find(R"("focused":null)"), std::string::npos) << status();
    // focus restores and brings forward; maximized stays as it was.
    EXPECT_EQ(result_of(R"({"op":"focus","args":{"app":"Welcome"}})"), win("Welcome", "f", 470, 200, 720, 520));
    EXPECT_EQ(stamps(shell), "1 0");
    // Focusing Engine moves it back in front, giving "0 1" again.
    EXPECT_EQ(result_of(R"({"op":"focus","args":{"app":"Engine"}})"), win("Engine", "f", 208, 118, 720, 480));
    EXPECT_EQ(stamps(shell), "0 1");
    // Focus is logged as a bring-forward, the same text that open uses for a window already open.
    EXPECT_EQ(log(),
              "script open ok opened Engine\nscript minimize ok minimized Engine\n"
              "script minimize ok minimized Welcome\nscript focus ok brought Welcome to the front\n"
              "script focus ok brought Engine to the front\n");
}

// Without "on", maximize flips the flag; with "on" it sets it, and setting the value it already
// has still succeeds and is still logged.
TEST_F(ShellTest, MaximizeTogglesWithoutTouchingTheRectangle) {
    // Welcome is minimized, so the first maximize also has to unminimize it and bring it forward.
    ok({R"({"op":"open","args":{"app":"Engine"}})", R"({"op":"minimize","args":{"app":"Welcome"}})"});
    run_cases({
        // Unminimizes and brings forward.
        {R"({"op":"maximize","args":{"app":"Welcome"}})", ok_result(win("Welcome", "fM", 470, 200, 720, 520))},
        {R"({"op":"maximize","args":{"app":"Welcome"}})", ok_result(win("Welcome", "f", 470, 200, 720, 520))},
        {R"({"op":"maximize","args":{"app":"Welcome","on":true}})", ok_result(win("Welcome", "fM", 470, 200, 720, 520))},
        {R"({"op":"maximize","args":{"app":"Welcome","on":true}})", ok_result(win("Welcome", "fM", 470, 200, 720, 520))},
        {R"({"op":"maximize","args":{"app":"Welcome","on":false}})", ok_result(win("Welcome", "f", 470, 200, 720, 520))},
        {R"({"op":"maximize","args":{"app":"Welcome","on":false}})", ok_result(win("Welcome", "f", 470, 200, 720, 520))},
        {R"({"op":"maximize","args":{"app":"Engine","on":true}})", ok_result(win("Engine", "fM", 208, 118, 720, 480))},
    });
    // The final maximize brought Engine forward, leaving Welcome at index 0 of the stack.
    const ShellWindow& welcome = shell->windows[0];
    // The stored rectangle is still Welcome's first one after four changes of maximized.
    EXPECT_EQ(welcome.x, 470.0f);
    EXPECT_EQ(welcome.width, 720.0f);
    EXPECT_EQ(log(),
              "script open ok opened Engine\nscript minimize ok minimized Welcome\n"
              "script maximize ok maximized Welcome\nscript maximize ok restored Welcome\n"
              "script maximize ok maximized Welcome\nscript maximize ok maximized Welcome\n"
              "script maximize ok restored Welcome\nscript maximize ok restored Welcome\n"
              "script maximize ok maximized Engine\n");
}

// ---------------------------------------------------------------------------
// place

// Whole units are stored: where the window is, what status reports and
// what the change log says are one place, fractions cut to the unit below.
TEST_F(ShellTest, PlaceStoresWholeUnitsAndLogsWhatItStored) {
    // Welcome is maximized and Engine, opened after it, is in front and focused, which is why
    // Welcome shows no "f" below.
    ok({R"({"op":"maximize","args":{"app":"Welcome"}})", R"({"op":"open","args":{"app":"Engine"}})"});
    // Inputs left out keep their values, and any place clears maximized.
    run_cases({
        // Only width: the rest stays; a maximized window is put back.
        {R"({"op":"place","args":{"app":"Welcome","width":200}})", ok_result(win("Welcome", "", 470, 200, 200, 520))},
        {R"({"op":"place","args":{"app":"Welcome","x":-4000,"y":8000}})",
         ok_result(win("Welcome", "", -4000, 8000, 200, 520))},
        {R"({"op":"place","args":{"app":"Welcome","x":8000,"y":-4000,"height":150}})",
         ok_result(win("Welcome", "", 8000, -4000, 200, 150))},
        {R"({"op":"place","args":{"app":"Welcome","x":10.75,"y":-3.5,"width":8000,"height":300.9}})",
         ok_result(win("Welcome", "", 10, -4, 8000, 300))},
    });
    // place never reorders, so Welcome is still at index 0.
    const ShellWindow& welcome = shell->windows[0];
    // Fractions are floored, not rounded: 10.75 becomes 10, -3.5 becomes -4 and 300.9 becomes 300.
    EXPECT_EQ(welcome.x, 10.0f);
    EXPECT_EQ(welcome.y, -4.0f);
    EXPECT_EQ(welcome.height, 300.0f);
    EXPECT_FALSE(welcome.maximized);
    EXPECT_EQ(stamps(shell), "0 1");  // place leaves the stack alone
    // The log gives the stored, floored values, matching both status and the stored rectangle.
    EXPECT_EQ(s->log[s->log_count - 1].said, std::string("placed Welcome at 10, -4, 8000 by 300"));
    // The bounds hold what was given, before it is cut: 199.5 is below 200.
    EXPECT_NE(run(R"({"op":"place","args":{"app":"Welcome","width":199.5}})").find("bad_input"), std::string::npos);

    // place leaves minimized as it is.
    ok({R"({"op":"minimize","args":{"app":"Engine"}})"});
    // Only x changed; Engine keeps y 118 and its size, and stays minimized.
    EXPECT_EQ(result_of(R"({"op":"place","args":{"app":"Engine","x":0}})"), win("Engine", "m", 0, 118, 720, 480));
}

// Every given input is checked against its range before any is stored, so a refusal changes
// nothing.
TEST_F(ShellTest, PlaceChecksEveryRangeBeforeChangingAnything) {
    // Only the lower bound differs between inputs: -4000 for x and y, 200 for width and 150 for
    // height; all share 8000 as the upper bound.
    auto message = [](const char* input, const char* low) {
        return std::string("place's ") + input + " is from " + low +
               " to 8000, in the design's units: the screen is 1920 by 1080 of them.";
    };
    // Status is taken as text so any change at all, stored or shown, would fail the final
    // comparison.
    std::string before = status();
    // The bounds are applied to the value as given: 199.5 and 149.99 fail even though flooring
    // would have made them 199 and 149.
    run_cases({
        {R"({"op":"place","args":{"app":"Welcome","width":199.5}})", refused("bad_input", message("width", "200"))},
        {R"({"op":"place","args":{"app":"Welcome","x":8000.5}})", refused("bad_input", message("x", "-4000"))},
        {R"({"op":"place","args":{"app":"Welcome","x":-4000.5}})", refused("bad_input", message("x", "-4000"))},
        {R"({"op":"place","args":{"app":"Welcome","y":9e99}})", refused("bad_input", message("y", "-4000"))},
        {R"({"op":"place","args":{"app":"Welcome","height":149.99}})", refused("bad_input", message("height", "150"))},
        {R"({"op":"place","args":{"app":"Welcome","width":8001}})", refused("bad_input", message("width", "200"))},
        // Good values before a bad one are not stored, and the order of the
        // checks is x, y, width, height whatever the order of the args.
        {R"({"op":"place","args":{"app":"Welcome","height":1,"width":300,"y":-5000}})",
         refused("bad_input", message("y", "-4000"))},
        {R"({"op":"place","args":{"app":"Welcome","x":100,"height":10}})",
         refused("bad_input", message("height", "150"))},
    });
    // None of the refused calls moved, resized or refocused anything.
    EXPECT_EQ(status(), before);
}

// ---------------------------------------------------------------------------
// Refusals

TEST_F(ShellTest, RefusalsNameTheAppAndLeaveTheShellAsItWas) {
    // Engine is open but minimized, so the refusals below are tried against a stack with a hidden
    // window.
    ok({R"({"op":"open","args":{"app":"Engine"}})", R"({"op":"minimize","args":{"app":"Engine"}})"});
    std::string before = status();
    // The stamp counter is checked too, since a refusal must not use up a stamp.
    int32_t stamp_before = shell->next_stamp;
    std::vector<ShellLine> cases;
    // Each window command is tried with an unknown name and an empty name, and each but open with
    // an app that has no window.
    for (const char* op : {"open", "close", "focus", "minimize", "maximize", "place"}) {
        std::string head = std::string(R"({"op":")") + op + R"(","args":{"app":)";
        cases.push_back({head + R"("Nosuch"}})", refused("unknown_app", "There's no app called Nosuch.", k_apps_fix)});
        cases.push_back({head + R"(""}})", refused("unknown_app", "There's no app called .", k_apps_fix)});
        // Open is left out of the not-open case because opening Games would succeed.
        if (strcmp(op, "open") != 0)
            cases.push_back({head + R"("Games"}})", refused("not_open", "Games isn't open.", k_not_open_fix)});
    }
    // The core's own checks come before the handler's.
    const char* const k_inputs_fix = "Run ops to see what each command takes.";
    // Missing inputs, wrong types and unknown inputs are caught before any handler runs, so they
    // get bad_input and not unknown_app.
    cases.push_back({R"({"op":"open"})",
                     refused("bad_input", "open needs app: The app's name, as apps gives it, such as Engine.")});
    // A wrong type is reported with the value as JSON, here the number 3.
    cases.push_back({R"({"op":"close","args":{"app":3}})",
                     refused("bad_input", "close's app should be a string, and is 3.")});
    // The string value is echoed with its JSON quotes, escaped in the envelope.
    cases.push_back({R"({"op":"maximize","args":{"app":"Engine","on":"yes"}})",
                     refused("bad_input", R"(maximize's on should be true or false, and is \"yes\".)")});
    // Only unknown inputs get the ops fix, and the message lists what the command takes.
    cases.push_back({R"({"op":"place","args":{"app":"Engine","w":300}})",
                     refused("bad_input", "place takes no input called w. It takes app, x, y, width, height.",
                             k_inputs_fix)});
    // status takes no inputs, so any key at all is refused.
    cases.push_back({R"({"op":"status","args":{"app":"Engine"}})",
                     refused("bad_input", "status takes no input called app. It takes nothing.", k_inputs_fix)});
    // screenshot's sizes are ints, so 1.5 fails the type check before its range is looked at.
    cases.push_back({R"({"op":"screenshot","args":{"file":"x.png","width":1.5}})",
                     refused("bad_input", "screenshot's width should be a whole number, and is 1.5.")});
    // Every case refuses, so the shell must end up exactly as it was.
    run_cases(cases);
    EXPECT_EQ(status(), before);
    EXPECT_EQ(shell->next_stamp, stamp_before);
}

// One message covers both width and height, below or above the range, including zero, negative and
// huge values.
TEST_F(ShellTest, ScreenshotSizesOutsideTheRangeAreRefusedBeforeDrawing) {
    // This message carries no fix, unlike the unknown-input refusals.
    const std::string bad = refused("bad_input", "screenshot's width and height are from 16 to 8192 pixels.");
    for (const char* args : {R"({"file":"a.png","width":15})", R"({"file":"a.png","width":8193})",
                             R"({"file":"a.png","height":15})", R"({"file":"a.png","height":-720})",
                             R"({"file":"a.png","width":0,"height":720})", R"({"file":"a.png","width":8e15})"}) {
        // Each bad size is sent as a whole request, so it goes through the core's checks as well
        // as the handler's.
        EXPECT_EQ(run(std::string(R"({"op":"screenshot","args":)") + args + "}"), bad) << args;
    }
    // Nothing was drawn: no frame has run.
    EXPECT_EQ(shell->frame_width, 0);
    // The empty draw list confirms nothing was drawn.
    EXPECT_EQ(shell->draw_list.cmd_count, 0);
}

// ---------------------------------------------------------------------------
// The change log

TEST_F(ShellTest, ReadingCommandsLeaveNoEntryAndTheOthersAreLoggedWithTheirActor) {
    // Reading commands are never logged, and neither is a screenshot refused for its size.
    ok({R"({"op":"status"})", R"({"op":"apps"})"});
    run(R"({"op":"screenshot","args":{"file":"a.png","width":15}})");
    // Nothing has been logged yet, so the first change below gets seq 1.
    EXPECT_EQ(s->log_count, 0u);
    // The actor given in the request is stored with the change, and the full answer adds the
    // change's seq.
    EXPECT_EQ(run_full(R"({"op":"open","args":{"app":"Games"},"actor":"claude"})"),
              "{\"ok\":true,\"result\":" + win("Games", "f", 208, 118, 720, 480) + ",\"seq\":1}");
    // A refused close of an app with no window is still logged, marked refused, with the refusal's
    // message.
    run(R"({"op":"close","args":{"app":"Learn"}})");
    run(R"({"op":"status"})");
    // The status call after it adds no line, so the log ends with the refused close.
    EXPECT_EQ(log(), "claude open ok opened Games\nscript close refused refused: Learn isn't open.\n");
}

// Uses its own session and shell rather than the fixture, to test the action queue directly.
TEST(ShellQueue, ActionsPastEightAreDropped) {
    Session* session = session_new_app();
    ShellState* shell = shell_create(session);
    // Ten actions are queued; the app index cycles through the catalogue, so action 7 names app 1.
    for (int32_t i = 0; i < 10; i++) shell_queue_action(shell, "open", i % SHELL_APP_COUNT);
    // The queue stops at SHELL_MAX_ACTIONS; the extra two are dropped, not put in place of earlier
    // ones.
    EXPECT_EQ(shell->action_count, SHELL_MAX_ACTIONS);
    EXPECT_STREQ(shell->actions[7].op, "open");
    // Slot 7 still holds action 7 (7 mod 6 = 1), not action 9 (9 mod 6 = 3), which shows later
    // actions don't overwrite earlier ones.
    EXPECT_EQ(shell->actions[7].app, 1);
    // The shell is freed before the session it was created from.
    shell_free(shell);
    session_free(session);
    // Freeing a null shell must do nothing.
    shell_free(nullptr);  // harmless
}

}  // namespace
