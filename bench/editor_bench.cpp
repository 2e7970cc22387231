// What scene commands cost on big scenes, each beside the cost of one
// scene_write_snapshot of the same scene (the unit a changing edit pays once,
// for the snapshot after it; the one before is kept from the edit, undo or
// redo before it),
// and the memory a full undo stack takes.
//
// Counters: "snapshot_us" is one snapshot of the scene, "x_snapshot" the
// command's time over it. The memory benchmark reports the heap in use
// (mallinfo2) and the bytes the undo and redo records hold (packed snapshots,
// their other texts, and the base text the newest are packed against).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdio.h>
#include <string.h>
#include <chrono>
#include <string>
#include "command/command_internal.h"  // undo_packed_size
#include "editor/editor.h"
#include "scene/scene.h"
#include "scene/scene_file.h"

using Clock = std::chrono::steady_clock;

// A scene of `count` nodes: a tree with 8 children a node, mixed types, some
// properties off their defaults and some groups, as a real level might be.
static SceneNode* make_scene(int count) {
    static const char* const TYPES[] = {"Node2D", "Sprite2D", "Label", "Camera2D", "RigidBody2D", "Control"};
    SceneNode** nodes = (SceneNode**)mem_zalloc(sizeof(SceneNode*) * (size_t)count);
    nodes[0] = node_new(node_class_find("Node2D"), "Main");
    for (int i = 1; i < count; i++) {
        char name[32];
        snprintf(name, sizeof name, "N%d", i);
        const NodeClass* type = node_class_find(TYPES[i % 6]);
        SceneNode* node = node_new(type, name);
        int32_t at = node_class_prop_index(type, "position");
        if (at >= 0) {
            node_value_mut(node, at)->xyzw[0] = (float)(i % 640);
            node_value_mut(node, at)->xyzw[1] = (float)(i % 480);
        }
        if (i % 10 == 0) node_add_group(node, "enemies");
        node_insert_child(nodes[(i - 1) / 8], node, -1);
        nodes[i] = node;
    }
    SceneNode* root = nodes[0];
    mem_release(nodes);
    return root;
}

static Session* make_session(int count) {
    Session* s = session_new_headless();
    session_replace_scene(s, make_scene(count), nullptr);
    return s;
}

static std::string run(Session* s, const std::string& line) {
    char* out = session_run_line(s, "bench", line.data(), line.size());
    std::string text = out;
    mem_release(out);
    return text;
}

static double snapshot_seconds(Session* s) {
    const int reps = 20;
    auto t0 = Clock::now();
    for (int i = 0; i < reps; i++) {
        char* text = scene_write_snapshot(s->scene);
        benchmark::DoNotOptimize(text);
        mem_release(text);
    }
    return std::chrono::duration<double>(Clock::now() - t0).count() / reps;
}

static void report(benchmark::State& state, Session* s, double total, int64_t ops) {
    double snap = snapshot_seconds(s);
    state.counters["snapshot_us"] = snap * 1e6;
    state.counters["x_snapshot"] = ops ? (total / (double)ops) / snap : 0;
    state.counters["nodes"] = node_count(s->scene);
}

static std::string set_line(int64_t k) {
    return R"({"op":"set","args":{"path":"Main/N1/N9","prop":"position","value":[)" + std::to_string(k) + ",0]}}";
}

// One changing set in a session that has been editing: a snapshot after it
// and an undo record (the one before is the one kept from the last edit).
static void BM_Set(benchmark::State& state) {
    Session* s = make_session((int)state.range(0));
    run(s, set_line(0));  // not timed: the first edit after a new scene writes the scene before it too
    double total = 0;
    int64_t k = 1;
    for (auto _ : state) {
        std::string line = set_line(k++);
        auto t0 = Clock::now();
        std::string out = run(s, line);
        double dt = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(dt);
        total += dt;
        if (out.compare(0, 10, "{\"ok\":true") != 0) state.SkipWithError(out.c_str());
    }
    report(state, s, total, k - 1);
    session_free(s);
}

// One undo: reads the snapshot back and keeps one of the present for redo.
static void BM_Undo(benchmark::State& state) {
    Session* s = make_session((int)state.range(0));
    double total = 0;
    int64_t k = 1, n = 0;
    for (auto _ : state) {
        run(s, set_line(k++));  // not timed: gives undo something to do
        auto t0 = Clock::now();
        std::string out = run(s, R"({"op":"undo"})");
        double dt = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(dt);
        total += dt;
        n++;
        if (out.compare(0, 10, "{\"ok\":true") != 0) state.SkipWithError(out.c_str());
    }
    report(state, s, total, n);
    session_free(s);
}

static void run_read(benchmark::State& state, const char* line) {
    Session* s = make_session((int)state.range(0));
    double total = 0;
    int64_t n = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        std::string out = run(s, line);
        double dt = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(dt);
        total += dt;
        n++;
        bytes = out.size();
    }
    state.counters["response_bytes"] = (double)bytes;
    report(state, s, total, n);
    session_free(s);
}

static void BM_Tree(benchmark::State& state) { run_read(state, R"({"op":"tree"})"); }
static void BM_Find(benchmark::State& state) { run_read(state, R"({"op":"find","args":{"type":"Node2D","name":"7"}})"); }

// Memory once the undo stack is full: 300 changing edits keep 256 records,
// then 128 of them are undone onto the redo stack.
static void BM_UndoStackMemory(benchmark::State& state) {
    for (auto _ : state) {
        size_t heap0 = mallinfo2().uordblks;
        Session* s = make_session((int)state.range(0));
        size_t heap_scene = mallinfo2().uordblks;
        for (int64_t k = 1; k <= 300; k++) run(s, set_line(k));
        // Half the steps undone, so both stacks hold records.
        for (int k = 0; k < 128; k++) run(s, R"({"op":"undo"})");
        size_t heap_full = mallinfo2().uordblks;
        size_t record_bytes = s->undo_base ? s->undo_base_length + 1 : 0;
        for (const UndoStack* stack : {&s->undo, &s->redo}) {
            for (uint32_t i = 0; i < stack->count; i++) {
                const UndoRecord& r = stack->records[i];
                record_bytes += sizeof r + undo_packed_size(r.packed);
                for (const char* t : {r.snapshot, r.selection, r.file, r.saved, r.label, r.actor})
                    if (t) record_bytes += strlen(t) + 1;
            }
        }
        char* snapshot = scene_write_snapshot(s->scene);
        state.counters["undo_records"] = s->undo.count;
        state.counters["redo_records"] = s->redo.count;
        state.counters["snapshot_KiB"] = (double)strlen(snapshot) / 1024.0;
        // Every byte the records hold, and the one base text they are packed against.
        state.counters["records_MiB"] = (double)record_bytes / (1024.0 * 1024.0);
        state.counters["tree_heap_MiB"] = (double)(heap_scene - heap0) / (1024.0 * 1024.0);
        state.counters["heap_full_MiB"] = (double)(heap_full - heap0) / (1024.0 * 1024.0);
        mem_release(snapshot);
        session_free(s);
    }
}

BENCHMARK(BM_Set)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Undo)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tree)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Find)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UndoStackMemory)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
