// The arena of one read on its own: bytes handed out 8-aligned and apart,
// blocks added as the room runs out (one past the usual cap when a single
// take needs it), and every block given back once the last hold goes.
#include "json/json_internal.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <vector>

namespace {

struct Taken {
    unsigned char* at;
    size_t size;
    unsigned char mark;
};

TEST(JsonArena, HandsOutAlignedBytesAndGivesEveryBlockBack) {
    int64_t live = mem_live_blocks();
    JsonArenaRoom room = {};
    json_arena_start(&room, 10);  // the smallest first block
    EXPECT_EQ(room.arena->live, 1u);

    // Odd sizes through several blocks, then one take bigger than any block
    // grows to; each is filled with its own mark and checked at the end, so
    // overlaps show (and the sanitizer sees any byte past a block).
    const size_t sizes[] = {1, 7, 8, 13, 24, 100, 1000, 5000};
    const size_t big = (size_t)9 << 20;
    std::vector<Taken> taken;
    for (int round = 0; round < 40; round++) {
        for (size_t size : sizes) {
            unsigned char mark = (unsigned char)(taken.size() * 37 + 1);
            unsigned char* at = (unsigned char*)json_arena_take(&room, size);
            EXPECT_EQ((uintptr_t)at % 8, 0u) << size;
            memset(at, mark, size);
            taken.push_back({at, size, mark});
        }
    }
    unsigned char* at = (unsigned char*)json_arena_take(&room, big);
    memset(at, 0xAB, big);
    taken.push_back({at, big, 0xAB});
    for (const Taken& t : taken) {
        bool intact = true;
        for (size_t i = 0; i < t.size && intact; i++) intact = t.at[i] == t.mark;
        EXPECT_TRUE(intact) << t.size << " bytes";
    }
    EXPECT_GT(mem_live_blocks(), live + 2);  // it did grow

    json_arena_drop(room.arena);  // the last hold: every block goes
    EXPECT_EQ(mem_live_blocks(), live);
}

}  // namespace
