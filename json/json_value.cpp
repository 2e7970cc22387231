// JSON values: construction, building, lookup, copy and equality.
#include "json/json.h"
#include "json/json_internal.h"

#include <stdlib.h>
#include <string.h>

JsonValue* json_new_null(void) { return json_alloc(JSON_NULL); }

JsonValue* json_new_bool(bool value) {
    JsonValue* v = json_alloc(JSON_BOOL);
    v->flag = value ? 1 : 0;
    return v;
}

JsonValue* json_new_number(double value) {
    JsonValue* v = json_alloc(JSON_NUMBER);
    v->number = value;
    return v;
}

JsonValue* json_new_string(const char* text) {
    JsonValue* v = json_alloc(JSON_STRING);
    v->text = text_dup(text ? text : "");
    return v;
}

JsonValue* json_new_list(void) { return json_alloc(JSON_LIST); }
JsonValue* json_new_object(void) { return json_alloc(JSON_OBJECT); }

void json_free(JsonValue* value) {
    if (!value) return;
    JsonArena* arena = (value->held & JSON_HELD_VALUE) ? json_arena_of(value) : nullptr;
    if (arena) {
        // A root whose tree is still the arena as read: nothing else is left
        // in it, so its blocks go without a look at the values.
        if ((value->held & JSON_HELD_ROOT) && !arena->changed) {
            json_arena_release(arena);
            return;
        }
        arena->changed = true;
    }
    // Held elements of this value's own arena that hold nothing else are only
    // counted here and taken off the arena's count at once: the value itself
    // keeps the arena alive until it goes last.
    size_t gone = 0;
    bool own_keys = value->keys && !(value->held & JSON_HELD_KEYS);
    for (int32_t i = 0; i < value->count; i++) {
        JsonValue* item = value->items[i];
        if (own_keys) mem_release(value->keys[i]);
        if (item && arena && item->kind < JSON_LIST && (item->held & JSON_HELD_VALUE) && json_arena_of(item) == arena) {
            if (item->text && !(item->held & JSON_HELD_TEXT)) mem_release(item->text);
            gone++;
        } else {
            json_free(item);
        }
    }
    if (!(value->held & JSON_HELD_ITEMS)) {
        mem_release(value->items);
        mem_release(value->keys);
    }
    if (value->text && !(value->held & JSON_HELD_TEXT)) mem_release(value->text);
    if (arena) {
        arena->live -= gone + 1;
        if (arena->live == 0) json_arena_release(arena);
    } else {
        mem_release(value);
    }
}

JsonValue* json_take_item(JsonValue* container, int32_t index) {
    if (!container || (container->kind != JSON_LIST && container->kind != JSON_OBJECT)) return nullptr;
    if (index < 0 || index >= container->count) return nullptr;
    JsonValue* item = container->items[index];
    container->items[index] = nullptr;
    json_mark_changed(container);
    return item;
}

char* json_take_text(JsonValue* value) {
    if (!value || !value->text) return nullptr;
    char* text = value->text;
    // An arena's text goes with its blocks: the caller gets a copy.
    if (value->held & JSON_HELD_TEXT) text = text_dup(text);
    value->held &= (uint8_t)~JSON_HELD_TEXT;
    value->text = nullptr;
    // Walked when freed from now on, so a text set in its place by hand is
    // freed as a built value's is.
    json_mark_changed(value);
    return text;
}

void json_unhold(JsonValue* container) {
    json_mark_changed(container);
    size_t room = (size_t)container->capacity;
    if (container->held & JSON_HELD_ITEMS) {
        JsonValue** items = (JsonValue**)mem_resize(nullptr, (room ? room : 1) * sizeof(JsonValue*));
        if (container->count) memcpy(items, container->items, (size_t)container->count * sizeof(JsonValue*));
        container->items = items;
        if (container->keys) {
            char** keys = (char**)mem_resize(nullptr, (room ? room : 1) * sizeof(char*));
            if (container->count) memcpy(keys, container->keys, (size_t)container->count * sizeof(char*));
            container->keys = keys;
        }
    }
    if (container->held & JSON_HELD_KEYS) {
        for (int32_t i = 0; i < container->count; i++) container->keys[i] = text_dup(container->keys[i]);
    }
    container->held &= (uint8_t)~(JSON_HELD_ITEMS | JSON_HELD_KEYS);
}

static int32_t json_find(const JsonValue* object, const char* key) {
    for (int32_t i = 0; i < object->count; i++)
        if (strcmp(object->keys[i], key) == 0) return i;
    return -1;
}

void json_set(JsonValue* object, const char* key, JsonValue* value) {
    // Only objects hold members; anything else would lose the value.
    if (!object || object->kind != JSON_OBJECT || !key) {
        json_free(value);
        return;
    }
    json_mark_changed(object);
    int32_t at = json_find(object, key);
    if (at >= 0) {
        json_free(object->items[at]);
        object->items[at] = value;
        return;
    }
    json_grow(object);
    object->keys[object->count] = text_dup(key);
    object->items[object->count] = value;
    object->count++;
}

void json_push(JsonValue* list, JsonValue* value) {
    if (!list || list->kind != JSON_LIST) {
        json_free(value);
        return;
    }
    json_mark_changed(list);
    json_grow(list);
    list->items[list->count++] = value;
}

void json_set_string(JsonValue* object, const char* key, const char* text) {
    json_set(object, key, json_new_string(text));
}

void json_set_number(JsonValue* object, const char* key, double number) {
    json_set(object, key, json_new_number(number));
}

void json_set_bool(JsonValue* object, const char* key, bool value) {
    json_set(object, key, json_new_bool(value));
}

JsonValue* json_get(const JsonValue* value, const char* key) {
    if (!value || value->kind != JSON_OBJECT || !key) return nullptr;
    int32_t at = json_find(value, key);
    return at >= 0 ? value->items[at] : nullptr;
}

const char* json_get_string(const JsonValue* value, const char* key) {
    const JsonValue* member = json_get(value, key);
    return member && member->kind == JSON_STRING ? member->text : nullptr;
}

bool json_get_bool(const JsonValue* value, const char* key) {
    const JsonValue* member = json_get(value, key);
    return member && member->kind == JSON_BOOL && member->flag;
}

JsonValue* json_copy(const JsonValue* value) {
    if (!value) return nullptr;
    JsonValue* copy = json_alloc(value->kind);
    copy->flag = value->flag;
    copy->number = value->number;
    if (value->text) copy->text = text_dup(value->text);
    // The source's keys are already unique, so members are appended in order
    // without json_set's search; the result is the same.
    for (int32_t i = 0; i < value->count; i++) {
        json_grow(copy);
        if (copy->kind == JSON_OBJECT) copy->keys[i] = text_dup(value->keys[i]);
        copy->items[i] = json_copy(value->items[i]);
        copy->count++;
    }
    return copy;
}

// One member of an object, for matching members by key.
struct JsonMember {
    const char* key;
    const JsonValue* value;
};

static int json_member_order(const void* a, const void* b) {
    return strcmp(((const JsonMember*)a)->key, ((const JsonMember*)b)->key);
}

// The object's members from `from` on, sorted by key (keys are unique within
// an object). The caller releases the array.
static JsonMember* json_sorted_members(const JsonValue* object, int32_t from) {
    int32_t count = object->count - from;
    JsonMember* members = (JsonMember*)mem_zalloc((size_t)count * sizeof(JsonMember));
    for (int32_t i = 0; i < count; i++) members[i] = JsonMember{object->keys[from + i], object->items[from + i]};
    qsort(members, (size_t)count, sizeof(JsonMember), json_member_order);
    return members;
}

bool json_equal(const JsonValue* a, const JsonValue* b) {
    if (!a || !b) return a == b;
    if (a->kind != b->kind) return false;
    switch (a->kind) {
    case JSON_NULL: return true;
    case JSON_BOOL: return a->flag == b->flag;
    case JSON_NUMBER: return a->number == b->number;
    case JSON_STRING: return strcmp(a->text ? a->text : "", b->text ? b->text : "") == 0;
    case JSON_LIST:
        if (a->count != b->count) return false;
        for (int32_t i = 0; i < a->count; i++)
            if (!json_equal(a->items[i], b->items[i])) return false;
        return true;
    case JSON_OBJECT: {
        if (a->count != b->count) return false;
        // Members usually sit at the same places in both: compare in step
        // while they do.
        int32_t same = 0;
        while (same < a->count && strcmp(a->keys[same], b->keys[same]) == 0) {
            if (!json_equal(a->items[same], b->items[same])) return false;
            same++;
        }
        if (same == a->count) return true;
        // The rest in another order: both sorted by key and walked together,
        // so large objects cost n log n rather than a search per member.
        JsonMember* left = json_sorted_members(a, same);
        JsonMember* right = json_sorted_members(b, same);
        bool equal = true;
        for (int32_t i = 0; equal && i < a->count - same; i++) {
            equal = strcmp(left[i].key, right[i].key) == 0 && json_equal(left[i].value, right[i].value);
        }
        mem_release(left);
        mem_release(right);
        return equal;
    }
    }
    return false;
}
