// Writing and reading generated scenes of 1,000 and 10,000 nodes (mixed
// types, groups, changed properties, a few instances of files in a temporary
// folder), in the file form and the snapshot form, beside the bare JSON work
// on the same text and tree: json_parse of the text, and
// json_write_pretty_into of its parsed tree. The summary at the end takes
// each pair in turns of several runs on the same input and prints scene time
// over JSON time (thread CPU time, since the machine may be busy with other
// work).
#include "core/files.h"
#include "scene/scene_file.h"
#include "tests/support/test_support.h"

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

namespace {

std::string g_folder;

struct Scene {
    int nodes;
    SceneNode* root;
    std::string file_text;
    std::string snapshot_text;
    JsonValue* file_json;
    JsonValue* snapshot_json;
};
std::map<int, Scene> g_scenes;

void fail(const char* what, const char* detail) {
    fprintf(stderr, "scene_bench: %s: %s\n", what, detail ? detail : "");
    exit(1);
}

void write_file(const std::string& name, const std::string& text) {
    std::string path = g_folder + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) fail("can't write", path.c_str());
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

void set_prop(SceneNode* node, const char* prop, const char* json) {
    int32_t k = node_class_prop_index(node->type, prop);
    if (k < 0) return;
    JsonValue* v = json_parse(json, strlen(json), nullptr);
    PropValue value = {};
    char* message = nullptr;
    if (!prop_value_parse(node->type->props[k], v, &value, &message)) fail("bad value", message);
    node_set_value_taking(node, k, value);
    json_free(v);
}

// Two instance files: a small enemy (5 nodes) and a crate (2 nodes).
void write_instance_files() {
    write_file("enemy.qor",
               "{\"format\": \"qor.scene/1\", \"root\": {\"name\": \"Enemy\", \"type\": \"RigidBody2D\", "
               "\"props\": {\"mass\": 3, \"shape\": \"circle\"}, \"groups\": [\"enemies\"], \"children\": ["
               "{\"name\": \"Body\", \"type\": \"Sprite2D\", \"props\": {\"modulate\": \"#ff0000\"}},"
               "{\"name\": \"Eyes\", \"type\": \"Sprite2D\", \"props\": {\"position\": [0, -8]}},"
               "{\"name\": \"Name\", \"type\": \"Label2D\", \"props\": {\"text\": \"Grunt\"}},"
               "{\"name\": \"View\", \"type\": \"Camera2D\", \"props\": {\"enabled\": false}}]}}");
    write_file("crate.qor",
               "{\"format\": \"qor.scene/1\", \"root\": {\"name\": \"Crate\", \"type\": \"StaticBody2D\", "
               "\"children\": [{\"name\": \"Look\", \"type\": \"Sprite2D\", \"props\": {\"texture\": \"crate.png\"}}]}}");
}

const char* const kTypes[] = {"Node2D", "Sprite2D", "Label2D", "Camera2D", "RigidBody2D", "Control", "Panel",
                              "Label", "Button", "LineEdit", "VBoxContainer", "GridContainer"};

// A tree of about `target` nodes: groups of up to 12 children under
// containers, every node with a few changed properties, some in groups, and
// one instance in 50 (of 5 or 2 nodes each).
Scene make_scene(int target) {
    Scene s = {};
    s.nodes = target;
    SceneNode* root = node_new(node_class_find("Node2D"), "Main");
    std::vector<SceneNode*> parents = {root};
    int count = 1, serial = 0;
    size_t next_parent = 0;
    while (count < target) {
        SceneNode* parent = parents[next_parent];
        if (parent->child_count >= 12) {
            next_parent++;
            continue;
        }
        serial++;
        SceneNode* node = nullptr;
        if (serial % 50 == 0 && target - count >= 5) {
            const char* file = serial % 100 == 0 ? "crate.qor" : "enemy.qor";
            std::string name = std::string(serial % 100 == 0 ? "Crate" : "Enemy") + std::to_string(serial);
            Refusal refusal = {};
            node = scene_load_instance(file, g_folder.c_str(), name.c_str(), nullptr, &refusal);
            if (!node) fail("instance", refusal.message);
            set_prop(node, "position", ("[" + std::to_string(serial) + ", 7.5]").c_str());
            node_add_group(node, "spawned");
        } else {
            const NodeClass* type = node_class_find(kTypes[serial % 12]);
            std::string name = std::string(type->name) + std::to_string(serial);
            node = node_new(type, name.c_str());
            set_prop(node, "position", ("[" + std::to_string(serial % 640) + ", " + std::to_string(serial % 480) + ".25]").c_str());
            set_prop(node, "rotation", "12.5");
            set_prop(node, "modulate", serial % 3 ? "\"#80c0ff\"" : "[0.1, 0.2, 0.3, 0.9]");
            set_prop(node, "text", ("\"Item " + std::to_string(serial) + "\"").c_str());
            set_prop(node, "offset_right", "120");
            set_prop(node, "size_flags_horizontal", "3");
            set_prop(node, "code", serial % 7 ? "\"\"" : "\"mover\"");
            if (serial % 4 == 0) node_add_group(node, "tagged");
            if (serial % 9 == 0) node_add_group(node, "ui/hud");
            parents.push_back(node);
        }
        node_insert_child(parent, node, -1);
        count += node_count(node);
    }
    s.root = root;
    char* file = scene_write_file_form(root);
    char* snapshot = scene_write_snapshot(root);
    s.file_text = file;
    s.snapshot_text = snapshot;
    mem_release(file);
    mem_release(snapshot);
    char* error = nullptr;
    s.file_json = json_parse(s.file_text.data(), s.file_text.size(), &error);
    s.snapshot_json = json_parse(s.snapshot_text.data(), s.snapshot_text.size(), &error);
    if (!s.file_json || !s.snapshot_json) fail("generated scene isn't JSON", error);
    // Both forms must read back to the same text, or the timings mean nothing.
    Refusal refusal = {};
    SceneNode* back = scene_read(s.file_text.data(), s.file_text.size(), g_folder.c_str(), &refusal);
    if (!back) fail("file form doesn't read", refusal.message);
    char* again = scene_write_file_form(back);
    if (s.file_text != again) fail("file form reads back different", "");
    mem_release(again);
    node_free(back);
    back = scene_read_snapshot(s.snapshot_text.data(), s.snapshot_text.size(), &refusal);
    if (!back) fail("snapshot doesn't read", refusal.message);
    again = scene_write_snapshot(back);
    if (s.snapshot_text != again) fail("snapshot reads back different", "");
    mem_release(again);
    node_free(back);
    s.nodes = node_count(root);
    return s;
}

// One run of the scene work or of the JSON work on the same input; false
// when the scene reader refused.
bool work_once(const Scene* s, bool snapshot, bool write, bool scene_side) {
    const std::string& text = snapshot ? s->snapshot_text : s->file_text;
    if (scene_side && write) {
        char* out = snapshot ? scene_write_snapshot(s->root) : scene_write_file_form(s->root);
        benchmark::DoNotOptimize(out);
        mem_release(out);
    } else if (scene_side) {
        Refusal refusal = {};
        SceneNode* root = snapshot ? scene_read_snapshot(text.data(), text.size(), &refusal)
                                   : scene_read(text.data(), text.size(), g_folder.c_str(), &refusal);
        benchmark::DoNotOptimize(root);
        node_free(root);
        if (!root) return false;
    } else if (write) {
        StrBuf buf = {};
        json_write_pretty_into(&buf, snapshot ? s->snapshot_json : s->file_json);
        benchmark::DoNotOptimize(buf.data);
        strbuf_release(&buf);
    } else {
        JsonValue* v = json_parse(text.data(), text.size(), nullptr);
        benchmark::DoNotOptimize(v);
        json_free(v);
    }
    return true;
}

void bench_work(benchmark::State& state, const Scene* s, bool snapshot, bool write, bool scene_side) {
    for (auto _ : state) {
        if (!work_once(s, snapshot, write, scene_side)) state.SkipWithError("refused");
    }
}

// CPU time of this thread, so time the machine gives to others isn't counted.
double thread_seconds() {
    return test_thread_cpu_seconds();
}

// One run of work_once; gives its CPU time.
double run_once(const Scene* s, bool snapshot, bool write, bool scene_side) {
    double t0 = thread_seconds();
    work_once(s, snapshot, write, scene_side);
    return thread_seconds() - t0;
}

// The scene work and the JSON work on the same input, in turns of several
// runs each for about `budget` seconds, so both meet the same load on the
// machine. The first run of each turn is left out: the allocator hands out
// what the other work just freed in ways that help or hinder (a run after
// the other side's can take half or twice its usual time), and each side is
// timed on the heap its own work leaves. Gives the mean of each per run.
void paired(const Scene* s, bool snapshot, bool write, double budget, double* scene_out, double* json_out) {
    double sum[2] = {0, 0};
    int runs[2] = {0, 0};
    double spent = 0;
    while (spent < budget || runs[0] < 3) {
        for (int side = 0; side < 2; side++) {
            spent += run_once(s, snapshot, write, side == 0);
            double turn = 0;
            int counted = 0;
            while (turn < budget / 8 || counted < 2) {
                turn += run_once(s, snapshot, write, side == 0);
                counted++;
            }
            sum[side] += turn;
            runs[side] += counted;
            spent += turn;
        }
    }
    *scene_out = sum[0] / runs[0];
    *json_out = sum[1] / runs[1];
}

void print_summary() {
    printf("\nscene layer beside the bare JSON work, taken in turns of several runs on the same input\n");
    printf("(CPU ms a run; ratio = scene / json; json: json_parse, or json_write_pretty_into of the parsed tree)\n");
    printf("%-8s %-6s %7s %10s %10s %10s %7s\n", "form", "work", "nodes", "bytes", "scene ms", "json ms", "ratio");
    for (auto& [n, s] : g_scenes) {
        for (bool snapshot : {false, true}) {
            for (bool write : {true, false}) {
                double scene = 0, json = 0;
                paired(&s, snapshot, write, 2.0, &scene, &json);
                size_t bytes = snapshot ? s.snapshot_text.size() : s.file_text.size();
                printf("%-8s %-6s %7d %10zu %10.3f %10.3f %6.2fx\n", snapshot ? "snapshot" : "file",
                       write ? "write" : "read", s.nodes, bytes, scene * 1e3, json * 1e3, json > 0 ? scene / json : 0.0);
            }
        }
    }
}

// The instance files, then their folder.
void remove_folder() {
    int32_t count = 0;
    char** names = dir_list(g_folder.c_str(), nullptr, &count);
    for (int32_t i = 0; i < count; i++) file_delete((g_folder + "/" + names[i]).c_str());
    dir_list_free(names, count);
    dir_delete(g_folder.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    char* folder = dir_make_temp("scene_bench");
    if (!folder) fail("can't make a temporary folder", "scene_bench");
    g_folder = folder;
    mem_release(folder);
    write_instance_files();
    for (int n : {1000, 10000}) g_scenes[n] = make_scene(n);

    for (auto& [n, s] : g_scenes) {
        for (bool snapshot : {false, true}) {
            std::string key = std::string(snapshot ? "snapshot" : "file") + "/" + std::to_string(n);
            const Scene* sp = &s;
            benchmark::RegisterBenchmark(("write/" + key).c_str(), bench_work, sp, snapshot, true, true);
            benchmark::RegisterBenchmark(("write_json/" + key).c_str(), bench_work, sp, snapshot, true, false);
            benchmark::RegisterBenchmark(("read/" + key).c_str(), bench_work, sp, snapshot, false, true);
            benchmark::RegisterBenchmark(("read_json/" + key).c_str(), bench_work, sp, snapshot, false, false);
        }
    }
    // --no_summary leaves out the paired runs (for profiling one benchmark).
    bool summary = true;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--no_summary") == 0) {
            summary = false;
            argv[i--] = argv[--argc];
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (summary) print_summary();
    benchmark::Shutdown();

    for (auto& [n, s] : g_scenes) {
        node_free(s.root);
        json_free(s.file_json);
        json_free(s.snapshot_json);
    }
    remove_folder();
    return 0;
}
