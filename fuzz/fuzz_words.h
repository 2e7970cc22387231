// Fuzz input as a command line: the program's name, then the bytes split at
// each NUL into words (an empty word included, as a shell can pass one).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct FuzzArgv {
    std::vector<std::string> words;
    std::vector<const char*> argv;  // points into words; ends with a null

    FuzzArgv(const char* program, const uint8_t* data, size_t size) {
        words.emplace_back(program);
        std::string word;
        for (size_t i = 0; i < size; i++) {
            if (data[i] == 0) {
                words.push_back(word);
                word.clear();
            } else {
                word.push_back((char)data[i]);
            }
        }
        words.push_back(word);
        for (const std::string& w : words) argv.push_back(w.c_str());
        argv.push_back(nullptr);
    }
    int argc() const { return (int)words.size(); }
};
