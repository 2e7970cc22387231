// The strict JSON reader: one pass over the bytes, no backtracking, and a
// refusal that names the line, the column and what is wrong there.
#include "json/json.h"
#include "json/json_internal.h"

#include <limits.h>
#include <string.h>

// A value may sit inside at most this many lists and objects.
static const int k_max_depth = 128;
// Up to this many members the duplicate-key test looks at a bit a key, and
// only when an earlier key set that bit compares with each earlier key's
// hash (and the key's bytes when they agree); past it a temporary table
// keeps big objects linear.
static const int32_t k_hash_from = 64;

static const char* const k_msg_missing = "a value is missing here";
static const char* const k_msg_deep = "this is nested too deep";
static const char* const k_msg_start = "a value starts with { [ \" a digit, -, true, false or null";
static const char* const k_msg_after = "there's something after the end of the value";
static const char* const k_msg_list = "a list goes on with a comma or ends with ]";
static const char* const k_msg_key = "an object's key is a string in double quotes";
static const char* const k_msg_duplicate = "this key is already in the object";
static const char* const k_msg_colon = "a key is followed by a colon";
static const char* const k_msg_object = "an object goes on with a comma or ends with }";
static const char* const k_msg_unended = "this string never ends";
static const char* const k_msg_control =
    "a string can't hold a raw control character; write it as \\n, \\t or \\u00XX";
static const char* const k_msg_escape = "a backslash is followed by one of \" \\ / b f n r t u";
static const char* const k_msg_unicode = "\\u needs four hex digits, and surrogates come in pairs";
static const char* const k_msg_nul = "a string can't hold \\u0000";
// A number's faults, by json_number_read's verdict.
static const char* const k_msg_number[] = {
    nullptr,                                   // JSON_NUMBER_OK
    "a number needs a digit here",             // JSON_NUMBER_NO_DIGIT
    "a number needs a digit after its point",  // JSON_NUMBER_NO_FRACTION_DIGIT
    "a number needs a digit in its exponent",  // JSON_NUMBER_NO_EXPONENT_DIGIT
    "this number is too big to hold",          // JSON_NUMBER_TOO_BIG
};

struct JsonReader {
    const char* start;
    const char* p;
    const char* end;
    const char* message;  // the first refusal; reading stops there
    const char* error_at;
    char* scratch;        // strings with escapes are decoded here first
    size_t scratch_capacity;
    // What the 64 bytes at `block` are (when block_length is 64): which are
    // no blanks, and which end a plain run in a string. One look at a block
    // serves every run of blanks and every string in it.
    const char* block;
    size_t block_length;
    uint64_t nonblank, stop;
    JsonArenaRoom room;   // the arena this read places its values in
    size_t made;          // held values not yet added to the arena's count (flush_made)
    // Elements and members of the containers being read, until each closes
    // and gets its arrays of the right size.
    JsonValue** values;
    size_t value_count, value_capacity;
    char** keys;
    uint64_t* key_hashes;  // beside keys, each key's hash (read_key)
    size_t key_count, key_capacity, key_hash_capacity;
    // The duplicate-key tables of the objects being read, innermost last:
    // an outer one only grows once the inner ones are done.
    uint64_t* slots;
    size_t slot_count, slot_capacity;
};

// A new held value of that kind, all else zero.
static inline JsonValue* new_value(JsonReader* r, JsonKind kind) {
    char* at = (char*)json_arena_take(&r->room, sizeof(JsonArena*) + sizeof(JsonValue));
    memcpy(at, &r->room.arena, sizeof(JsonArena*));
    JsonValue* value = (JsonValue*)(at + sizeof(JsonArena*));
    memset(value, 0, sizeof *value);
    value->kind = kind;
    value->held = JSON_HELD_VALUE;
    r->made++;
    return value;
}

// Adds the values made so far to the arena's count, as must be done before
// any of them is freed.
static inline void flush_made(JsonReader* r) {
    r->room.arena->live += r->made;
    r->made = 0;
}

static inline void push_value(JsonReader* r, JsonValue* value) {
    if (r->value_count == r->value_capacity) mem_reserve(&r->values, &r->value_capacity, r->value_count + 1);
    r->values[r->value_count++] = value;
}

static inline void push_key(JsonReader* r, char* key, uint64_t hash) {
    if (r->key_count == r->key_capacity) {
        mem_reserve(&r->keys, &r->key_capacity, r->key_count + 1);
        mem_reserve(&r->key_hashes, &r->key_hash_capacity, r->key_capacity);
    }
    r->key_hashes[r->key_count] = hash;
    r->keys[r->key_count++] = key;
}

// Frees the values a failed container had read so far.
static void drop_values(JsonReader* r, size_t from) {
    flush_made(r);
    for (size_t i = from; i < r->value_count; i++) json_free(r->values[i]);
    r->value_count = from;
}

// Gives the container the values (and keys) read since `from`, in arena
// arrays of exactly that many; `capacity` is still the usual growth's for
// the count, the room json_unhold makes once the container grows.
static void settle(JsonReader* r, JsonValue* container, size_t from, size_t keys_from) {
    size_t n = r->value_count - from;
    if (n == 0) return;
    JsonValue** items = (JsonValue**)json_arena_take(&r->room, n * sizeof(JsonValue*));
    for (size_t i = 0; i < n; i++) items[i] = r->values[from + i];
    container->items = items;
    if (container->kind == JSON_OBJECT) {
        char** keys = (char**)json_arena_take(&r->room, n * sizeof(char*));
        for (size_t i = 0; i < n; i++) keys[i] = r->keys[keys_from + i];
        container->keys = keys;
        container->held |= JSON_HELD_KEYS;
        r->key_count = keys_from;
    }
    container->held |= JSON_HELD_ITEMS;
    container->count = (int32_t)n;
    container->capacity = mem_grow_capacity<int32_t>(0, (int32_t)n);
    r->value_count = from;
}

// Every refusal goes through here; the first one wins.
static bool refuse(JsonReader* r, const char* at, const char* message) {
    if (!r->message) {
        r->message = message;
        r->error_at = at;
    }
    return false;
}

// Looks at the 64 bytes at p (there must be that many).
static inline void look_at_block(JsonReader* r, const char* p) {
    JsonBlockBits bits = json_block_bits(p);
    r->block = p;
    r->block_length = 64;
    r->nonblank = ~bits.blank;
    r->stop = bits.stop;
}

static inline void skip_blanks(JsonReader* r) {
    const char* p = r->p;
    if (p == r->end || (unsigned char)*p > ' ') return;
    for (;;) {
        size_t at = (size_t)(p - r->block);
        if (at >= r->block_length) {
            if (r->end - p < 64) {
                r->p = json_skip_blanks(p, r->end);
                return;
            }
            look_at_block(r, p);
            at = 0;
        }
        uint64_t rest = r->nonblank >> at;
        if (rest) {
            r->p = p + __builtin_ctzll(rest);
            return;
        }
        p = r->block + 64;
    }
}

// json_scan_plain by the reader's looks at whole blocks.
static inline const char* scan_plain(JsonReader* r, const char* p) {
    for (;;) {
        size_t at = (size_t)(p - r->block);
        if (at >= r->block_length) {
            if (r->end - p < 64) return json_scan_plain(p, r->end);
            look_at_block(r, p);
            at = 0;
        }
        uint64_t rest = r->stop >> at;
        if (rest) return p + __builtin_ctzll(rest);
        p = r->block + 64;
    }
}

static bool read_hex4(const char* p, const char* end, uint32_t* out) {
    if (end - p < 4) return false;
    uint32_t u = 0;
    for (int i = 0; i < 4; i++) {
        char c = p[i];
        uint32_t d;
        if (c >= '0' && c <= '9') d = (uint32_t)(c - '0');
        else if (c >= 'a' && c <= 'f') d = (uint32_t)(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = (uint32_t)(c - 'A' + 10);
        else return false;
        u = u * 16 + d;
    }
    *out = u;
    return true;
}

// Writes a code point as UTF-8 at out (room for 4); gives the bytes written.
static inline size_t put_utf8(char* out, uint32_t cp) {
    if (cp < 0x80) {
        out[0] = (char)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (char)(0xC0 | (cp >> 6));
        out[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = (char)(0xE0 | (cp >> 12));
        out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (cp >> 18));
    out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

// Room in the scratch buffer for `needed` bytes in all.
static inline char* scratch_room(JsonReader* r, size_t needed) {
    if (needed > r->scratch_capacity) mem_reserve(&r->scratch, &r->scratch_capacity, needed);
    return r->scratch;
}

// Reads one \u escape (p at the "u"); moves p past it and gives the code point.
static bool read_unicode_escape(JsonReader* r, const char** at, uint32_t* out) {
    const char* digits = *at + 1;
    uint32_t u;
    if (!read_hex4(digits, r->end, &u)) return refuse(r, digits, k_msg_unicode);
    const char* p = digits + 4;
    if (u == 0) return refuse(r, p, k_msg_nul);
    if (u >= 0xDC00 && u <= 0xDFFF) return refuse(r, p, k_msg_unicode);
    if (u >= 0xD800 && u <= 0xDBFF) {
        uint32_t low;
        if (r->end - p < 2 || p[0] != '\\' || p[1] != 'u' || !read_hex4(p + 2, r->end, &low))
            return refuse(r, p, k_msg_unicode);
        p += 6;
        if (low < 0xDC00 || low > 0xDFFF) return refuse(r, p, k_msg_unicode);
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    }
    *at = p;
    *out = u;
    return true;
}

// The rest of a string whose plain start runs from `start` to p, where an
// escape, a control byte or the text's end stops it: decoded straight into
// the scratch buffer, a plain run copied whole, an escape written as its
// bytes. Out of line: most strings never come here.
static __attribute__((noinline)) const char* read_escaped(JsonReader* r, const char* start, const char* p,
                                                         size_t* length) {
    size_t n = (size_t)(p - start);
    char* out = scratch_room(r, n + 64);
    memcpy(out, start, n);
    for (;;) {
        if (p == r->end) {
            refuse(r, p, k_msg_unended);
            return nullptr;
        }
        unsigned char c = (unsigned char)*p;
        if (c == '"') break;
        if (c != '\\') {
            refuse(r, p, k_msg_control);
            return nullptr;
        }
        p++;
        if (p == r->end) {
            refuse(r, p, k_msg_unended);
            return nullptr;
        }
        out = scratch_room(r, n + 4);
        char plain = 0;
        switch (*p) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
            uint32_t cp;
            if (!read_unicode_escape(r, &p, &cp)) return nullptr;
            n += put_utf8(out + n, cp);
            break;
        }
        default:
            refuse(r, p, k_msg_escape);
            return nullptr;
        }
        if (plain) {
            out[n++] = plain;
            p++;
        }
        const char* run = p;
        p = scan_plain(r, p);
        size_t run_length = (size_t)(p - run);
        out = scratch_room(r, n + run_length);
        memcpy(out + n, run, run_length);
        n += run_length;
    }
    r->p = p + 1;
    *length = n;
    return out;
}

// Reads a string whose opening quote is just behind r->p; gives its bytes
// (in the text itself, or decoded into the scratch buffer) and their length,
// or absent after a refusal.
static inline const char* read_string(JsonReader* r, size_t* length) {
    const char* start = r->p;
    const char* p = scan_plain(r, start);
    if (__builtin_expect(p < r->end && *p == '"', 1)) {
        // No escapes: the text is the bytes as they stand.
        r->p = p + 1;
        *length = (size_t)(p - start);
        return start;
    }
    return read_escaped(r, start, p, length);
}

static inline uint64_t hash_start(size_t n) { return 0x9E3779B97F4A7C15ull ^ n; }

// One multiply a word; the end mixes the high bits down into the low ones
// the table's slot is taken from.
static inline uint64_t hash_word(uint64_t h, uint64_t w) { return (h ^ w) * 0xFF51AFD7ED558CCDull; }

static inline uint64_t hash_end(uint64_t h) {
    h ^= h >> 32;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 29);
}

// A key's text, NUL-ended, in the arena: after its length as 8 bytes, and
// zero-filled to a whole number of 8-byte words, so keys are hashed a word
// at a time. The words are hashed as they are copied, from registers:
// reading back bytes just stored would stall.
static char* read_key(JsonReader* r, size_t* length, uint64_t* hash) {
    const char* bytes = read_string(r, length);
    if (!bytes) return nullptr;
    size_t n = *length;
    size_t words = n / 8 + 1;
    char* at = (char*)json_arena_take(&r->room, 8 + words * 8);
    uint64_t stored_length = n;
    memcpy(at, &stored_length, 8);
    char* key = at + 8;
    // The last word may be read whole when the text goes on past it.
    bool in_text = bytes >= r->start && bytes < r->end && (size_t)(r->end - bytes) >= words * 8;
    uint64_t h = hash_start(n);
    for (size_t i = 0; i < words; i++) {
        size_t off = i * 8;
        uint64_t w = 0;
        if (off + 8 <= n) {
            memcpy(&w, bytes + off, 8);
        } else {
            size_t rest = n - off;  // 0 to 7 bytes, then the NUL and zeros
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            if (in_text) {
                memcpy(&w, bytes + off, 8);
                w &= rest ? ~(uint64_t)0 >> (64 - 8 * rest) : 0;
            } else
#endif
            {
                memcpy(&w, bytes + off, rest);
            }
        }
        memcpy(key + off, &w, 8);
        h = hash_word(h, w);
    }
    (void)in_text;
    *hash = hash_end(h);
    return key;
}

// Words of a key from read_key, its NUL and zero fill included.
static inline size_t key_length(const char* key) {
    uint64_t n;
    memcpy(&n, key - 8, 8);
    return (size_t)n;
}

static inline bool same_key(const char* a, const char* b, size_t length) {
    return key_length(a) == length && memcmp(a, b, length) == 0;
}

// The number's grammar and conversion are json_number_read's (json_internal.h).
static JsonValue* read_number(JsonReader* r) {
    double x;
    const char* stop;
    JsonNumberRead verdict = json_number_read(r->p, r->end, &x, &stop);
    if (verdict != JSON_NUMBER_OK) {
        refuse(r, stop, k_msg_number[verdict]);
        return nullptr;
    }
    r->p = stop;
    JsonValue* value = new_value(r, JSON_NUMBER);
    value->number = x;
    return value;
}

static JsonValue* read_value(JsonReader* r, int depth);

// Skips blanks, then takes the byte c when it comes next.
static bool take(JsonReader* r, char c) {
    skip_blanks(r);
    if (r->p < r->end && *r->p == c) {
        r->p++;
        return true;
    }
    return false;
}

// What follows an element or member: a comma (more to come), the
// container's closing byte, or something wrong, left at r->p to refuse.
enum JsonNext { NEXT_MORE, NEXT_DONE, NEXT_WRONG };

static JsonNext next_after_item(JsonReader* r, char close) {
    if (take(r, ',')) return NEXT_MORE;
    if (take(r, close)) return NEXT_DONE;
    return NEXT_WRONG;
}

static JsonValue* read_list(JsonReader* r, int depth) {
    r->p++;
    if (take(r, ']')) return new_value(r, JSON_LIST);
    size_t from = r->value_count;
    for (;;) {
        JsonValue* item = read_value(r, depth + 1);
        if (!item) break;
        push_value(r, item);
        JsonNext next = next_after_item(r, ']');
        if (next == NEXT_MORE) continue;
        if (next == NEXT_DONE) {
            JsonValue* list = new_value(r, JSON_LIST);
            settle(r, list, from, 0);
            return list;
        }
        refuse(r, r->p, k_msg_list);
        break;
    }
    drop_values(r, from);
    return nullptr;
}

// Open-addressed table alive only while its object is being read, in the
// reader's stack of slots. A slot holds the member's index plus one (zero is
// free) in its low half and the top of the key's hash in its high half, so a
// probe reads a key's bytes only when the hashes agree.
struct JsonKeyIndex {
    size_t base;    // the first slot's place in the reader's stack
    uint32_t size;  // 0 until the object has k_hash_from members
};

static inline uint64_t slot_tag(uint64_t hash) { return hash & 0xFFFFFFFF00000000ull; }

// Keeps the table at most half full for one more member; the keys' hashes
// are kept beside them, so growing it hashes nothing again.
static void key_index_reserve(JsonReader* r, JsonKeyIndex* index, const uint64_t* hashes, int32_t count) {
    uint32_t needed = (uint32_t)count + 1;
    if (index->size && needed * 2 <= index->size) return;
    uint32_t size = index->size ? index->size : 32;
    while (needed * 2 > size) size *= 2;
    // Any inner object's table is gone by now: this one is on top.
    if (!index->size) index->base = r->slot_count;
    mem_reserve(&r->slots, &r->slot_capacity, index->base + size);
    r->slot_count = index->base + size;
    index->size = size;
    uint64_t* slots = r->slots + index->base;
    memset(slots, 0, (size_t)size * sizeof(uint64_t));
    for (int32_t i = 0; i < count; i++) {
        uint32_t slot = (uint32_t)hashes[i] & (size - 1);
        while (slots[slot]) slot = (slot + 1) & (size - 1);
        slots[slot] = slot_tag(hashes[i]) | ((uint64_t)i + 1);
    }
}

// Reads the members of an object after its "{" and first blanks onto the
// reader's stacks; false after a refusal.
static bool read_members(JsonReader* r, size_t keys_from, int depth, JsonKeyIndex* index) {
    // One of 256 bits a key, chosen by its hash: a key whose bit no earlier
    // key set can't be among them, which most keys of small objects show.
    uint64_t seen[4] = {0, 0, 0, 0};
    for (;;) {
        skip_blanks(r);
        if (r->p == r->end || *r->p != '"') return refuse(r, r->p, k_msg_key);
        const char* quote = r->p++;
        size_t length;
        uint64_t hash;
        char* key = read_key(r, &length, &hash);
        if (!key) return false;

        // The stacks may move as they grow: look them up each time.
        char* const* keys = r->keys + keys_from;
        const uint64_t* hashes = r->key_hashes + keys_from;
        int32_t count = (int32_t)(r->key_count - keys_from);
        bool duplicate = false;
        uint32_t free_slot = 0;
        uint64_t tag = 0;
        if (count < k_hash_from) {
            uint64_t* word = &seen[hash >> 62];
            uint64_t bit = (uint64_t)1 << ((hash >> 56) & 63);
            if (*word & bit) {
                for (int32_t i = 0; i < count && !duplicate; i++)
                    duplicate = hashes[i] == hash && same_key(keys[i], key, length);
            }
            *word |= bit;
        } else {
            key_index_reserve(r, index, hashes, count);
            const uint64_t* slots = r->slots + index->base;
            tag = slot_tag(hash);
            uint32_t mask = index->size - 1;
            uint32_t slot = (uint32_t)hash & mask;
            while (uint64_t held = slots[slot]) {
                if (slot_tag(held) == tag && same_key(keys[(uint32_t)held - 1], key, length)) {
                    duplicate = true;
                    break;
                }
                slot = (slot + 1) & mask;
            }
            free_slot = slot;
        }
        if (duplicate) return refuse(r, quote, k_msg_duplicate);

        if (!take(r, ':')) return refuse(r, r->p, k_msg_colon);
        JsonValue* value = read_value(r, depth + 1);
        if (!value) return false;
        push_key(r, key, hash);
        push_value(r, value);
        if (index->size) r->slots[index->base + free_slot] = tag | ((uint64_t)count + 1);

        JsonNext next = next_after_item(r, '}');
        if (next == NEXT_MORE) continue;
        if (next == NEXT_DONE) return true;
        return refuse(r, r->p, k_msg_object);
    }
}

static JsonValue* read_object(JsonReader* r, int depth) {
    r->p++;
    if (take(r, '}')) return new_value(r, JSON_OBJECT);
    size_t from = r->value_count, keys_from = r->key_count;
    JsonKeyIndex index = {};
    bool ok = read_members(r, keys_from, depth, &index);
    if (index.size) r->slot_count = index.base;
    if (!ok) {
        drop_values(r, from);
        r->key_count = keys_from;
        return nullptr;
    }
    JsonValue* object = new_value(r, JSON_OBJECT);
    settle(r, object, from, keys_from);
    return object;
}

static bool has_word(const JsonReader* r, const char* word, size_t n) {
    return (size_t)(r->end - r->p) >= n && memcmp(r->p, word, n) == 0;
}

static JsonValue* read_value(JsonReader* r, int depth) {
    skip_blanks(r);
    if (r->p == r->end) {
        refuse(r, r->p, k_msg_missing);
        return nullptr;
    }
    if (depth > k_max_depth) {
        refuse(r, r->p, k_msg_deep);
        return nullptr;
    }
    switch (*r->p) {
    case '"': {
        r->p++;
        size_t length;
        const char* bytes = read_string(r, &length);
        if (!bytes) return nullptr;
        JsonValue* value = new_value(r, JSON_STRING);
        char* text = (char*)json_arena_take(&r->room, length + 1);
        memcpy(text, bytes, length);
        text[length] = '\0';
        value->text = text;
        value->held |= JSON_HELD_TEXT;
        return value;
    }
    case '[': return read_list(r, depth);
    case '{': return read_object(r, depth);
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
        return read_number(r);
    case 't':
        if (has_word(r, "true", 4)) {
            r->p += 4;
            JsonValue* value = new_value(r, JSON_BOOL);
            value->flag = 1;
            return value;
        }
        break;
    case 'f':
        if (has_word(r, "false", 5)) {
            r->p += 5;
            return new_value(r, JSON_BOOL);
        }
        break;
    case 'n':
        if (has_word(r, "null", 4)) {
            r->p += 4;
            return new_value(r, JSON_NULL);
        }
        break;
    }
    refuse(r, r->p, k_msg_start);
    return nullptr;
}

// "line %d, column %d: %s" for the byte offset where the refusal applies.
static char* error_text(const JsonReader* r) {
    size_t offset = (size_t)(r->error_at - r->start);
    size_t length = (size_t)(r->end - r->start);
    if (offset > length) offset = length;
    size_t line = 1, line_start = 0;
    const char* p = r->start;
    const char* stop = r->start + offset;
    while (p < stop) {
        const char* lf = (const char*)memchr(p, '\n', (size_t)(stop - p));
        if (!lf) break;
        line++;
        line_start = (size_t)(lf - r->start) + 1;
        p = lf + 1;
    }
    size_t column = offset - line_start + 1;
    if (line > INT_MAX) line = INT_MAX;
    if (column > INT_MAX) column = INT_MAX;
    return text_printf("line %d, column %d: %s", (int)line, (int)column, r->message);
}

JsonValue* json_parse(const char* text, size_t length, char** out_error) {
    if (!text) {
        text = "";
        length = 0;
    }
    JsonReader r = {};
    r.start = text;
    r.p = text;
    r.end = text + length;
    r.block = text;
    json_arena_start(&r.room, length);
    JsonValue* value = read_value(&r, 0);
    flush_made(&r);
    if (value) {
        skip_blanks(&r);
        if (r.p != r.end) {
            refuse(&r, r.p, k_msg_after);
            json_free(value);
            value = nullptr;
        }
    }
    if (value) value->held |= JSON_HELD_ROOT;
    json_arena_drop(r.room.arena);  // the values hold it from here on
    mem_release(r.scratch);
    mem_release(r.values);
    mem_release(r.keys);
    mem_release(r.key_hashes);
    mem_release(r.slots);
    if (out_error) *out_error = value ? nullptr : error_text(&r);
    return value;
}
