// Files and folders against a real temporary folder.
#include "core/files.h"
#include "core/memory.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/test_temp_dir.h"

namespace {

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        live_at_start = mem_live_blocks();
        ASSERT_FALSE(root.empty());
    }
    void TearDown() override { EXPECT_EQ(mem_live_blocks(), live_at_start) << "blocks leaked"; }
    std::string at(const char* name) const { return temp.file(name); }
    void put(const char* name, const std::string& bytes, mode_t mode = 0644) const {
        int fd = open(at(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        ASSERT_GE(fd, 0) << name;
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
        close(fd);
        chmod(at(name).c_str(), mode);
    }
    std::string read_back(const std::string& path, bool* ok = nullptr) const {
        size_t length = 12345;
        char* error = nullptr;
        char* data = file_read_all(path.c_str(), &length, &error);
        if (ok) *ok = data != nullptr;
        std::string got = data ? std::string(data, length) : std::string();
        mem_release(data);
        mem_release(error);
        return got;
    }
    mode_t mode_of(const std::string& path) const {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
    bool present(const std::string& path) const {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }
    TempDir temp{"qor_files"};  // removed after TearDown, read-only folders too
    std::string root = temp.path;
    int64_t live_at_start = 0;
};

std::string pattern_bytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++) bytes[i] = (char)((i * 131 + i / 251) & 0xFF);
    return bytes;
}

TEST_F(FilesTest, ReadingAMissingFileNamesTheFileAndTheReason) {
    std::string path = at("notes/a.json");
    size_t length = 777;
    char* error = nullptr;
    EXPECT_EQ(file_read_all(path.c_str(), &length, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error), "can't open " + path + ": No such file or directory");
    EXPECT_EQ(length, 777u) << "the length place is left alone on failure";
    mem_release(error);

    // Callers may pass no places at all.
    EXPECT_EQ(file_read_all(path.c_str(), nullptr, nullptr), nullptr);
}

TEST_F(FilesTest, ReadingAFolderFailsAtTheOpen) {
    char* error = nullptr;
    EXPECT_EQ(file_read_all(root.c_str(), nullptr, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error), "can't open " + root + ": Is a directory");
    mem_release(error);
}

TEST_F(FilesTest, ReadingAnEmptyFileGivesAnEmptyText) {
    put("empty.txt", "");
    char marker = 0;
    char* error = &marker;  // must be cleared on success too
    size_t length = 99;
    char* data = file_read_all(at("empty.txt").c_str(), &length, &error);
    ASSERT_NE(data, nullptr);
    EXPECT_STREQ(data, "");
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(error, nullptr);
    mem_release(data);
}

TEST_F(FilesTest, LargeBinaryFileComesBackWholeWithATrailingNul) {
    for (size_t size : {size_t(1), size_t(65535), size_t(65536), size_t(65537), size_t(200000)}) {
        std::string bytes = pattern_bytes(size);
        put("big.bin", bytes);
        size_t length = 0;
        char* data = file_read_all(at("big.bin").c_str(), &length, nullptr);
        ASSERT_NE(data, nullptr) << size;
        ASSERT_EQ(length, size);
        EXPECT_EQ(memcmp(data, bytes.data(), size), 0) << size;
        EXPECT_EQ(data[size], '\0') << size;
        mem_release(data);
    }
}

// The bounded reads take only a regular file, never wait, and never hold
// more than their limit: each case names what is at the path and the error
// text expected (empty: it reads).
TEST_F(FilesTest, BoundedReadsTakeOnlyRegularFilesUpToTheirLimit) {
    put("small.txt", "0123456789");
    put("exact.txt", std::string(1000, 'x'));
    put("over.txt", std::string(1001, 'x'));
    ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
    ASSERT_EQ(symlink("small.txt", at("link").c_str()), 0);
    // A sparse file that says it is 300 MiB: refused by its size, before a
    // byte is read (or a block of the disk used).
    int fd = open(at("huge.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (off_t)300 << 20), 0);
    close(fd);
    const std::string other_owned = at("theirs.txt");
    put("theirs.txt", "not mine");
    // As root a file is given away; otherwise one of root's own will do.
    std::string theirs = geteuid() == 0 ? other_owned : "/etc/passwd";
    if (geteuid() == 0) {
        ASSERT_EQ(chown(other_owned.c_str(), 65534, 65534), 0);
    }

    struct Case {
        std::string path;
        uint64_t limit;
        bool secret;
        std::string error;  // "" when it reads
    } cases[] = {
        {at("small.txt"), 1000, false, ""},
        {at("exact.txt"), 1000, false, ""},
        {at("over.txt"), 1000, false, "can't read " + at("over.txt") + ": larger than the limit of 1000 bytes"},
        {at("huge.bin"), (uint64_t)256 << 20, false,
         "can't read " + at("huge.bin") + ": larger than the limit of 256 MiB"},
        // /proc files say they are empty and hold more: the read stops one
        // byte past the limit.
        {"/proc/self/status", 256, false, "can't read /proc/self/status: larger than the limit of 256 bytes"},
        {at("pipe"), 1000, false, "can't open " + at("pipe") + ": not a regular file"},
        {"/dev/zero", 1000, false, "can't open /dev/zero: not a regular file"},
        {root, 1000, false, "can't open " + root + ": not a regular file"},
        {at("missing"), 1000, false, "can't open " + at("missing") + ": No such file or directory"},
        {at("link"), 1000, false, ""},
        {at("small.txt"), 1000, true, ""},
        {at("link"), 1000, true, "can't open " + at("link") + ": not a regular file"},
        {at("pipe"), 1000, true, "can't open " + at("pipe") + ": not a regular file"},
        {theirs, 1 << 20, true, "can't open " + theirs + ": not owned by this user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (c.secret ? " (private)" : ""));
        size_t length = 12345;
        char* error = nullptr;
        char* data = c.secret ? file_read_private(c.path.c_str(), c.limit, &length, &error)
                              : file_read_regular(c.path.c_str(), c.limit, &length, &error);
        if (c.error.empty()) {
            ASSERT_NE(data, nullptr) << (error ? error : "");
            EXPECT_EQ(error, nullptr);
            EXPECT_EQ(std::string(data, length), read_back(c.path));
            EXPECT_EQ(data[length], '\0');
        } else {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(length, 12345u) << "the length is left alone";
            EXPECT_STREQ(error, c.error.c_str());
        }
        mem_release(data);
        mem_release(error);
    }
}

// One claim at a time, whoever asks: a second open of the lock file in this
// process is turned away like another process would be; giving it up, or
// the holder's end, frees it.
TEST_F(FilesTest, ClaimsAreExclusiveAndEndWithTheirHolder) {
    const std::string lock = at("session.lock");
    FileClaim first = file_claim(lock.c_str());
    ASSERT_GE(first, 0);
    EXPECT_EQ(mode_of(lock), 0600u);
    EXPECT_EQ(file_claim(lock.c_str()), FILE_CLAIM_BUSY);
    // Not inherited: a child started now doesn't keep the folder claimed.
    int flags = fcntl((int)first, F_GETFD);
    EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC));
    file_claim_release(first);
    FileClaim again = file_claim(lock.c_str());
    ASSERT_GE(again, 0);
    file_claim_release(again);

    // A holder that dies (no release, no clean-up) leaves the claim free.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        FileClaim held = file_claim(lock.c_str());
        char said = held >= 0 ? 'y' : 'n';
        if (write(ready[1], &said, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char said = 0;
    ASSERT_EQ(read(ready[0], &said, 1), 1);
    close(ready[0]);
    EXPECT_EQ(said, 'y');
    EXPECT_EQ(file_claim(lock.c_str()), FILE_CLAIM_BUSY);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    FileClaim taken_over = file_claim(lock.c_str());
    EXPECT_GE(taken_over, 0);
    file_claim_release(taken_over);

    // Planted links and missing folders are failures, not claims.
    ASSERT_EQ(symlink("elsewhere", at("planted.lock").c_str()), 0);
    EXPECT_EQ(file_claim(at("planted.lock").c_str()), FILE_CLAIM_FAILED);
    EXPECT_EQ(file_claim(at("no/such.lock").c_str()), FILE_CLAIM_FAILED);
    file_claim_release(FILE_CLAIM_BUSY);
    file_claim_release(FILE_CLAIM_FAILED);
}

TEST_F(FilesTest, AtomicWriteCreatesAndReplacesWithNothingLeftOver) {
    std::string path = at("scene.json");
    char marker = 0;
    char* error = &marker;
    ASSERT_TRUE(file_write_atomic(path.c_str(), "first", 5, &error));
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(read_back(path), "first");

    std::string bytes = pattern_bytes(200000);
    ASSERT_TRUE(file_write_atomic(path.c_str(), bytes.data(), bytes.size(), nullptr));
    EXPECT_EQ(read_back(path), bytes);

    ASSERT_TRUE(file_write_atomic(path.c_str(), nullptr, 0, nullptr));
    bool ok = false;
    EXPECT_EQ(read_back(path, &ok), "");
    EXPECT_TRUE(ok);
    EXPECT_FALSE(present(path + ".tmp"));
}

TEST_F(FilesTest, AtomicWriteIntoAMissingFolderLeavesNothing) {
    std::string path = at("missing/out.json");
    char* error = nullptr;
    EXPECT_FALSE(file_write_atomic(path.c_str(), "x", 1, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error), "can't write " + path + ": No such file or directory");
    mem_release(error);
    EXPECT_FALSE(present(at("missing")));
    EXPECT_FALSE(present(path + ".tmp"));
}

TEST_F(FilesTest, AtomicWriteKeepsTheTargetsPermissions) {
    // Even under a strict creation mask the replacement keeps the old bits,
    // and a private file never becomes readable by others.
    mode_t old_mask = umask(077);
    for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0644), mode_t(0200)}) {
        put("keep.txt", "old", mode);
        ASSERT_TRUE(file_write_atomic(at("keep.txt").c_str(), "new", 3, nullptr)) << std::oct << mode;
        EXPECT_EQ(mode_of(at("keep.txt")), mode) << std::oct << mode;
        unlink(at("keep.txt").c_str());
    }
    umask(old_mask);

    // A new file gets the usual 0644 under the process's mask.
    mode_t mask = umask(022);
    umask(mask);
    ASSERT_TRUE(file_write_atomic(at("fresh.txt").c_str(), "n", 1, nullptr));
    EXPECT_EQ(mode_of(at("fresh.txt")), 0644 & ~mask);
}

TEST_F(FilesTest, PrivateWriteIsOwnerOnlyWhateverWasThere) {
    // An open target, a stale world-writable temporary and a mask that would
    // leave the owner without write: the result is 0600 all the same.
    // The temporary is named for the writing process, so two processes
    // starting at once never rename each other's half-made file.
    std::string temp = "token.json." + std::to_string(getpid()) + ".tmp";
    put("token.json", "old secret", 0644);
    put(temp.c_str(), "stale", 0666);
    mode_t old_mask = umask(0277);
    char marker = 0;
    char* error = &marker;
    bool ok = file_write_private(at("token.json").c_str(), "new secret", 10, &error);
    umask(old_mask);
    ASSERT_TRUE(ok);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(read_back(at("token.json")), "new secret");
    EXPECT_EQ(mode_of(at("token.json")), 0600);
    EXPECT_FALSE(present(at(temp.c_str())));

    // A new file is born owner-only too, and failures read as for any write.
    ASSERT_TRUE(file_write_private(at("fresh.json").c_str(), "x", 1, nullptr));
    EXPECT_EQ(mode_of(at("fresh.json")), 0600);
    std::string missing = at("missing/token.json");
    EXPECT_FALSE(file_write_private(missing.c_str(), "x", 1, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error), "can't write " + missing + ": No such file or directory");
    mem_release(error);

    // A link planted where the secret goes, to a file it may not write: the
    // link is replaced, the file it led to is neither written nor asked about.
    put("victim.txt", "keep me", 0444);
    ASSERT_EQ(symlink("victim.txt", at("planted.json").c_str()), 0);
    ASSERT_TRUE(file_write_private(at("planted.json").c_str(), "secret", 6, nullptr));
    struct stat st;
    ASSERT_EQ(lstat(at("planted.json").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_back(at("planted.json")), "secret");
    EXPECT_EQ(read_back(at("victim.txt")), "keep me");
}

TEST_F(FilesTest, AtomicWriteKeepsAnotherUsersOwnership) {
    // Only root may hand a file to someone else; that is when it matters,
    // e.g. a tool run with sudo in a user's folder.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own files for others";
    put("theirs.json", "old", 0640);
    ASSERT_EQ(chown(at("theirs.json").c_str(), 65534, 65534), 0);
    ASSERT_TRUE(file_write_atomic(at("theirs.json").c_str(), "new", 3, nullptr));
    struct stat st;
    ASSERT_EQ(stat(at("theirs.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(FilesTest, AtomicWriteIgnoresAStaleOrPlantedTemporaryFile) {
    // A stale world-writable temporary from a crash must not lend its mode.
    put("a.json", "old", 0600);
    put("a.json.tmp", "stale", 0666);
    ASSERT_TRUE(file_write_atomic(at("a.json").c_str(), "new", 3, nullptr));
    EXPECT_EQ(read_back(at("a.json")), "new");
    EXPECT_EQ(mode_of(at("a.json")), 0600);
    EXPECT_FALSE(present(at("a.json.tmp")));

    // A link in the temporary's place must not be followed.
    put("victim.txt", "untouched");
    ASSERT_EQ(symlink(at("victim.txt").c_str(), at("b.json.tmp").c_str()), 0);
    ASSERT_TRUE(file_write_atomic(at("b.json").c_str(), "mine", 4, nullptr));
    EXPECT_EQ(read_back(at("victim.txt")), "untouched");
    EXPECT_EQ(read_back(at("b.json")), "mine");
}

static std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (strcmp(entry->d_name, ".") && strcmp(entry->d_name, "..")) names.push_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(FilesTest, AtomicWriteReplacesOnlyAPlainFileALinkOrNothing) {
    // Each kind of thing at the target. What isn't a file is refused before
    // anything is written and is still what it was; a link is replaced
    // itself and what it leads to is left alone.
    enum Kind { NOTHING, PLAIN, FIFO, SOCKET, DEVICE, EMPTY_FOLDER, FULL_FOLDER, LINK_TO_FILE, LINK_TO_FIFO, DANGLING };
    struct Case {
        Kind kind;
        const char* in_the_way;  // what the refusal calls it; absent: written
    };
    const Case cases[] = {
        {NOTHING, nullptr},          {PLAIN, nullptr},           {FIFO, "a named pipe"},
        {SOCKET, "a socket"},        {DEVICE, "a device"},       {EMPTY_FOLDER, "a folder"},
        {FULL_FOLDER, "a folder"},   {LINK_TO_FILE, nullptr},    {LINK_TO_FIFO, nullptr},
        {DANGLING, nullptr},
    };
    put("aim.txt", "what the link leads to");
    ASSERT_EQ(mkfifo(at("aim.fifo").c_str(), 0600), 0);
    for (const Case& c : cases) {
        std::string name = "t" + std::to_string((int)c.kind);
        std::string path = at(name.c_str());
        SCOPED_TRACE(path);
        bool made = true;
        switch (c.kind) {
        case NOTHING: break;
        case PLAIN: put(name.c_str(), "old"); break;
        case FIFO: made = temp.make_fifo(name); break;
        case SOCKET: made = temp.make_socket(name); break;
        case DEVICE: path = temp.make_device(name), made = !path.empty(); break;
        case EMPTY_FOLDER: made = mkdir(path.c_str(), 0700) == 0; break;
        case FULL_FOLDER: made = mkdir(path.c_str(), 0700) == 0; put((name + "/inside.txt").c_str(), "keep"); break;
        case LINK_TO_FILE: made = symlink("aim.txt", path.c_str()) == 0; break;
        case LINK_TO_FIFO: made = symlink("aim.fifo", path.c_str()) == 0; break;
        case DANGLING: made = symlink("nowhere", path.c_str()) == 0; break;
        }
        if (!made) {
            printf("[ note     ] case %d can't be made here; skipped\n", (int)c.kind);
            continue;
        }
        struct stat before = {};
        lstat(path.c_str(), &before);
        std::vector<std::string> names = names_in(root);
        EXPECT_STREQ(file_kind_in_the_way(path.c_str()), c.in_the_way);

        char* error = nullptr;
        bool written = file_write_atomic(path.c_str(), "new", 3, &error);
        struct stat after = {};
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        if (c.in_the_way) {
            EXPECT_FALSE(written);
            EXPECT_EQ(error ? std::string(error) : "", "can't write " + path + ": it's " + c.in_the_way + ", not a file");
            EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(names_in(root), names) << "nothing made, nothing taken away";
        } else {
            EXPECT_TRUE(written) << (error ? error : "");
            EXPECT_TRUE(S_ISREG(after.st_mode));
            EXPECT_EQ(read_back(path), "new");
        }
        mem_release(error);
    }
    EXPECT_EQ(read_back(at("aim.txt")), "what the link leads to");
    struct stat st;
    ASSERT_EQ(lstat(at("aim.fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(read_back(at("t6/inside.txt")), "keep");
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null is no longer a device";

    // A secret's file is at a name of the program's own: a pipe or socket
    // planted there must not keep the session from writing it.
    ASSERT_TRUE(temp.make_fifo("planted.fifo"));
    ASSERT_TRUE(temp.make_socket("planted.sock"));
    for (const char* planted : {"planted.fifo", "planted.sock"}) {
        ASSERT_TRUE(file_write_private(at(planted).c_str(), "secret", 6, nullptr)) << planted;
        ASSERT_EQ(lstat(at(planted).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << planted;
    }
}

TEST_F(FilesTest, WritesIntoASessionsOwnFolderAreFoundHoweverTheyAreSpelt) {
    // A session in work/, with its .qor; a session above it in the temporary
    // folder, with its own; links leading into both.
    for (const char* folder : {"work", "work/.qor", "work/sub", "work/.qorx", "work/a.qor", ".qor", "outer",
                               "outer/.qor", "outer/.qor/inner"})
        ASSERT_EQ(mkdir(at(folder).c_str(), 0700), 0) << folder;
    put("work/.qor/session.lock", "");
    ASSERT_EQ(symlink(".qor", at("work/q").c_str()), 0);
    ASSERT_EQ(symlink("../.qor", at("work/sub/q2").c_str()), 0);
    ASSERT_EQ(symlink("../.qor", at("work/up").c_str()), 0);
    ASSERT_EQ(symlink(".qor/session.lock", at("work/lock_link").c_str()), 0);
    char* home = cwd_path();
    ASSERT_EQ(chdir(at("work").c_str()), 0);
    struct Case {
        std::string path;
        bool inside;
    };
    const Case cases[] = {
        {".qor", true},
        {".qor/", true},
        {".qor/session.lock", true},
        {"./.qor/session.json", true},
        {"sub/../.qor/session.json", true},
        {".//.qor//x.qor", true},
        {"sub/.qor/x.qor", true},               // a session started in sub/ would keep its files there
        {"a.qor/.qor", true},                   // a file there would stop a session in a.qor/ from starting
        {"../work/.qor/session.json", true},
        {"../.qor/session.json", true},         // the session above, which clients here find too
        {at("work/.qor/session.json"), true},
        {"q/session.json", true},               // through a link to the folder
        {"sub/q2/session.json", true},
        {"up/session.json", true},
        {"main.qor", false},
        {"a.qor", false},
        {"a.qor/b.qor", false},
        {".qorx/a.qor", false},
        {".qor.bak", false},
        {"qor/a.qor", false},
        {".qor/../main.qor", false},            // the same as main.qor
        {".QOR/a.qor", false},                  // another folder where names keep their case
        {"lock_link", false},                   // a write replaces the link, not what it leads to
        {"nosuch/x.qor", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(path_in_session_folder(c.path.c_str()), c.inside) << c.path;
    EXPECT_FALSE(path_in_session_folder(nullptr));
    // A session whose folder is itself inside a .qor lives there; only a
    // .qor further in is its business.
    ASSERT_EQ(chdir(at("outer/.qor/inner").c_str()), 0);
    EXPECT_FALSE(path_in_session_folder("main.qor"));
    EXPECT_TRUE(path_in_session_folder(".qor/session.json"));
    EXPECT_EQ(chdir(home), 0);
    mem_release(home);
}

TEST_F(FilesTest, ReplacingAReadOnlyFileIsPermissionDenied) {
    // A writable folder does not make a read-only file fair game, for
    // either kind of replacement.
    for (auto write : {file_write_atomic, file_write_private}) {
        std::string path = at("frozen.json");
        unlink(path.c_str());
        put("frozen.json", "old", 0444);
        char* error = nullptr;
        EXPECT_FALSE(write(path.c_str(), "new", 3, &error));
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(std::string(error), "can't write " + path + ": Permission denied");
        mem_release(error);
        EXPECT_EQ(read_back(path), "old");
        EXPECT_EQ(mode_of(path), 0444);
        EXPECT_FALSE(present(path + ".tmp"));
    }
}

TEST_F(FilesTest, AtomicWriteInAReadOnlyFolderLeavesTheTargetAlone) {
    if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    ASSERT_EQ(mkdir(at("locked").c_str(), 0755), 0);
    put("locked/a.json", "old");
    ASSERT_EQ(chmod(at("locked").c_str(), 0555), 0);
    std::string path = at("locked/a.json");
    char* error = nullptr;
    EXPECT_FALSE(file_write_atomic(path.c_str(), "new", 3, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error), "can't write " + path + ": Permission denied");
    mem_release(error);
    EXPECT_EQ(read_back(path), "old");
    EXPECT_FALSE(present(path + ".tmp"));
}

TEST_F(FilesTest, PrivateFolderIsOwnerOnlyAndAnExistingOneIsLeftAsItIs) {
    mode_t mask = umask(0);  // a private folder must not depend on the mask
    EXPECT_TRUE(dir_create_private(at("secret").c_str()));
    umask(mask);
    EXPECT_EQ(mode_of(at("secret")), 0700);
    ASSERT_EQ(mkdir(at("shared").c_str(), 0755), 0);
    chmod(at("shared").c_str(), 0755);
    EXPECT_TRUE(dir_create_private(at("shared").c_str()));
    EXPECT_EQ(mode_of(at("shared")), 0755);
    put("f.txt", "x");
    EXPECT_FALSE(dir_create_private(at("f.txt").c_str())) << "a file is not a folder";
    EXPECT_FALSE(dir_create_private(at("a/b").c_str()));
    EXPECT_FALSE(dir_create_private(nullptr));
}

TEST_F(FilesTest, IdentityIsTheSameForEveryNameOfOneFile) {
    put("x.qor", "{}");
    ASSERT_EQ(mkdir(at("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink(at("x.qor").c_str(), at("link.qor").c_str()), 0);
    bool regular = false;
    char* direct = file_identity(at("x.qor").c_str(), &regular);
    ASSERT_NE(direct, nullptr);
    EXPECT_TRUE(regular);
    for (const char* other : {"sub/../x.qor", "./x.qor", "link.qor"}) {
        char* again = file_identity(at(other).c_str(), nullptr);
        EXPECT_STREQ(again, direct) << other;
        mem_release(again);
    }
    char* folder = file_identity(at("sub").c_str(), &regular);
    EXPECT_NE(folder, nullptr);
    EXPECT_FALSE(regular) << "a folder is no plain file";
    EXPECT_STRNE(folder, direct);
    regular = true;
    EXPECT_EQ(file_identity(at("missing.qor").c_str(), &regular), nullptr);
    EXPECT_FALSE(regular);
    EXPECT_EQ(file_identity(nullptr, nullptr), nullptr);
    mem_release(folder);
    mem_release(direct);
}

TEST_F(FilesTest, DeleteExistsAndCreateFolder) {
    put("f.txt", "x");
    EXPECT_TRUE(file_exists(at("f.txt").c_str()));
    EXPECT_FALSE(file_exists(at("nope.txt").c_str()));
    EXPECT_FALSE(file_exists(root.c_str())) << "a folder is not a file";

    EXPECT_TRUE(dir_create(at("sub").c_str()));
    EXPECT_TRUE(dir_create(at("sub").c_str())) << "an existing folder counts as success";
    EXPECT_FALSE(dir_create(at("a/b/c").c_str())) << "only the last level is created";
    EXPECT_FALSE(dir_create(at("f.txt").c_str())) << "a file is not a folder";
    EXPECT_TRUE(dir_exists(at("sub").c_str()));
    EXPECT_FALSE(dir_exists(at("f.txt").c_str()));
    EXPECT_FALSE(dir_exists(at("a/b").c_str()));

    EXPECT_TRUE(file_delete(at("f.txt").c_str()));
    EXPECT_FALSE(file_exists(at("f.txt").c_str()));
    EXPECT_FALSE(file_delete(at("f.txt").c_str()));
    EXPECT_FALSE(file_delete(at("sub").c_str()));
    EXPECT_TRUE(present(at("sub")));
}

TEST_F(FilesTest, DirListFiltersSkipsFoldersAndSortsByBytes) {
    put("b.qor", "");
    put("a.qor", "");
    put("B.qor", "");
    put("c.txt", "");
    put(".hidden.qor", "");
    ASSERT_EQ(mkdir(at("d.qor").c_str(), 0755), 0);
    ASSERT_EQ(symlink(at("d.qor").c_str(), at("e.qor").c_str()), 0);  // leads to a folder
    ASSERT_EQ(symlink(at("a.qor").c_str(), at("f.qor").c_str()), 0);  // leads to a file

    struct Case {
        const char* ending;
        std::vector<std::string> names;
    } cases[] = {
        {".qor", {".hidden.qor", "B.qor", "a.qor", "b.qor", "f.qor"}},
        {nullptr, {".hidden.qor", "B.qor", "a.qor", "b.qor", "c.txt", "f.qor"}},
        {"", {".hidden.qor", "B.qor", "a.qor", "b.qor", "c.txt", "f.qor"}},
        {".txt", {"c.txt"}},
        {"a.qor", {"a.qor"}},
        {".QOR", {}},
        {"x.longer.than.any.name.here.qor", {}},
    };
    for (const Case& c : cases) {
        int32_t count = -5;
        char** names = dir_list(root.c_str(), c.ending, &count);
        std::vector<std::string> got;
        for (int32_t i = 0; i < count; i++) got.push_back(names[i]);
        EXPECT_EQ(got, c.names) << (c.ending ? c.ending : "(absent)");
        EXPECT_EQ(names == nullptr, c.names.empty());
        dir_list_free(names, count);
    }
}

TEST_F(FilesTest, DirListOfMissingOrEmptyFolderGivesNone) {
    int32_t count = 3;
    EXPECT_EQ(dir_list(at("missing").c_str(), nullptr, &count), nullptr);
    EXPECT_EQ(count, 0);
    count = 3;
    EXPECT_EQ(dir_list(root.c_str(), ".qor", &count), nullptr);
    EXPECT_EQ(count, 0);
    dir_list_free(nullptr, 0);
}

TEST_F(FilesTest, ModifiedTimeKeepsFractionsAndIsZeroWhenMissing) {
    put("t.txt", "x");
    struct timespec times[2] = {{1600000000, 500000000}, {1600000000, 500000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, at("t.txt").c_str(), times, 0), 0);
    EXPECT_DOUBLE_EQ(file_mtime(at("t.txt").c_str()), 1600000000.5);
    EXPECT_EQ(file_mtime(at("none.txt").c_str()), 0.0);

    // Rewriting makes the time move forward.
    ASSERT_TRUE(file_write_atomic(at("t.txt").c_str(), "y", 1, nullptr));
    EXPECT_GT(file_mtime(at("t.txt").c_str()), 1600000000.5);
}

TEST_F(FilesTest, ProgramAndCurrentFolderPaths) {
    char* exe = exe_path();
    char* dir = exe_dir();
    std::string exe_s = exe, dir_s = dir;
    mem_release(exe);
    mem_release(dir);
    ASSERT_FALSE(exe_s.empty());
    EXPECT_EQ(exe_s[0], '/');
    EXPECT_EQ(exe_s.find('\\'), std::string::npos);
    EXPECT_EQ(exe_s.substr(exe_s.rfind('/') + 1), "core_tests");
    EXPECT_EQ(dir_s, exe_s.substr(0, exe_s.rfind('/')));
    EXPECT_TRUE(file_exists(exe_s.c_str()));

    char before[PATH_MAX];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    char* cwd = cwd_path();
    EXPECT_STREQ(cwd, before);
    mem_release(cwd);

    char resolved[PATH_MAX];
    ASSERT_NE(realpath(root.c_str(), resolved), nullptr);
    ASSERT_EQ(chdir(root.c_str()), 0);
    cwd = cwd_path();
    EXPECT_STREQ(cwd, resolved);
    EXPECT_EQ(strchr(cwd, '\\'), nullptr);
    mem_release(cwd);
    ASSERT_EQ(chdir(before), 0);
}

TEST_F(FilesTest, LabelsBecomeOwnerOnlyPermissions) {
    put("session.json", "{}", 0644);
    EXPECT_TRUE(file_deny_low(at("session.json").c_str()));
    EXPECT_EQ(mode_of(at("session.json")), 0600);

    put("other.json", "{}", 0644);
    EXPECT_TRUE(file_set_label(at("other.json").c_str(), "S:(ML;;NWNR;;;ME)"));
    EXPECT_EQ(mode_of(at("other.json")), 0600);

    // A folder stays enterable by its owner.
    ASSERT_EQ(mkdir(at("private").c_str(), 0755), 0);
    EXPECT_TRUE(file_deny_low(at("private").c_str()));
    EXPECT_EQ(mode_of(at("private")), 0700);

    // Other labels have nothing to map onto: false, and nothing changes.
    ASSERT_EQ(mkdir(at("work").c_str(), 0755), 0);
    EXPECT_FALSE(file_set_label(at("work").c_str(), "S:(ML;OICI;NW;;;LW)"));
    EXPECT_EQ(mode_of(at("work")), 0755);

    put("plain.json", "{}", 0644);
    EXPECT_FALSE(file_set_label(at("plain.json").c_str(), "S:(ML;;NW;;;HI)"));
    EXPECT_FALSE(file_set_label(at("plain.json").c_str(), "not a label"));
    EXPECT_EQ(mode_of(at("plain.json")), 0644);
    EXPECT_FALSE(file_deny_low(at("missing.json").c_str()));
    EXPECT_FALSE(file_set_label(at("missing").c_str(), "S:(ML;OICI;NW;;;LW)"));
}

TEST(PathTextTest, NormalisingDropsDotsRepeatedSlashesAndResolvableUps) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"x.qor", "x.qor"},           {"a/../x.qor", "x.qor"},     {"./x.qor", "x.qor"},
        {"a//b", "a/b"},              {"../x", "../x"},            {"../../a/../x", "../../x"},
        {"/a/../../x", "/x"},         {"/", "/"},                  {"", "."},
        {"a\\..\\x", "x"},            {"a/b/..", "a"},             {"..", ".."},
    };
    for (const Case& c : cases) {
        char* n = path_normalise(c.in);
        EXPECT_STREQ(n, c.out) << c.in;
        mem_release(n);
    }
    EXPECT_EQ(path_normalise(nullptr), nullptr);
}

TEST(PathTextTest, SegmentsAreWholeNamesOfTheTidyForm) {
    struct Case {
        const char* path;
        bool has;
    };
    const Case cases[] = {
        {".qor", true},      {"a/.qor/b", true},  {"a\\.qor\\b", true}, {"/.qor", true},  {"x/../.qor/", true},
        {".qorx", false},    {"x.qor", false},    {".qor/..", false},     {"", false},      {".QOR", false},
    };
    for (const Case& c : cases) EXPECT_EQ(path_has_segment(c.path, ".qor"), c.has) << c.path;
    EXPECT_FALSE(path_has_segment(nullptr, ".qor"));
    EXPECT_FALSE(path_has_segment("a", nullptr));
}

TEST(PathTextTest, FolderOfCutsAtTheLastSlashOfEitherKind) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"scenes/main.qor", "scenes"}, {"a/b\\c.qor", "a/b"}, {"a\\b/c.qor", "a\\b"},
        {"main.qor", nullptr},         {"/x.qor", ""},        {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        char* f = path_folder_of(c.in);
        EXPECT_STREQ(f, c.out) << (c.in ? c.in : "(absent)");
        mem_release(f);
    }
}

} // namespace
