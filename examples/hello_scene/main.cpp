// hello_scene: opens a scene file, edits it through the engine's commands
// (add, set, undo), saves it as a new file, and draws its 2D nodes into a
// PNG with the software rasterizer.
//
//     hello_scene level.qor [edited.qor] [picture.png]
#include <qor/draw/raster.h>
#include <qor/editor/editor.h>
#include <qor/json/json.h>

#include <stdio.h>
#include <string.h>

#include <string>

// Runs one request line and gives its "result" (the caller frees it), or
// prints the refusal and gives nothing.
static JsonValue* run(Session* session, const std::string& line) {
    char* answer = session_run_line(session, "hello_scene", line.c_str(), line.size());
    JsonValue* response = answer ? json_parse(answer, strlen(answer), nullptr) : nullptr;
    JsonValue* result = nullptr;
    if (response && json_get_bool(response, "ok")) {
        result = json_copy(json_get(response, "result"));
    } else {
        fprintf(stderr, "hello_scene: %s\n  -> %s\n", line.c_str(), answer ? answer : "(no answer)");
    }
    json_free(response);
    mem_release(answer);
    return result;
}

static bool run_ok(Session* session, const std::string& line) {
    JsonValue* result = run(session, line);
    json_free(result);
    return result != nullptr;
}

int main(int argc, char** argv) {
    const char* in = argc > 1 ? argv[1] : "level.qor";
    const char* out = argc > 2 ? argv[2] : "edited.qor";
    const char* picture = argc > 3 ? argv[3] : "hello.png";

    Session* session = session_new_headless();
    bool ok = run_ok(session, std::string(R"({"op":"open","args":{"file":")") + in + "\"}}") &&
              // An enemy, moved; then a move of the player taken back.
              run_ok(session, R"({"op":"add","args":{"type":"Sprite2D","name":"Enemy","props":{"position":[200,120]}}})") &&
              run_ok(session, R"({"op":"set","args":{"path":"Main/Enemy","prop":"position","value":[220,90]}})") &&
              run_ok(session, R"({"op":"set","args":{"path":"Main/Player","prop":"position","value":[0,0]}})") &&
              run_ok(session, R"({"op":"undo"})") &&
              run_ok(session, std::string(R"({"op":"save","args":{"file":")") + out + "\"}}");

    // The picture: a circle for every 2D node at its position.
    const int32_t width = 320, height = 180;
    DrawList list = {};
    draw_begin(&list, width, height);
    draw_rect(&list, 0, 0, (float)width, (float)height, color_pack(0.10f, 0.11f, 0.14f, 1.0f));
    JsonValue* tree = ok ? run(session, R"({"op":"tree"})") : nullptr;
    const JsonValue* nodes = tree ? json_get(tree, "nodes") : nullptr;
    int32_t drawn = 0;
    for (int32_t i = 0; nodes && i < nodes->count; i++) {
        const char* path = json_get_string(nodes->items[i], "path");
        JsonValue* node = run(session, std::string(R"({"op":"get","args":{"path":")") + path + "\"}}");
        const JsonValue* props = node ? json_get(node, "props") : nullptr;
        const JsonValue* position = props ? json_get(props, "position") : nullptr;
        if (position && position->kind == JSON_LIST && position->count == 2) {
            float x = (float)position->items[0]->number, y = (float)position->items[1]->number;
            draw_circle(&list, x, y, 12.0f, color_pack(1.0f, 0.85f, 0.0f, 1.0f));
            printf("%s at (%g, %g)\n", path, x, y);
            drawn++;
        }
        json_free(node);
    }
    json_free(tree);
    uint8_t* pixels = (uint8_t*)mem_zalloc((size_t)width * height * 4);
    raster_draw_list(&list, pixels, width, height);
    char* error = nullptr;
    if (ok && !png_write_file(picture, pixels, width, height, &error)) {
        fprintf(stderr, "hello_scene: %s\n", error);
        ok = false;
    }
    mem_release(error);
    mem_release(pixels);
    draw_free(&list);
    session_free(session);
    if (ok) printf("saved %s, drew %d nodes into %s\n", out, drawn, picture);
    return ok ? 0 : 1;
}
