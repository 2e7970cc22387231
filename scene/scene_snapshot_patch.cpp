// Finding one node's place in a snapshot text, to write or read that node's
// own part alone.
//
// The snapshot form is written with a line for every member and list item,
// two blanks a level, and its strings never hold a line break. So a node
// object opened at level L has its members on lines of (L+1)*2 blanks, its
// children's braces open lines of (L+2)*2 blanks, and it closes on the first
// line of L*2 blanks that starts with "}". Lines tell where each node is
// without reading the JSON.
#include "scene/scene_internal.h"
#include "scene/scene_file.h"

#include <string.h>

#include <utility>

// Where the root's brace is: the document's second member.
static const char k_root_key[] = "\n  \"root\": ";
static const char k_children_key[] = "\"children\": [";

// A node's place in the text: its brace, the level it was written at.
struct SnapPlace {
    size_t at;
    int32_t level;
};

// What follows a node's own part: `own_end` is where the part ends (the
// comma before "children", or the line break before the closing brace);
// `first_child` is the first child's brace, or 0 when it has none.
struct SnapOwn {
    size_t own_end;
    size_t first_child;
};

static size_t blanks_at(const char* text, size_t length, size_t at) {
    size_t n = 0;
    while (at + n < length && text[at + n] == ' ') n++;
    return n;
}

static bool snap_root(const char* text, size_t length, SnapPlace* out) {
    // The format comes first and is short.
    size_t n = sizeof k_root_key - 1, at = 0;
    for (size_t i = 0; i + n <= length && i < 256 && at == 0; i++) {
        if (memcmp(text + i, k_root_key, n) == 0) at = i + n;
    }
    if (at == 0 || at >= length || text[at] != '{') return false;
    *out = SnapPlace{at, 1};
    return true;
}

// Reads the lines of the node's own part, up to its children or its end.
static bool snap_own(const char* text, size_t length, SnapPlace node, SnapOwn* out) {
    size_t member = (size_t)(node.level + 1) * 2;
    size_t closing = (size_t)node.level * 2;
    for (size_t q = node.at;;) {
        const char* line = (const char*)memchr(text + q, '\n', length - q);
        if (!line) return false;
        q = (size_t)(line - text);
        size_t blanks = blanks_at(text, length, q + 1);
        size_t start = q + 1 + blanks;
        if (blanks == member && length - start >= sizeof k_children_key - 1 &&
            memcmp(text + start, k_children_key, sizeof k_children_key - 1) == 0) {
            if (q == 0 || text[q - 1] != ',') return false;
            size_t item = start + sizeof k_children_key - 1;
            size_t child_blanks = blanks_at(text, length, item + 1);
            if (item >= length || text[item] != '\n' || child_blanks != member + 2 ||
                item + 1 + child_blanks >= length || text[item + 1 + child_blanks] != '{')
                return false;
            *out = SnapOwn{q - 1, item + 1 + child_blanks};
            return true;
        }
        if (blanks == closing && start < length && text[start] == '}') {
            *out = SnapOwn{q, 0};
            return true;
        }
        q++;
    }
}

// The end of the child object whose brace is at `at` (one past its closing
// brace), for a child written at `level`: the first "}" that stands alone
// after level*2 blanks. Closing braces are few beside line breaks, so they
// are what is searched for.
static size_t snap_child_end(const char* text, size_t length, size_t at, int32_t level) {
    size_t blanks = (size_t)level * 2;
    for (size_t q = at + 1; q < length;) {
        const char* brace = (const char*)memchr(text + q, '}', length - q);
        if (!brace) return 0;
        size_t b = (size_t)(brace - text);
        if (b > blanks && text[b - blanks - 1] == '\n' && blanks_at(text, length, b - blanks) == blanks) return b + 1;
        q = b + 1;
    }
    return 0;
}

// The next sibling's brace after a child ending at `end`, or 0 after the last.
static size_t snap_next_child(const char* text, size_t length, size_t end, int32_t level) {
    if (end >= length || text[end] != ',') return 0;
    size_t blanks = blanks_at(text, length, end + 2);
    if (end + 1 >= length || text[end + 1] != '\n' || blanks != (size_t)level * 2) return 0;
    size_t at = end + 2 + blanks;
    return at < length && text[at] == '{' ? at : 0;
}

// The place of the child at `index` of the node at `parent`, whose own part
// `own` describes.
static bool snap_child(const char* text, size_t length, SnapPlace parent, const SnapOwn* own, int32_t index,
                       SnapPlace* out) {
    int32_t level = parent.level + 2;
    size_t at = own->first_child;
    for (int32_t i = 0; at != 0 && i < index; i++) {
        size_t end = snap_child_end(text, length, at, level);
        if (end == 0) return false;
        at = snap_next_child(text, length, end, level);
    }
    if (at == 0) return false;
    *out = SnapPlace{at, level};
    return true;
}

bool scene_snapshot_find_own(const char* text, size_t length, const SceneNode* node, size_t* out_at,
                             size_t* out_end) {
    if (!text || !node) return false;
    int32_t depth = 0;
    for (const SceneNode* p = node; p->parent; p = p->parent) depth++;
    int32_t* steps = (int32_t*)mem_zalloc((size_t)(depth + 1) * sizeof(int32_t));
    int32_t k = depth;
    for (const SceneNode* p = node; p->parent; p = p->parent) steps[--k] = node_index(p);

    SnapPlace place;
    SnapOwn own;
    bool found = snap_root(text, length, &place);
    for (int32_t i = 0; found && i < depth; i++) {
        found = snap_own(text, length, place, &own) && snap_child(text, length, place, &own, steps[i], &place);
    }
    found = found && snap_own(text, length, place, &own);
    mem_release(steps);
    if (!found) return false;
    *out_at = place.at;
    *out_end = own.own_end;
    return true;
}

char* scene_snapshot_write_own(const SceneNode* node, size_t* out_length) {
    int32_t level = 1;
    for (const SceneNode* p = node; p->parent; p = p->parent) level += 2;
    return scene_write_own_part(node, level, out_length);
}

// Reads a node's own part alone, as the root of a scene of one node.
static SceneNode* snap_read_own(const char* part, size_t n) {
    static const char k_open[] = "{\"format\": \"qor.scene/1\", \"root\": ";
    static_assert(sizeof k_scene_format == sizeof "qor.scene/1", "the wrapper names the format");
    static const char k_close[] = "\n}}";
    size_t total = sizeof k_open - 1 + n + sizeof k_close - 1;
    char* doc = (char*)mem_resize(nullptr, total + 1);
    memcpy(doc, k_open, sizeof k_open - 1);
    memcpy(doc + sizeof k_open - 1, part, n);
    memcpy(doc + sizeof k_open - 1 + n, k_close, sizeof k_close);
    Refusal refusal = {};
    SceneNode* node = scene_read_snapshot(doc, total, &refusal);
    refusal_clear(&refusal);
    mem_release(doc);
    return node;
}

static bool node_plain(const SceneNode* node) {
    return !node->scene && !node->base_values && node->base_group_count == 0 && !node->inherited;
}

SceneNode* scene_snapshot_apply_own(SceneNode* root, const char* text, size_t length, size_t head,
                                    const char* middle, size_t middle_n, size_t tail) {
    if (!root || !text || !middle || head + tail > length) return nullptr;
    size_t first_diff = head;
    size_t last_diff = length - tail;  // one past, in `text`

    // Down to the deepest node whose object holds where the two start to differ.
    SceneNode* node = root;
    SnapPlace place;
    SnapOwn own;
    if (!snap_root(text, length, &place) || !snap_own(text, length, place, &own)) return nullptr;
    while (own.first_child != 0 && first_diff >= own.first_child) {
        int32_t level = place.level + 2;
        size_t at = own.first_child;
        int32_t index = 0;
        SnapPlace inside = {0, 0};
        while (at != 0) {
            size_t end = snap_child_end(text, length, at, level);
            if (end == 0) return nullptr;
            if (first_diff < at) return nullptr;  // between two children
            if (first_diff < end) {
                inside = SnapPlace{at, level};
                break;
            }
            at = snap_next_child(text, length, end, level);
            index++;
        }
        if (inside.level == 0 || index >= node->child_count) return nullptr;
        node = node->children[index];
        place = inside;
        if (!snap_own(text, length, place, &own)) return nullptr;
    }
    if (first_diff <= place.at || !node_plain(node)) return nullptr;

    // The other text from the node's brace to the end of the difference or of
    // the part, whichever is later: what the part becomes, then what must be
    // as it was.
    size_t upto = own.own_end > last_diff ? own.own_end : last_diff;
    size_t before = head - place.at, after = upto - last_diff;
    size_t window = before + middle_n + after;
    ptrdiff_t part_n = (ptrdiff_t)(own.own_end - place.at) + (ptrdiff_t)middle_n - (ptrdiff_t)(last_diff - head);
    if (part_n <= 0 || (size_t)part_n > window) return nullptr;
    char* other = (char*)mem_resize(nullptr, window + 1);
    memcpy(other, text + place.at, before);
    memcpy(other + before, middle, middle_n);
    memcpy(other + before + middle_n, text + last_diff, after);
    bool same_after = memcmp(other + part_n, text + own.own_end, window - (size_t)part_n) == 0;
    SceneNode* read = same_after ? snap_read_own(other, (size_t)part_n) : nullptr;
    mem_release(other);
    if (!read) return nullptr;
    if (read->type != node->type || read->child_count != 0 || !node_plain(read)) {
        node_free(read);
        return nullptr;
    }
    // The node takes the part read; the old fields go with the one-node scene.
    std::swap(node->name, read->name);
    std::swap(node->slots, read->slots);
    std::swap(node->slot_count, read->slot_count);
    std::swap(node->slot_capacity, read->slot_capacity);
    std::swap(node->groups, read->groups);
    std::swap(node->group_count, read->group_count);
    std::swap(node->group_capacity, read->group_capacity);
    node_free(read);
    node_touch_own(node);
    return node;
}
