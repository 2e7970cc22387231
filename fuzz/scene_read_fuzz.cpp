// Scene files are outside input: every text either reads or is refused with
// a message, and whatever reads writes out a text that reads back to the same
// text again, in both forms, leaving no block behind.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "scene/scene_file.h"
#include "scene/scene_internal.h"

static void fuzz_fail(const char* what, const char* a, const char* b) {
    fprintf(stderr, "scene_read_fuzz: %s\n--- first\n%s\n--- second\n%s\n", what, a ? a : "(absent)",
            b ? b : "(absent)");
    abort();
}

// What the scene writer gives is the indented JSON writer's form of its tree.
static void fuzz_check_canonical(const char* text) {
    JsonValue* v = json_parse(text, strlen(text), nullptr);
    if (!v) fuzz_fail("written text isn't JSON", text, nullptr);
    StrBuf buf = {};
    json_write_pretty_into(&buf, v);
    if (strcmp(buf.data, text) != 0) fuzz_fail("written text isn't in the indented form", text, buf.data);
    strbuf_release(&buf);
    json_free(v);
}

// A tree read from `text` must write `text` again.
static void fuzz_check_snapshot(const char* text) {
    fuzz_check_canonical(text);
    Refusal refusal = {};
    SceneNode* again = scene_read_snapshot(text, strlen(text), &refusal);
    if (!again) fuzz_fail("a written snapshot doesn't read back", text, refusal.message);
    char* second = scene_write_snapshot(again);
    if (strcmp(text, second) != 0) fuzz_fail("a snapshot reads back different", text, second);
    mem_release(second);
    node_free(again);
    refusal_clear(&refusal);
}

static int64_t fuzz_count_nodes(const SceneNode* node) {
    int64_t count = 1;
    for (int32_t i = 0; i < node->child_count; i++) count += fuzz_count_nodes(node->children[i]);
    return count;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    node_class_at(0);
    int64_t start = mem_live_blocks();
    const char* text = (const char*)data;

    // The fuzzer runs in an empty folder; the input is also the one file there,
    // so an instance of "in.qor" reads these same bytes (and finds itself).
    FILE* f = fopen("in.qor", "wb");
    if (f) {
        fwrite(data, 1, size, f);
        fclose(f);
    }

    Refusal refusal = {};
    SceneNode* root = scene_read(text, size, ".", &refusal);
    // The count from the bytes, which may refuse a text before it is
    // parsed, never finds more nodes than the parsed scene holds.
    int64_t counted = scene_count_text_nodes(text, size, INT64_MAX);
    if (root && counted > fuzz_count_nodes(root)) fuzz_fail("the count from the bytes is over the tree's", text, nullptr);
    if (root) {
        char* file = scene_write_file_form(root);
        fuzz_check_canonical(file);
        SceneNode* again = scene_read(file, strlen(file), ".", &refusal);
        if (!again) fuzz_fail("a written file doesn't read back", file, refusal.message);
        char* second = scene_write_file_form(again);
        if (strcmp(file, second) != 0) fuzz_fail("a file reads back different", file, second);
        char* snapshot = scene_write_snapshot(root);
        fuzz_check_snapshot(snapshot);
        // Where the forms are said to be one text, the session copies one
        // for the other.
        if (scene_forms_same(root) && strcmp(file, snapshot) != 0) fuzz_fail("the forms differ", file, snapshot);
        // A copy is the same tree.
        SceneNode* copy = node_copy(root);
        char* copied = scene_write_snapshot(copy);
        if (strcmp(snapshot, copied) != 0) fuzz_fail("a copy writes different", snapshot, copied);
        mem_release(copied);
        node_free(copy);
        if (scene_unsaved(again, file)) fuzz_fail("unsaved right after reading", file, second);
        mem_release(snapshot);
        mem_release(second);
        mem_release(file);
        node_free(again);
        node_free(root);
    } else if (!refusal.code || !refusal.message) {
        fuzz_fail("a refusal without code or message", refusal.code, refusal.message);
    }
    refusal_clear(&refusal);

    root = scene_read_snapshot(text, size, &refusal);
    if (root) {
        char* snapshot = scene_write_snapshot(root);
        fuzz_check_snapshot(snapshot);
        char* file = scene_write_file_form(root);  // must not fail, whatever the marks
        fuzz_check_canonical(file);
        if (scene_forms_same(root) && strcmp(file, snapshot) != 0) fuzz_fail("the forms differ", file, snapshot);
        mem_release(snapshot);
        mem_release(file);
        node_free(root);
    }
    refusal_clear(&refusal);

    if (mem_live_blocks() != start) {
        fprintf(stderr, "scene_read_fuzz: %lld blocks left behind\n", (long long)(mem_live_blocks() - start));
        abort();
    }
    return 0;
}
