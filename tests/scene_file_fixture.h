// The scene file tests' fixture: a temporary folder, reading a scene from text
// or from a file there, and the refusal the reader left. Shared by
// scene_file_test.cpp and scene_file_instances_test.cpp.
#pragma once
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <math.h>
#include <chrono>
#include <string>
#include <vector>

#include "core/files.h"
#include "scene/scene_file.h"
#include "tests/test_temp_dir.h"

inline std::string read_text(const std::string& path) {
    size_t length = 0;
    char* error = nullptr;
    char* text = file_read_all(path.c_str(), &length, &error);
    EXPECT_NE(text, nullptr) << (error ? error : "");
    std::string s = text ? std::string(text, length) : "";
    mem_release(text);
    mem_release(error);
    return s;
}

inline std::string take(char* text) {
    std::string s = text ? text : "(absent)";
    mem_release(text);
    return s;
}

// The writer's text is exactly the indented JSON writer's form of its own tree.
inline void expect_canonical(const std::string& text) {
    char* error = nullptr;
    JsonValue* v = json_parse(text.data(), text.size(), &error);
    ASSERT_NE(v, nullptr) << error;
    StrBuf buf = {};
    json_write_pretty_into(&buf, v);
    EXPECT_EQ(std::string(buf.data, buf.length), text);
    strbuf_release(&buf);
    json_free(v);
}

class SceneFileTest : public ::testing::Test {
protected:
    int64_t live = 0;
    TempDir temp{"scene_file_test"};
    std::string dir = temp.path;
    Refusal refusal = {};

    void SetUp() override {
        node_class_at(0);
        live = mem_live_blocks();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        refusal_clear(&refusal);
        EXPECT_EQ(mem_live_blocks(), live);
    }
    void write(const std::string& name, const std::string& text) { temp.write(name, text); }
    SceneNode* read(const std::string& text, const char* folder) {
        refusal_clear(&refusal);
        return scene_read(text.data(), text.size(), folder, &refusal);
    }
    SceneNode* read_file(const std::string& name) {
        std::string path = dir + "/" + name;
        char* folder = path_folder_of(path.c_str());
        SceneNode* node = read(read_text(path), folder);
        mem_release(folder);
        return node;
    }
    // A scene with the given root node object.
    static std::string scene(const std::string& root) {
        return "{\"format\": \"qor.scene/1\", \"root\": " + root + "}";
    }
    void expect_refusal(const char* code, const char* message, const char* path, const char* fix) {
        EXPECT_STREQ(refusal.code, code);
        EXPECT_STREQ(refusal.message, message);
        EXPECT_STREQ(refusal.path, path);
        EXPECT_STREQ(refusal.fix, fix);
    }
};

inline const std::string k_example = QOR_TEST_DATA "/scene/example";

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
