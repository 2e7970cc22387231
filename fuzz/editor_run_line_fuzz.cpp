// Arbitrary request lines into a headless editing session holding a small
// scene. Every answer must be one compact JSON object with "ok", a refused
// request must leave no trace, the scene must always read back from its
// snapshot, and the session must free everything it made.
//
// save and open are taken out so no fuzzed request writes or replaces files;
// add may read instance files, but only by relative names inside a scratch
// folder that holds one small scene file (so nothing like /dev/zero is read).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "core/files.h"
#include "editor/editor.h"
#include "scene/scene.h"
#include "scene/scene_file.h"
#include "fuzz/fuzz_response.h"

static const char k_enemy_qor[] =
    "{\"format\": \"qor.scene/1\", \"root\": {\"name\": \"Enemy\", \"type\": \"RigidBody2D\", \"groups\": [\"enemies\"],"
    " \"children\": [{\"name\": \"Body\", \"type\": \"Sprite2D\"}, {\"name\": \"Eye\", \"type\": \"Node2D\"}]}}\n";

static char* g_scratch = nullptr;

static void remove_scratch(void) {
    char* file = text_printf("%s/enemy.qor", g_scratch);
    file_delete(file);
    mem_release(file);
    dir_delete(g_scratch);
    mem_release(g_scratch);
    g_scratch = nullptr;
}

static OpRun g_add = nullptr;

// add, refusing instance names that could leave the scratch folder.
static JsonValue* guarded_add(Session* s, const JsonValue* args, Refusal* r, void* user) {
    const char* scene = json_get_string(args, "scene");
    if (scene && (scene[0] == '/' || scene[0] == '\\' || strstr(scene, "..") || strchr(scene, ':'))) {
        refusal_set(r, "fuzz_guard", nullptr, nullptr, "Only scene files in this folder here.");
        return nullptr;
    }
    return g_add(s, args, r, user);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_scratch = dir_make_temp("qor-editor-fuzz");
    if (!g_scratch || !cwd_change(g_scratch)) {
        fprintf(stderr, "editor_run_line_fuzz: no scratch folder\n");
        abort();
    }
    if (!file_write_atomic("enemy.qor", k_enemy_qor, sizeof k_enemy_qor - 1, nullptr)) abort();
    atexit(remove_scratch);
    return 0;
}

static Session* fuzz_session(void) {
    Session* s = session_new_headless();
    session_unregister(s, "save");
    session_unregister(s, "open");
    OpSpec add = *session_find_op(s, "add");
    g_add = add.run;
    add.run = guarded_add;
    session_unregister(s, "add");
    session_register(s, &add);
    static const char* const k_setup[] = {
        R"({"op":"add","args":{"type":"Sprite2D","name":"Player","props":{"position":[8,16]}}})",
        R"({"op":"add","args":{"type":"Node2D","name":"Gun","parent":"Main/Player"}})",
        R"({"op":"add","args":{"type":"Control","name":"UI"}})",
        R"({"op":"add","args":{"type":"Label","name":"PlayerLabel","parent":"Main/UI"}})",
        R"({"op":"add","args":{"scene":"enemy.qor"}})",
        R"({"op":"group","args":{"path":"Main/Player","name":"players"}})",
        R"({"op":"select","args":{"path":"Main/Player"}})",
    };
    for (const char* line : k_setup) mem_release(session_run_line(s, "script", line, strlen(line)));
    return s;
}

// What a refusal must leave as it was: the scene, the selection, the stacks
// and the saved state.
struct SessionPicture {
    char* snapshot;
    char* selection;
    char* saved;
    uint32_t undo, redo;
};

static SessionPicture picture_of(const Session* s) {
    return SessionPicture{scene_write_snapshot(s->scene), text_dup(s->selection), text_dup(s->saved_text),
                          s->undo.count, s->redo.count};
}

static void picture_free(SessionPicture* p) {
    mem_release(p->snapshot);
    mem_release(p->selection);
    mem_release(p->saved);
}

// Every scene the session holds must read back from its snapshot, or undo
// would have nothing to stand on; a refusal must leave no trace.
static void check_session(const Session* s, const SessionPicture* before, bool refused, const char* response) {
    SessionPicture now = picture_of(s);
    Refusal refusal = {};
    SceneNode* back = scene_read_snapshot(now.snapshot, strlen(now.snapshot), &refusal);
    if (!back) {
        fprintf(stderr, "the scene doesn't read back: %s\n", refusal.message ? refusal.message : "");
        abort();
    }
    node_free(back);
    if (refused && (!text_same(before->snapshot, now.snapshot) || !text_same(before->selection, now.selection) ||
                    !text_same(before->saved, now.saved) || before->undo != now.undo || before->redo != now.redo)) {
        fprintf(stderr, "a refusal left a trace: %s\n", response);
        abort();
    }
    picture_free(&now);
}

// Each line of the input is one request to the same session, so sequences
// (edit, undo, batch, redo...) are reached too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    int64_t live = mem_live_blocks();
    Session* s = fuzz_session();
    const char* text = (const char*)data;
    size_t start = 0;
    int lines = 0;
    while (start <= size && lines < 32) {
        size_t end = start;
        while (end < size && text[end] != '\n') end++;
        SessionPicture before = picture_of(s);
        char* out = session_run_line(s, "fuzz", text + start, end - start);
        check_response(out);
        check_session(s, &before, strncmp(out, "{\"ok\":false", 11) == 0, out);
        picture_free(&before);
        mem_release(out);
        lines++;
        start = end + 1;
    }
    session_free(s);
    if (mem_live_blocks() != live) {
        fprintf(stderr, "blocks left alive: %lld\n", (long long)(mem_live_blocks() - live));
        abort();
    }
    return 0;
}
