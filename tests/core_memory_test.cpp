// Allocation wrappers, heap texts, StrBuf growth and the live-block count.
#include "core/memory.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Every test must hand back each block it got.
class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override { live_at_start = mem_live_blocks(); }
    void TearDown() override { EXPECT_EQ(mem_live_blocks(), live_at_start) << "blocks leaked"; }
    int64_t live_at_start = 0;
};

TEST_F(MemoryTest, ZallocGivesZeroedBlocksAndZeroSizeIsValid) {
    int64_t before = mem_live_blocks();
    unsigned char* empty = (unsigned char*)mem_zalloc(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], 0);
    EXPECT_EQ(mem_live_blocks(), before + 1);
    mem_release(empty);
    EXPECT_EQ(mem_live_blocks(), before);

    unsigned char* block = (unsigned char*)mem_zalloc(4096);
    for (int i = 0; i < 4096; i++) ASSERT_EQ(block[i], 0) << "byte " << i;
    mem_release(block);

    mem_release(nullptr);
    EXPECT_EQ(mem_live_blocks(), before);
}

TEST_F(MemoryTest, ResizeCountsOnlyNewBlocksAndKeepsContents) {
    int64_t before = mem_live_blocks();
    char* block = (char*)mem_resize(nullptr, 4);
    EXPECT_EQ(mem_live_blocks(), before + 1);
    memcpy(block, "abc", 4);
    block = (char*)mem_resize(block, 100000);
    EXPECT_EQ(mem_live_blocks(), before + 1);
    EXPECT_STREQ(block, "abc");
    block = (char*)mem_resize(block, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], 'a');
    EXPECT_EQ(mem_live_blocks(), before + 1);
    mem_release(block);
    EXPECT_EQ(mem_live_blocks(), before);
}

// The link's thread and the task pool allocate beside the main thread: a
// count that loses a step under that reports leaks that aren't there.
TEST_F(MemoryTest, CountStaysTrueWhileThreadsAllocateAtOnce) {
    const int32_t k_threads = 8, k_rounds = 20000, k_kept = 100;
    int64_t before = mem_live_blocks();
    std::vector<std::thread> threads;
    // Each thread also leaves blocks behind that outlive it, freed here on
    // another thread: its part of the count must not end with it.
    std::vector<std::vector<void*>> kept((size_t)k_threads);
    for (int32_t t = 0; t < k_threads; t++) {
        threads.emplace_back([&kept, t]() {
            for (int32_t i = 0; i < k_rounds; i++) {
                char* text = text_dup("x");
                void* block = mem_resize(nullptr, 16);
                mem_release(text);
                mem_release(block);
                if (i % (k_rounds / k_kept) == 0) kept[(size_t)t].push_back(mem_zalloc(8));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mem_live_blocks(), before + k_threads * k_kept);
    for (std::vector<void*>& blocks : kept)
        for (void* block : blocks) mem_release(block);
    EXPECT_EQ(mem_live_blocks(), before);
}

TEST_F(MemoryTest, TextDupOfAbsentGivesAbsentAndKeepsCount) {
    int64_t before = mem_live_blocks();
    EXPECT_EQ(text_dup(nullptr), nullptr);
    EXPECT_EQ(mem_live_blocks(), before);

    char* copy = text_dup("héllo");
    EXPECT_STREQ(copy, "héllo");
    EXPECT_EQ(mem_live_blocks(), before + 1);
    mem_release(copy);

    char* empty = text_dup("");
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    mem_release(empty);
}

TEST_F(MemoryTest, TextDupNKeepsInnerNulsAndEndsWithNul) {
    const char bytes[] = {'a', '\0', 'b', 'X'};
    char* copy = text_dup_n(bytes, 3);
    EXPECT_EQ(memcmp(copy, "a\0b\0", 4), 0);
    mem_release(copy);

    char* none = text_dup_n(nullptr, 0);
    ASSERT_NE(none, nullptr);
    EXPECT_STREQ(none, "");
    mem_release(none);
}

TEST_F(MemoryTest, TextSameTable) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {nullptr, nullptr, true}, {"a", nullptr, false}, {nullptr, "a", false}, {"", nullptr, false},
        {"", "", true},           {"abc", "abc", true},  {"abc", "abd", false}, {"ab", "abc", false},
        {"A", "a", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_same(c.a, c.b), c.same) << (c.a ? c.a : "(absent)") << " vs " << (c.b ? c.b : "(absent)");
    }
}

TEST_F(MemoryTest, TextPrintfFormatsAndEmptyResultIsNeverAbsent) {
    char* text = text_printf("%s %s: %s", "can't open", "a.json", "No such file or directory");
    EXPECT_STREQ(text, "can't open a.json: No such file or directory");
    mem_release(text);

    int64_t before = mem_live_blocks();
    char* empty = text_printf("%s", "");
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(mem_live_blocks(), before + 1);
    mem_release(empty);

    std::string long_text(5000, 'x');
    char* big = text_printf("<%s|%d>", long_text.c_str(), -42);
    EXPECT_EQ(std::string(big), "<" + long_text + "|-42>");
    mem_release(big);
}

TEST_F(MemoryTest, StrBufCapacityDoublesFrom64) {
    struct Case {
        size_t appended;
        uint64_t capacity;
    } cases[] = {{1, 64}, {63, 64}, {64, 128}, {127, 128}, {128, 256}, {200, 256}, {1000, 1024}};
    for (const Case& c : cases) {
        std::string bytes(c.appended, 'q');
        StrBuf one_piece = {};
        strbuf_append_bytes(&one_piece, bytes.data(), bytes.size());
        EXPECT_EQ(one_piece.capacity, c.capacity) << c.appended << " bytes at once";
        EXPECT_EQ(one_piece.length, c.appended);
        EXPECT_EQ(one_piece.data[one_piece.length], '\0');
        strbuf_release(&one_piece);

        StrBuf by_char = {};
        for (size_t i = 0; i < c.appended; i++) strbuf_append_char(&by_char, 'q');
        EXPECT_EQ(by_char.capacity, c.capacity) << c.appended << " bytes one by one";
        EXPECT_EQ(std::string(by_char.data, by_char.length), bytes);
        EXPECT_EQ(by_char.data[by_char.length], '\0');
        strbuf_release(&by_char);
    }
}

TEST_F(MemoryTest, StrBufCountsOneBlockForItsWholeLife) {
    int64_t before = mem_live_blocks();
    StrBuf buf = {};
    strbuf_append_text(&buf, "ab");
    EXPECT_EQ(mem_live_blocks(), before + 1);
    for (int i = 0; i < 1000; i++) strbuf_append_text(&buf, "0123456789");
    EXPECT_EQ(mem_live_blocks(), before + 1);
    EXPECT_EQ(buf.length, 2u + 10000u);
    strbuf_release(&buf);
    EXPECT_EQ(mem_live_blocks(), before);
    EXPECT_EQ(buf.data, nullptr);
    EXPECT_EQ(buf.length, 0u);
    EXPECT_EQ(buf.capacity, 0u);
    strbuf_release(&buf);  // releasing an empty buffer is harmless
}

TEST_F(MemoryTest, StrBufHoldsBinaryBytes) {
    StrBuf buf = {};
    const unsigned char bytes[] = {0, 1, 0, 255, 0};
    strbuf_append_bytes(&buf, bytes, sizeof bytes);
    strbuf_append_char(&buf, '\0');
    EXPECT_EQ(buf.length, 6u);
    EXPECT_EQ(memcmp(buf.data, bytes, sizeof bytes), 0);
    EXPECT_EQ(buf.data[5], '\0');
    EXPECT_EQ(buf.data[6], '\0');
    strbuf_release(&buf);
}

TEST_F(MemoryTest, StrBufAppendOfNothingStillEndsWithNul) {
    StrBuf buf = {};
    strbuf_append_bytes(&buf, nullptr, 0);
    ASSERT_NE(buf.data, nullptr);
    EXPECT_EQ(buf.length, 0u);
    EXPECT_EQ(buf.data[0], '\0');
    strbuf_append_text(&buf, "");
    EXPECT_EQ(buf.length, 0u);
    strbuf_release(&buf);
}

TEST_F(MemoryTest, StrBufPrintfAppendsAndSkipsEmptyResults) {
    StrBuf buf = {};
    strbuf_printf(&buf, "%s", "");
    EXPECT_EQ(buf.data, nullptr) << "an empty result appends nothing";
    strbuf_printf(&buf, "%d+%d", 2, 3);
    strbuf_printf(&buf, "%s", "");
    strbuf_printf(&buf, "=%.1f", 5.0);
    EXPECT_STREQ(buf.data, "2+3=5.0");
    EXPECT_EQ(buf.length, 7u);

    // A result longer than the room left grows the buffer first.
    std::string wide(300, 'w');
    strbuf_printf(&buf, "[%s]", wide.c_str());
    EXPECT_EQ(std::string(buf.data, buf.length), "2+3=5.0[" + wide + "]");
    EXPECT_EQ(buf.capacity, 512u);
    EXPECT_EQ(buf.data[buf.length], '\0');
    strbuf_release(&buf);
}

// A buffer's own bytes appended to itself, at the moment the append makes
// it grow: the bytes must be read before the old block goes (ASan reports a
// read of freed memory otherwise). Each case fills the buffer to just below
// a growth, then appends a part of itself that crosses it.
TEST_F(MemoryTest, StrBufAppendsItsOwnBytesAcrossAGrowth) {
    struct Case {
        size_t fill;    // bytes in the buffer first
        size_t from;    // where the appended part starts
        size_t count;   // how many bytes it is
    } cases[] = {
        {63, 0, 63},     // the whole buffer, growing from 64 to 128
        {63, 62, 1},     // its last byte, just one past the room
        {100, 10, 90},   // a middle part, growing from 128 to 256
        {255, 0, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fill);
        StrBuf buf = {};
        std::string expected;
        for (size_t i = 0; i < c.fill; i++) expected.push_back((char)('a' + i % 26));
        strbuf_append_bytes(&buf, expected.data(), expected.size());
        uint64_t capacity = buf.capacity;
        strbuf_append_bytes(&buf, buf.data + c.from, c.count);
        expected += expected.substr(c.from, c.count);
        EXPECT_GT(buf.capacity, capacity) << "the case must make the buffer grow";
        EXPECT_EQ(std::string(buf.data, buf.length), expected);
        EXPECT_EQ(buf.data[buf.length], '\0');
        // The same through a printf argument that points into the buffer.
        std::string twice = expected + "<" + expected + ">";
        strbuf_printf(&buf, "<%s>", buf.data);
        EXPECT_EQ(std::string(buf.data, buf.length), twice);
        strbuf_append_text(&buf, buf.data);
        EXPECT_EQ(std::string(buf.data, buf.length), twice + twice);
        strbuf_release(&buf);
    }
}

TEST_F(MemoryTest, StrBufTakeHandsOverTheBlock) {
    int64_t before = mem_live_blocks();
    StrBuf buf = {};
    strbuf_append_text(&buf, "kept");
    char* text = strbuf_take(&buf);
    EXPECT_STREQ(text, "kept");
    EXPECT_EQ(buf.data, nullptr);
    EXPECT_EQ(buf.length, 0u);
    EXPECT_EQ(buf.capacity, 0u);
    EXPECT_EQ(mem_live_blocks(), before + 1);
    mem_release(text);

    // A buffer that never held anything gives a new empty text.
    StrBuf empty = {};
    char* nothing = strbuf_take(&empty);
    ASSERT_NE(nothing, nullptr);
    EXPECT_STREQ(nothing, "");
    EXPECT_EQ(mem_live_blocks(), before + 1);
    mem_release(nothing);
    EXPECT_EQ(mem_live_blocks(), before);
}

TEST_F(MemoryTest, GrowthStartsAtEightThenDoublesUntilTheNeedFits) {
    struct Case {
        int32_t capacity, needed, expected;
    } cases[] = {
        {0, 0, 0}, {0, 1, 8}, {0, 8, 8}, {0, 9, 16}, {8, 8, 8}, {8, 9, 16}, {16, 17, 32}, {16, 100, 128}, {12, 13, 24},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mem_grow_capacity(c.capacity, c.needed), c.expected) << c.capacity << " for " << c.needed;
    EXPECT_EQ(mem_grow_capacity(uint32_t{8}, uint32_t{9}), 16u);
}

TEST_F(MemoryTest, ReserveKeepsItemsAndAddsOneBlockOnlyWhenFirstGrown) {
    int64_t before = mem_live_blocks();
    int32_t* items = nullptr;
    int32_t capacity = 0;
    for (int32_t i = 0; i < 20; i++) {
        mem_reserve(&items, &capacity, i + 1);
        items[i] = i * 7;
    }
    EXPECT_EQ(capacity, 32);
    for (int32_t i = 0; i < 20; i++) ASSERT_EQ(items[i], i * 7);
    EXPECT_EQ(mem_live_blocks(), before + 1);
    mem_reserve(&items, &capacity, 5);  // already holds it: unchanged
    EXPECT_EQ(capacity, 32);
    mem_release(items);
}

TEST_F(MemoryTest, Utf8CutNeverSplitsACharacterAndStepsBackAtMostThree) {
    struct Case {
        const char* text;
        size_t limit, expected;
    } cases[] = {
        {"abc", 5, 3},                        // fits
        {"abc", 3, 3},
        {"abcdef", 4, 4},                     // plain bytes cut at the limit
        {"a\xc3\xa9z", 2, 1},                 // inside é: back to before it
        {"a\xc3\xa9z", 3, 3},                 // right after é
        {"\xe2\x82\xac\xe2\x82\xac", 5, 3},   // inside the second €
        {"\xf0\x9f\x98\x80!", 3, 0},          // inside a 4-byte character: back to 0
        {"\xf0\x9f\x98\x80!", 4, 4},
        {"a\x80\x80\x80\x80\x80z", 5, 5},     // four continuations: not UTF-8, cut at the limit
        {"\x80\x80\x80", 2, 2},               // continuations from the start: cut at the limit
    };
    for (const Case& c : cases)
        EXPECT_EQ(text_utf8_cut(c.text, strlen(c.text), c.limit), c.expected) << c.text << " at " << c.limit;
}

} // namespace
