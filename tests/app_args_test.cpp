// The command line: every option, its checks and the usage text.
#include <gtest/gtest.h>

#include "app/app.h"

#include <string.h>

#include <list>
#include <string>
#include <vector>

namespace {

// The settings borrow from argv, so the words live as long as the result
// (in list nodes, which a move leaves where they are).
struct Parsed {
    // Owns the text of every word; the list is filled before any c_str() pointer is taken, so the
    // pointers in argv and in the parsed settings all point into these nodes.
    std::list<std::string> words;
    // The parser's verdict: APP_ARGS_RUN, APP_ARGS_VERSION or APP_ARGS_REFUSED are the values
    // these tests expect.
    AppArgsResult result;
    // Filled by app_args_parse; its string members, such as shot and requests, point into words.
    AppArgs args;
};

// argv[0] is added.
Parsed parse(const std::vector<std::string>& words) {
    Parsed p;
    p.words.assign(words.begin(), words.end());
    // A program name fills argv[0] and the options start at argv[1], so argc counts it: an empty
    // word list still gives argc 1.
    std::vector<const char*> argv = {"Quenby"};
    for (const std::string& w : p.words) argv.push_back(w.c_str());
    // The int cast matches the parser's argc type; argv.data() only lives for this call, which is
    // fine because the settings keep pointers to the words, not to argv.
    p.result = app_args_parse((int)argv.size(), argv.data(), &p.args);
    return p;
}

TEST(AppArgs, UsageTextIsTheFixedBytes) {
    const std::string expected =
        "Quenby 0.1.0\n\n  Quenby                    open the app\n  Quenby --agent            open it, and take "
        "commands from `qor call` run in this folder\n  Quenby --serve            the same with no window\n  "
        "Quenby --shot file.png    write a picture of the app and exit\n      --size WIDTHxHEIGHT      the "
        "picture's size (default 1280x720)\n      --scale N                the display scale to draw it at "
        "(default 1)\n      --do '{\"op\":...}'        a command to run first; may be given several times\n  "
        "Quenby --version\n";
    // Checking the byte count as well as the text makes any change to the usage layout, even a
    // single space, fail here until both 506 and the expected string are updated.
    EXPECT_EQ(strlen(app_usage_text), 506u);
    EXPECT_EQ(std::string(app_usage_text), expected);
    EXPECT_STREQ(app_version_text, "0.1.0");
}

TEST(AppArgs, NoArgumentsOpensTheAppWithTheDefaults) {
    // No words at all is argc 1, the plain start: every setting must come back at its default.
    Parsed p = parse({});
    ASSERT_EQ(p.result, APP_ARGS_RUN);
    EXPECT_EQ(p.args.width, 1280);
    EXPECT_EQ(p.args.height, 720);
    EXPECT_EQ(p.args.scale, 1.0f);
    EXPECT_EQ(p.args.shot, nullptr);
    EXPECT_FALSE(p.args.agent);
    EXPECT_FALSE(p.args.serve);
    EXPECT_EQ(p.args.request_count, 0);
}

TEST(AppArgs, OptionsAreReadLeftToRight) {
    // Traced left to right: shot a.png, the first request, size 640x480, shot b.png, scale 2,
    // agent, the second request; requests keep their order and nothing here sets serve.
    Parsed p = parse({"--shot", "a.png", "--do", "{\"op\":\"ops\"}", "--size", "640x480", "--shot", "b.png",
                      "--scale", "2", "--agent", "--do", "second"});
    ASSERT_EQ(p.result, APP_ARGS_RUN);
    EXPECT_STREQ(p.args.shot, "b.png");  // a later --shot replaces the first
    EXPECT_EQ(p.args.width, 640);
    EXPECT_EQ(p.args.height, 480);
    EXPECT_EQ(p.args.scale, 2.0f);
    EXPECT_TRUE(p.args.agent);
    EXPECT_FALSE(p.args.serve);
    ASSERT_EQ(p.args.request_count, 2);
    EXPECT_STREQ(p.args.requests[0], "{\"op\":\"ops\"}");
    EXPECT_STREQ(p.args.requests[1], "second");
}

TEST(AppArgs, ServeAlsoSetsAgent) {
    Parsed p = parse({"--serve"});
    ASSERT_EQ(p.result, APP_ARGS_RUN);
    EXPECT_TRUE(p.args.serve);
    EXPECT_TRUE(p.args.agent);
}

TEST(AppArgs, VersionIsAnsweredWhereverItIsUnlessAWordBeforeItIsRefused) {
    EXPECT_EQ(parse({"--version"}).result, APP_ARGS_VERSION);
    // --version answers as soon as it is reached, so the unknown word after it is never examined.
    EXPECT_EQ(parse({"--agent", "--version", "nonsense"}).result, APP_ARGS_VERSION);
    // 10x10 is below the least side of 16, so the line is refused at --size before --version is
    // reached.
    EXPECT_EQ(parse({"--size", "10x10", "--version"}).result, APP_ARGS_REFUSED);
    // The unknown word is met first and refuses the line, so --version never gets its turn.
    EXPECT_EQ(parse({"nonsense", "--version"}).result, APP_ARGS_REFUSED);
}

TEST(AppArgs, SizeIsTwoNumbersFrom16To8192) {
    struct Case {
        const char* text;
        bool accepted;
        int32_t width, height;
    };
    // 4294968576 is 2^32 + 1280: a width cut to 32 bits would read as 1280 and pass, so this case
    // shows the value is refused instead.
    const Case cases[] = {
        {"16x16", true, 16, 16},
        {"8192x8192", true, 8192, 8192},
        {" 800x 600", true, 800, 600},       // blanks before each number
        {"800x600 and more", true, 800, 600},  // text after the height is ignored
        {"+800x600", true, 800, 600},
        {"15x720", false, 0, 0},
        {"1280x8193", false, 0, 0},
        {"1280", false, 0, 0},
        {"1280X720", false, 0, 0},  // lowercase x only
        {"1280 x720", false, 0, 0},
        {"x720", false, 0, 0},
        {"-1280x720", false, 0, 0},
        {"", false, 0, 0},
        // Past the int range: refused, not wrapped into range.
        {"4294968576x720", false, 0, 0},
        {"1280x99999999999999999999", false, 0, 0},
    };
    for (const Case& c : cases) {
        Parsed p = parse({"--size", c.text});
        EXPECT_EQ(p.result, c.accepted ? APP_ARGS_RUN : APP_ARGS_REFUSED) << c.text;
        // Width and height are compared only when the line was both meant to run and did, so a
        // refused case reports a single failure and reads no unset sizes.
        if (c.accepted && p.result == APP_ARGS_RUN) {
            EXPECT_EQ(p.args.width, c.width) << c.text;
            EXPECT_EQ(p.args.height, c.height) << c.text;
        }
    }
}

TEST(AppArgs, ScaleIsFromHalfToFour) {
    struct Case {
        const char* text;
        bool accepted;
    };
    // 4.0000000001 passes while 4.01 fails, so the bound is checked on the value after conversion
    // to float, where the first becomes exactly 4.
    const Case cases[] = {
        {"0.5", true},  {"4", true},     {"1.25", true},  {"4.0000000001", true},  // rounds to 4 as a float
        {"0.49", false}, {"4.01", false}, {"abc", false}, {"nan", false},        {"inf", false},
        {"", false},     {"-1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse({"--scale", c.text}).result, c.accepted ? APP_ARGS_RUN : APP_ARGS_REFUSED) << c.text;
}

TEST(AppArgs, OptionWithoutItsArgumentAndUnknownWordsAreRefused) {
    // The first four name an option with its value missing at the end of the line; the rest are
    // words the parser does not take, including -v, --help and the empty word.
    const std::vector<std::vector<std::string>> refused = {
        {"--shot"}, {"--size"}, {"--scale"}, {"--do"}, {"open"}, {"--agent", "-v"}, {"--help"}, {""},
    };
    for (const auto& words : refused) EXPECT_EQ(parse(words).result, APP_ARGS_REFUSED) << words[0];
}

TEST(AppArgs, ThirtyTwoRequestsAreKeptAndAThirtyThirdRefusesTheLine) {
    std::vector<std::string> words;
    // 32 pairs of --do fill the request list exactly; the test then adds a 33rd to the same words
    // to show that one more refuses the whole line rather than being dropped.
    for (int i = 0; i < 32; i++) {
        words.push_back("--do");
        words.push_back("r" + std::to_string(i));
    }
    Parsed p = parse(words);
    ASSERT_EQ(p.result, APP_ARGS_RUN);
    ASSERT_EQ(p.args.request_count, 32);
    EXPECT_STREQ(p.args.requests[31], "r31");
    words.push_back("--do");
    words.push_back("r32");
    EXPECT_EQ(parse(words).result, APP_ARGS_REFUSED);
}

}  // namespace
