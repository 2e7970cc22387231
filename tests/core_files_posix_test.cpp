// Files on POSIX: permission bits under any creation mask (a stale
// temporary's, a read-only folder's, a scratch folder's), owners, names that
// keep their case, reads of what only POSIX has (named pipes, /proc,
// devices), claims held by a forked copy of this process, and where the
// scratch folders go.
#include "tests/core_files_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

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

TEST_F(FilesTest, AtomicWriteInAReadOnlyFolderLeavesTheTargetAlone) {
    if (test_user_is_root()) GTEST_SKIP() << "root ignores folder permissions";
    ASSERT_TRUE(test_dir_make(at("locked")));
    put("locked/a.json", "old");
    ASSERT_TRUE(test_set_mode(at("locked"), 0555));
    expect_write_refused_as_denied(at("locked/a.json"));
}

TEST_F(FilesTest, AtomicWriteTakesNoModeFromAStaleTemporaryFile) {
    // A stale world-writable temporary from a crash must not lend its mode.
    put("a.json", "old", 0600);
    put("a.json.tmp", "stale", 0666);
    ASSERT_TRUE(file_write_atomic(at("a.json").c_str(), "new", 3, nullptr));
    EXPECT_EQ(read_back(at("a.json")), "new");
    EXPECT_EQ(mode_of(at("a.json")), 0600);
    EXPECT_FALSE(present(at("a.json.tmp")));
}

// Names keep their case here: ".QOR" is another folder than the session's.
TEST_F(FilesTest, ASessionFolderOfAnotherCaseIsAnotherFolder) {
    ASSERT_TRUE(test_dir_make(at(".qor"), 0700));
    ASSERT_TRUE(test_dir_make(at(".QOR"), 0700));
    char* home = cwd_path();
    ASSERT_TRUE(cwd_change(root.c_str()));
    EXPECT_FALSE(path_in_session_folder(".QOR/a.qor"));
    EXPECT_TRUE(path_in_session_folder(".qor/a.qor"));
    EXPECT_TRUE(cwd_change(home));
    mem_release(home);
}

TEST_F(FilesTest, TemporaryFoldersAreOwnerOnly) {
    char* made = dir_make_temp("qor-files-temp");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(mode_of(made), 0700u);
    EXPECT_TRUE(dir_delete(made));
    mem_release(made);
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

// TMPDIR names the scratch folders' home when it is a full path; otherwise
// they go to /tmp.
TEST_F(FilesTest, TemporaryFoldersGoWhereTMPDIRSays) {
    const char* old = getenv("TMPDIR");
    std::string saved = old ? old : "";
    struct Case {
        const char* tmpdir;  // absent: unset
        std::string folder;
    } cases[] = {{root.c_str(), root}, {"relative/place", "/tmp"}, {nullptr, "/tmp"}};
    for (const Case& c : cases) {
        if (c.tmpdir) setenv("TMPDIR", c.tmpdir, 1);
        else unsetenv("TMPDIR");
        char* made = dir_make_temp("qor-files-where");
        ASSERT_NE(made, nullptr) << (c.tmpdir ? c.tmpdir : "(unset)");
        std::string path = made;
        EXPECT_EQ(path.substr(0, path.rfind('/')), c.folder);
        EXPECT_TRUE(dir_delete(made));
        mem_release(made);
    }
    if (old) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
}

} // namespace
