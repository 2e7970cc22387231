// A temporary folder for one test, removed with everything in it when the
// test ends, read-only folders included. Fixtures are written and read with
// plain system calls, so a fault in core/files can't hide itself.
#pragma once
#include <gtest/gtest.h>

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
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

    // Things at a path that are not files, for writers that must refuse
    // them. False when this machine can't make one.
    bool make_fifo(const std::string& name) const { return mkfifo(file(name).c_str(), 0600) == 0; }
    bool make_socket(const std::string& name) const {
        std::string full = file(name);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        if (full.size() >= sizeof address.sun_path) return false;
        memcpy(address.sun_path, full.c_str(), full.size() + 1);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        bool made = fd >= 0 && bind(fd, (struct sockaddr*)&address, sizeof address) == 0;
        if (fd >= 0) close(fd);  // the socket's file stays
        return made;
    }
    // A device to write to: a copy of /dev/null made here when the system
    // lets us (as root), else the real /dev/null for a user who can't replace
    // anything in /dev; "" when neither is safe. Never the real one as root,
    // where a write that wrongly renamed over it would break the machine.
    std::string make_device(const std::string& name) const {
        if (mknod(file(name).c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) return file(name);
        return geteuid() == 0 ? std::string() : std::string("/dev/null");
    }

private:
    static int open_folder(const char* entry, const struct stat*, int type, struct FTW*) {
        if (type == FTW_D || type == FTW_DNR) chmod(entry, 0700);
        return 0;
    }
    static int remove_entry(const char* entry, const struct stat*, int, struct FTW*) { return remove(entry); }
};
