// A temporary folder for one test, removed with everything in it when the
// test ends, read-only folders included. Fixtures are written and read with
// plain system calls, so a fault in core/files can't hide itself.
#pragma once
#include <gtest/gtest.h>

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

struct TempDir {
    std::string path;  // "" when the folder couldn't be made

    // A new folder "/tmp/<prefix>-XXXXXX".
    explicit TempDir(const char* prefix = "qor-test") {
        std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
        const char* made = mkdtemp(&pattern[0]);
        path = made ? made : "";
        EXPECT_FALSE(path.empty()) << "couldn't make " << pattern;
    }
    ~TempDir() {
        if (path.empty()) return;
        // Opens every folder first (before it is walked), then removes the
        // entries from the deepest up.
        nftw(path.c_str(), open_folder, 16, FTW_PHYS);
        if (nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) != 0)
            fprintf(stderr, "couldn't remove %s\n", path.c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The path of `name` (which may hold folders: "scenes/a.qor") inside.
    std::string file(const std::string& name) const { return path + "/" + name; }

    // Writes `text` to `name` (mode 0644), making the folders above it first.
    void write(const std::string& name, const std::string& text) const {
        std::string full = file(name);
        for (size_t slash = path.size() + 1; (slash = full.find('/', slash)) != std::string::npos; slash++)
            mkdir(full.substr(0, slash).c_str(), 0755);
        int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << full;
        ASSERT_EQ(::write(fd, text.data(), text.size()), (ssize_t)text.size()) << full;
        close(fd);
    }

    // The bytes of `name`, or "(missing)" when it can't be read.
    std::string read(const std::string& name) const {
        FILE* f = fopen(file(name).c_str(), "rb");
        if (!f) return "(missing)";
        std::string out;
        char chunk[65536];
        size_t got;
        while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, got);
        fclose(f);
        return out;
    }

    bool exists(const std::string& name) const {
        struct stat st;
        return lstat(file(name).c_str(), &st) == 0;
    }

private:
    static int open_folder(const char* entry, const struct stat*, int type, struct FTW*) {
        if (type == FTW_D || type == FTW_DNR) chmod(entry, 0700);
        return 0;
    }
    static int remove_entry(const char* entry, const struct stat*, int, struct FTW*) { return remove(entry); }
};
