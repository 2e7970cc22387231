// The reader's byte scans: every way (portable, SSE2, AVX2) of looking at a
// block of 64 bytes, and the inline scans, must find what a byte-by-byte look
// finds, and the reader must read alike with each way, wherever a quote,
// backslash, control byte or blank falls against the 16-, 32- and 64-byte
// blocks they look at, and wherever the text ends.
#include "json/json.h"
#include "json/json_internal.h"
#include "tests/json_text.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <memory>
#include <string>
#include <vector>

namespace {

struct ScanWay {
    const char* name;
    JsonScanLevel level;
    JsonBlockBitsFn block_bits;
};

// The ways this processor can run.
std::vector<ScanWay> ways_here() {
    std::vector<ScanWay> ways = {{"portable", JSON_SCAN_PORTABLE, json_block_bits_portable}};
#if defined(__x86_64__) && defined(__GNUC__)
    ways.push_back({"sse2", JSON_SCAN_SSE2, json_block_bits_sse2});
    if (json_scan_use(JSON_SCAN_AVX2)) ways.push_back({"avx2", JSON_SCAN_AVX2, json_block_bits_avx2});
    json_scan_use(JSON_SCAN_BEST);
#endif
    return ways;
}

bool blank(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool stop(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// Deterministic bytes for generated cases.
struct Dice {
    uint64_t state;
    uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (uint32_t)(state >> 33);
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

// The text in a heap block of exactly its size, so that a read past its end
// is caught by the address sanitizer.
std::unique_ptr<char[]> exact_copy(const std::string& text) {
    std::unique_ptr<char[]> copy(new char[text.size() ? text.size() : 1]);
    memcpy(copy.get(), text.data(), text.size());
    return copy;
}

TEST(JsonScan, EveryWayFindsWhatAByteByByteLookFinds) {
    // Runs of plain bytes (UTF-8 and bytes that are no UTF-8 among them) or
    // of blanks, with the odd stop byte, in texts of every length up to 200
    // that end in the middle of a block, looked at from every start.
    static const unsigned char k_plain[] = {'a', 'Z', '0', ' ', 0x7F, 0x80, 0xC3, 0xA9, 0xE3, 0xFF, 0x20, '/'};
    static const unsigned char k_stops[] = {'"', '\\', 0x00, 0x01, '\n', '\t', 0x1F};
    static const unsigned char k_blanks[] = {' ', ' ', ' ', '\n', '\r', '\t'};
    std::vector<ScanWay> ways = ways_here();
    Dice dice = {7};
    for (int round = 0; round < 400; round++) {
        size_t length = dice.below(201);
        std::string text(length, ' ');
        bool blanks = round % 2 == 0;
        for (size_t i = 0; i < length; i++) {
            if (dice.below(blanks ? 40 : 60) == 0) text[i] = (char)(blanks ? "x{\"0"[dice.below(4)] : k_stops[dice.below(7)]);
            else text[i] = (char)(blanks ? k_blanks[dice.below(6)] : k_plain[dice.below(12)]);
        }
        std::unique_ptr<char[]> copy = exact_copy(text);
        const char* begin = copy.get();
        const char* end = begin + length;
        for (size_t from = 0; from <= length; from++) {
            SCOPED_TRACE("round " + std::to_string(round) + " from " + std::to_string(from));
            size_t blank_end = from, stop_at = from;
            while (blank_end < length && blank((unsigned char)text[blank_end])) blank_end++;
            while (stop_at < length && !stop((unsigned char)text[stop_at])) stop_at++;
            EXPECT_EQ(json_skip_blanks(begin + from, end) - begin, (ptrdiff_t)blank_end);
            EXPECT_EQ(json_scan_plain(begin + from, end) - begin, (ptrdiff_t)stop_at);
            for (const ScanWay& way : ways) {
                SCOPED_TRACE(way.name);
                if (length - from >= 64) {
                    JsonBlockBits bits = way.block_bits(begin + from);
                    uint64_t blanks_here = 0, stops_here = 0;
                    for (int i = 0; i < 64; i++) {
                        unsigned char c = (unsigned char)text[from + i];
                        blanks_here |= (uint64_t)blank(c) << i;
                        stops_here |= (uint64_t)stop(c) << i;
                    }
                    EXPECT_EQ(bits.blank, blanks_here);
                    EXPECT_EQ(bits.stop, stops_here);
                }
            }
        }
    }
}

class JsonScanRead : public ::testing::Test {
protected:
    void SetUp() override { live_ = mem_live_blocks(); }
    void TearDown() override {
        json_scan_use(JSON_SCAN_BEST);
        EXPECT_EQ(mem_live_blocks(), live_) << "blocks leaked";
    }
    // What json_parse makes of the text (in a block of exactly its size)
    // with each way: the compact writing of the value, or the refusal. All
    // ways must agree; the portable way's verdict is given.
    std::string read_each_way(const std::string& text) {
        std::unique_ptr<char[]> copy = exact_copy(text);
        std::string first;
        for (const ScanWay& way : ways_) {
            EXPECT_TRUE(json_scan_use(way.level));
            char* error = nullptr;
            JsonValue* value = json_parse(copy.get(), text.size(), &error);
            std::string verdict;
            if (value) {
                char* written = json_write(value);
                verdict = written;
                mem_release(written);
            } else {
                verdict = std::string("refused: ") + error;
            }
            json_free(value);
            mem_release(error);
            if (&way == &ways_[0]) first = verdict;
            else EXPECT_EQ(verdict, first) << way.name << " reads differently";
        }
        return first;
    }
    std::vector<ScanWay> ways_ = ways_here();
    int64_t live_ = 0;
};

TEST_F(JsonScanRead, AStringsEveryByteCountsWhereverItFallsInABlock) {
    // One byte of note at every offset of a string that starts anywhere in
    // its block, and at every distance from the text's end.
    struct Case {
        const char* what;  // as written in the string
        const char* read;  // what the string holds then, or absent for a refusal
        const char* message;
        int fault_offset;  // the refusal's column, counted from the byte of note
    };
    static const Case k_cases[] = {
        {"\\\"", "\"", nullptr, 0},
        {"\\\\", "\\", nullptr, 0},
        {"\\/", "/", nullptr, 0},
        {"\\n", "\n", nullptr, 0},
        {"\\u00e9", "\xC3\xA9", nullptr, 0},
        {"\\ud83d\\ude00", "\xF0\x9F\x98\x80", nullptr, 0},
        {"\xC3\xA9", "\xC3\xA9", nullptr, 0},
        {"\xE3\x81", "\xE3\x81", nullptr, 0},  // bytes that are no UTF-8 stay as they are
        {"\xFF", "\xFF", nullptr, 0},
        {"\x7F", "\x7F", nullptr, 0},
        {"\x01", nullptr, "a string can't hold a raw control character; write it as \\n, \\t or \\u00XX", 0},
        {"\n", nullptr, "a string can't hold a raw control character; write it as \\n, \\t or \\u00XX", 0},
        {"\x1F", nullptr, "a string can't hold a raw control character; write it as \\n, \\t or \\u00XX", 0},
        {"\\x", nullptr, "a backslash is followed by one of \" \\ / b f n r t u", 1},
        {"\\u12g", nullptr, "\\u needs four hex digits, and surrogates come in pairs", 2},
        {"\\u0000", nullptr, "a string can't hold \\u0000", 6},
    };
    for (const Case& c : k_cases) {
        for (int before = 0; before < 70; before++) {
            for (int after : {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65}) {
                for (int pad : {0, 13, 60}) {
                    SCOPED_TRACE(std::string("case ") + c.what + " pad " + std::to_string(pad) + " before " +
                                 std::to_string(before) + " after " + std::to_string(after));
                    std::string head(pad, ' ');
                    head += "[\"" + std::string((size_t)before, 'a');
                    std::string tail = std::string((size_t)after, 'b') + "\"]";
                    std::string verdict = read_each_way(head + c.what + tail);
                    if (c.read) {
                        EXPECT_EQ(verdict, "[" + json_quoted(std::string((size_t)before, 'a') + c.read +
                                                         std::string((size_t)after, 'b')) + "]");
                    } else {
                        int column = (int)head.size() + 1 + c.fault_offset;
                        EXPECT_EQ(verdict, "refused: line 1, column " + std::to_string(column) + ": " + c.message);
                    }
                    // Cut short inside the string, it never ends.
                    std::string cut = head + c.what + std::string((size_t)after, 'b');
                    if (c.read) {
                        EXPECT_EQ(read_each_way(cut), "refused: line 1, column " + std::to_string(cut.size() + 1) +
                                                          ": this string never ends");
                    }
                }
            }
        }
    }
}

TEST_F(JsonScanRead, BlanksOfEveryLengthBeforeEveryToken) {
    // Runs of 0 to 200 blanks of every kind between the tokens, and a byte
    // that isn't one right after them; a refusal's line and column count
    // the blanks' line breaks.
    static const char k_blanks[] = {' ', '\t', '\r', '\n'};
    Dice dice = {11};
    for (int run = 0; run <= 200; run++) {
        auto blanks = [&]() {
            std::string s;
            for (int i = 0; i < run; i++) s += k_blanks[dice.below(run % 5 == 0 ? 1 : 4)];
            return s;
        };
        SCOPED_TRACE("run " + std::to_string(run));
        std::string text = blanks() + "{" + blanks() + "\"k\"" + blanks() + ":" + blanks() + "[" + blanks() + "1" +
                           blanks() + "," + blanks() + "\"s\"" + blanks() + "]" + blanks() + "}" + blanks();
        EXPECT_EQ(read_each_way(text), "{\"k\":[1,\"s\"]}");
        std::string bad = blanks() + "[" + blanks() + "@" + blanks();
        size_t at = bad.find('@');
        size_t line_start = bad.rfind('\n', at);
        int line = 1 + (int)std::count(bad.begin(), bad.begin() + (ptrdiff_t)at, '\n');
        int column = (int)(line_start == std::string::npos ? at + 1 : at - line_start);
        EXPECT_EQ(read_each_way(bad), "refused: line " + std::to_string(line) + ", column " + std::to_string(column) +
                                          ": a value starts with { [ \" a digit, -, true, false or null");
    }
}

// Writes value with random blanks between its tokens and a random choice of
// escapes for each string byte, as another writer might.
void write_loosely(std::string* out, const JsonValue* value, Dice* dice) {
    auto blanks = [&]() {
        static const char k_blanks[] = {' ', ' ', '\n', '\t', '\r'};
        uint32_t n = dice->below(4) == 0 ? dice->below(90) : dice->below(3);
        for (uint32_t i = 0; i < n; i++) *out += k_blanks[dice->below(5)];
    };
    auto string = [&](const char* text) {
        *out += '"';
        for (const char* p = text; *p; p++) {
            unsigned char c = (unsigned char)*p;
            if (c == '"' || c == '\\' || c < 0x20 || dice->below(30) == 0) {
                char hex[8];
                snprintf(hex, sizeof hex, "\\u%04x", c);
                if (c == '"') *out += dice->below(2) ? "\\\"" : "\\u0022";
                else if (c == '\\') *out += "\\\\";
                else if (c == '/' && dice->below(2)) *out += "\\/";
                else if (c == '\n') *out += "\\n";
                else if (c < 0x80) *out += hex;
                else *out += (char)c;
            } else {
                *out += (char)c;
            }
        }
        *out += '"';
    };
    blanks();
    switch (value->kind) {
    case JSON_STRING: string(value->text); break;
    case JSON_LIST:
    case JSON_OBJECT: {
        bool object = value->kind == JSON_OBJECT;
        *out += object ? '{' : '[';
        for (int32_t i = 0; i < value->count; i++) {
            if (i) *out += ',';
            if (object) {
                blanks();
                string(value->keys[i]);
                blanks();
                *out += ':';
            }
            write_loosely(out, value->items[i], dice);
        }
        blanks();
        *out += object ? '}' : ']';
        break;
    }
    default: {
        char* compact = json_write(value);
        *out += compact;
        mem_release(compact);
    }
    }
    blanks();
}

// A random tree: strings of every length up to 150 with quotes,
// backslashes, slashes, line breaks and UTF-8 in them.
JsonValue* random_tree(Dice* dice, int depth) {
    static const char* const k_pieces[] = {"a", "bc", "\"", "\\", "/", "\n", "\xC3\xA9", "\xE2\x82\xAC", " ", "\x7F"};
    uint32_t kind = depth > 3 ? dice->below(2) : dice->below(4);
    if (kind == 0) {
        std::string text;
        uint32_t length = dice->below(4) == 0 ? dice->below(151) : dice->below(20);
        while (text.size() < length) text += dice->below(6) ? k_pieces[0] : k_pieces[dice->below(10)];
        return json_new_string(text.c_str());
    }
    if (kind == 1) return json_new_number((double)(int32_t)dice->next() / 64.0);
    JsonValue* container = kind == 2 ? json_new_list() : json_new_object();
    uint32_t n = dice->below(6);
    for (uint32_t i = 0; i < n; i++) {
        JsonValue* item = random_tree(dice, depth + 1);
        if (kind == 2) json_push(container, item);
        else json_set(container, ("key" + std::string(i * 7, 'k') + std::to_string(i)).c_str(), item);
    }
    return container;
}

TEST_F(JsonScanRead, LooselyWrittenTreesReadBackWhole) {
    Dice dice = {2024};
    for (int round = 0; round < 300; round++) {
        JsonValue* tree = random_tree(&dice, 0);
        std::string text;
        write_loosely(&text, tree, &dice);
        char* compact = json_write(tree);
        EXPECT_EQ(read_each_way(text), compact) << text;
        mem_release(compact);
        json_free(tree);
    }
}

TEST_F(JsonScanRead, VeryLongStrings) {
    // A megabyte of plain text, then one escape and one raw control byte
    // far beyond the first block.
    std::string plain(1 << 20, 'x');
    EXPECT_EQ(read_each_way("\"" + plain + "\""), "\"" + plain + "\"");
    EXPECT_EQ(read_each_way("\"" + plain + "\\t" + plain + "\""), "\"" + plain + "\\t" + plain + "\"");
    EXPECT_EQ(read_each_way("\"" + plain + "\x02\""),
              "refused: line 1, column " + std::to_string(plain.size() + 2) +
                  ": a string can't hold a raw control character; write it as \\n, \\t or \\u00XX");
    EXPECT_EQ(read_each_way("\"" + plain), "refused: line 1, column " + std::to_string(plain.size() + 2) +
                                               ": this string never ends");
}

}  // namespace
