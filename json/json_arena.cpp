// The arena of one read: the reader places a whole tree's values, their
// arrays, their keys and their texts in a few large blocks, and the value
// code releases them when the last held value is freed (or the root of a
// tree as read goes). Both use it; it uses neither.
#include "json/json_internal.h"

struct JsonArenaBlock {
    JsonArenaBlock* next;
};

// The first block holds about this many bytes per byte of text (values,
// arrays, keys and texts of a typical document), within the two bounds below.
static constexpr size_t k_arena_per_text_byte = 3;
static constexpr size_t k_arena_first_min = 1024;
// Later blocks double in size up to this, so a large document costs few
// allocations and a small one wastes little.
static constexpr size_t k_arena_block_max = (size_t)8 << 20;

void json_arena_start(JsonArenaRoom* room, size_t text_length) {
    size_t first = text_length * k_arena_per_text_byte;
    if (first < k_arena_first_min) first = k_arena_first_min;
    if (first > k_arena_block_max) first = k_arena_block_max;
    JsonArenaBlock* block = (JsonArenaBlock*)mem_resize(nullptr, first);
    // A large document's blocks are filled at once: 2 MiB pages fault far less.
    mem_hint_huge_pages(block, first);
    block->next = nullptr;
    JsonArena* arena = (JsonArena*)(block + 1);
    arena->live = 1;  // the reader's own hold, dropped when it is done
    arena->changed = false;
    arena->blocks = block;
    room->arena = arena;
    room->next = (char*)(arena + 1);
    room->end = (char*)block + first;
    room->block_size = first;
}

void* json_arena_grow(JsonArenaRoom* room, size_t size) {
    size_t block = room->block_size * 2;
    if (block > k_arena_block_max) block = k_arena_block_max;
    if (block < size + sizeof(JsonArenaBlock)) block = size + sizeof(JsonArenaBlock);
    room->block_size = block;
    JsonArenaBlock* fresh = (JsonArenaBlock*)mem_resize(nullptr, block);
    mem_hint_huge_pages(fresh, block);
    JsonArenaBlock* first = room->arena->blocks;  // holds the arena itself, so stays first
    fresh->next = first->next;
    first->next = fresh;
    room->next = (char*)(fresh + 1) + size;
    room->end = (char*)fresh + block;
    return fresh + 1;
}

void json_arena_release(JsonArena* arena) {
    JsonArenaBlock* block = arena->blocks;
    while (block) {
        JsonArenaBlock* next = block->next;
        mem_release(block);  // the first block also holds the arena itself
        block = next;
    }
}
