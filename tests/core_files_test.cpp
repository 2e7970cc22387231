// Files and folders against a real temporary folder. The cases that are
// about one system itself are beside it: POSIX's (permission bits, the
// creation mask, owners, names that keep their case, claims held by a
// forked copy) in core_files_posix_test.cpp, Windows's (access lists, hard
// links, device names, names that ignore case) in core_files_win32_test.cpp.
// Symbolic links are made where the machine lets the tests make them;
// where it doesn't (wine), a test checks the rest and says it skipped.
#include "tests/core_files_fixture.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Builds binary test data whose first byte is zero, so a read that stopped at a NUL would show at
// once. Because 131 is odd, i*131 goes through all 256 byte values in every 256 bytes, and the
// i/251 term slowly shifts that cycle so the data never repeats with a period of 256. For example,
// byte 251 is (32881 + 1) & 0xFF = 114.
std::string pattern_bytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++) bytes[i] = (char)((i * 131 + i / 251) & 0xFF);
    return bytes;
}

// The folder notes/ is missing as well. The error names the stage ("can't open"), the whole path
// and the system's reason, and the length place keeps its 777.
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

// A folder is refused when it is opened, not at a later read, so the text is "can't open" followed
// by the system's "Is a directory".
TEST_F(FilesTest, ReadingAFolderFailsAtTheOpen) {
    char* error = nullptr;
    EXPECT_EQ(file_read_all(root.c_str(), nullptr, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error), "can't open " + root + ": Is a directory");
    mem_release(error);
}

// An empty file gives a buffer that is not null, holding only its NUL. Null therefore always means
// failure. The error place starts pointing at a marker so the test can prove a successful read
// sets it to null.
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

// The sizes sit one below, at, one above and well past 65536, so a read that miscounts at a 64 KiB
// boundary would lose or add a byte. Each result must end in a NUL just past its length.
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

// The file is created, then replaced by larger binary data, then replaced by nothing. Each step
// reads back exactly what was written.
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

    // Null data with a length of zero is accepted and leaves an empty file that is still there.
    // The ok flag tells that apart from a missing file, since read_back gives "" for both.
    ASSERT_TRUE(file_write_atomic(path.c_str(), nullptr, 0, nullptr));
    bool ok = false;
    EXPECT_EQ(read_back(path, &ok), "");
    EXPECT_TRUE(ok);
    EXPECT_FALSE(present(path + ".tmp"));
}

// The missing folder is not created on the way, and no temporary is left beside the target.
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

TEST_F(FilesTest, AtomicWriteIgnoresAStaleOrPlantedTemporaryFile) {
    // A stale temporary from a crash, read-only at that, is replaced by a
    // new one. (That it lends the target none of its mode is POSIX's case.)
    put("a.json", "old");
    // The stale temporary is read-only, yet the write still succeeds and leaves no .tmp behind.
    put("a.json.tmp", "stale", 0444);
    ASSERT_TRUE(file_write_atomic(at("a.json").c_str(), "new", 3, nullptr));
    EXPECT_EQ(read_back(at("a.json")), "new");
    EXPECT_FALSE(present(at("a.json.tmp")));

    // A link in the temporary's place must not be followed.
    put("victim.txt", "untouched");
    // A link sits where b.json's temporary would go. If the writer followed it, victim.txt would
    // be overwritten instead of b.json being written.
    if (!test_make_link(at("victim.txt"), at("b.json.tmp")))
        GTEST_SKIP() << "no symbolic link can be made here; the stale temporary was checked";
    ASSERT_TRUE(file_write_atomic(at("b.json").c_str(), "mine", 4, nullptr));
    EXPECT_EQ(read_back(at("victim.txt")), "untouched");
    EXPECT_EQ(read_back(at("b.json")), "mine");
}

TEST_F(FilesTest, AtomicWriteReplacesOnlyAPlainFileALinkOrNothing) {
    // Each kind of thing at the target. What isn't a file is refused before
    // anything is written and is still what it was; a link is replaced
    // itself and what it leads to is left alone.
    enum Kind { NOTHING, PLAIN, FIFO, SOCKET, DEVICE, EMPTY_FOLDER, FULL_FOLDER, LINK_TO_FILE, LINK_TO_FIFO, DANGLING };
    // in_the_way is the exact word that file_kind_in_the_way gives back and that the error message
    // repeats.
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
    // LINK_TO_FIFO can only be made when this pipe exists, so the case is skipped when fifos is
    // false.
    bool fifos = test_make_fifo(at("aim.fifo"));
    for (const Case& c : cases) {
        // Each target is named "t" plus its kind's number, so FULL_FOLDER (6) becomes t6, which is
        // checked again after the loop.
        std::string name = "t" + std::to_string((int)c.kind);
        std::string path = at(name.c_str());
        SCOPED_TRACE(path);
        bool made = true;
        switch (c.kind) {
        case NOTHING: break;
        case PLAIN: put(name.c_str(), "old"); break;
        case FIFO: made = temp.make_fifo(name); break;
        case SOCKET: made = temp.make_socket(name); break;
        // make_device gives back a full path rather than a name. An empty path means no device
        // could be made, and that case is then skipped.
        case DEVICE: path = temp.make_device(name), made = !path.empty(); break;
        case EMPTY_FOLDER: made = test_dir_make(path, 0700); break;
        case FULL_FOLDER: made = test_dir_make(path, 0700); put((name + "/inside.txt").c_str(), "keep"); break;
        case LINK_TO_FILE: made = test_make_link("aim.txt", path); break;
        case LINK_TO_FIFO: made = fifos && test_make_link("aim.fifo", path); break;
        case DANGLING: made = test_make_link("nowhere", path); break;
        }
        // A kind this machine cannot make is noted and skipped instead of failing the test.
        if (!made) {
            printf("[ note     ] case %d can't be made here; skipped\n", (int)c.kind);
            continue;
        }
        // These snapshots let a refusal be checked against the state before it: the same kind, the
        // same id, and the same names in the folder, so no temporary was left.
        TestFileInfo before = test_file_info(path);
        std::vector<std::string> names = test_dir_names(root);
        // The kind is judged before any write is tried. Null means the path may be replaced.
        EXPECT_STREQ(file_kind_in_the_way(path.c_str()), c.in_the_way);

        char* error = nullptr;
        bool written = file_write_atomic(path.c_str(), "new", 3, &error);
        TestFileInfo after = test_file_info(path);
        ASSERT_NE(after.kind, TEST_FILE_MISSING);
        if (c.in_the_way) {
            EXPECT_FALSE(written);
            // An example of the text is "can't write …/t2: it's a named pipe, not a file".
            EXPECT_EQ(error ? std::string(error) : "", "can't write " + path + ": it's " + c.in_the_way + ", not a file");
            EXPECT_EQ(after.kind, before.kind);
            EXPECT_EQ(after.id, before.id);
            EXPECT_EQ(test_dir_names(root), names) << "nothing made, nothing taken away";
        } else {
            EXPECT_TRUE(written) << (error ? error : "");
            EXPECT_EQ(after.kind, TEST_FILE_PLAIN);
            EXPECT_EQ(read_back(path), "new");
        }
        mem_release(error);
    }
    EXPECT_EQ(read_back(at("aim.txt")), "what the link leads to");
    if (fifos) {
        EXPECT_EQ(test_file_info(at("aim.fifo")).kind, TEST_FILE_FIFO);
    }
    // The full folder was refused, so the file inside it is still there.
    EXPECT_EQ(read_back(at("t6/inside.txt")), "keep");
    // A refused write to a device must not have swapped the system's null device for a file.
    EXPECT_TRUE(test_null_device_intact()) << "the null device is no longer a device";

    // A secret's file is at a name of the program's own: a pipe or socket
    // planted there must not keep the session from writing it.
    bool planted_made[] = {temp.make_fifo("planted.fifo"), temp.make_socket("planted.sock")};
    // Unlike file_write_atomic, which refuses a pipe or a socket, file_write_private replaces one
    // with a plain file.
    const char* const planted_names[] = {"planted.fifo", "planted.sock"};
    for (int i = 0; i < 2; i++) {
        const char* planted = planted_names[i];
        if (!planted_made[i]) {
            printf("[ note     ] %s can't be made here; skipped\n", planted);
            continue;
        }
        ASSERT_TRUE(file_write_private(at(planted).c_str(), "secret", 6, nullptr)) << planted;
        EXPECT_EQ(test_file_info(at(planted)).kind, TEST_FILE_PLAIN) << planted;
    }
}

TEST_F(FilesTest, WritesIntoASessionsOwnFolderAreFoundHoweverTheyAreSpelt) {
    // A session in work/, with its .qor; a session above it in the temporary
    // folder, with its own; links leading into both, where links can be made.
    for (const char* folder : {"work", "work/.qor", "work/sub", "work/.qorx", "work/a.qor", ".qor", "outer",
                               "outer/.qor", "outer/.qor/inner"})
        ASSERT_TRUE(test_dir_make(at(folder), 0700)) << folder;
    put("work/.qor/session.lock", "");
    // work/q and work/sub/q2 lead to work/.qor. work/up leads to the .qor in the temporary folder
    // above work. lock_link leads to the lock file. Because of &&, the first link that fails stops
    // the rest and leaves links false.
    bool links = test_make_link(".qor", at("work/q")) && test_make_link("../.qor", at("work/sub/q2")) &&
                 test_make_link("../.qor", at("work/up")) &&
                 test_make_link(".qor/session.lock", at("work/lock_link"));
    char* home = cwd_path();
    // Every relative case below is resolved from work/.
    ASSERT_TRUE(cwd_change(at("work").c_str()));
    struct Case {
        std::string path;
        bool inside;
    };
    // A path counts as inside when, once tidied, it passes through a .qor folder of this session
    // or of the session above. So ".qor/../main.qor" comes down to main.qor, and ".qorx" or
    // ".qor.bak" are other names altogether.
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
        {"main.qor", false},
        {"a.qor", false},
        {"a.qor/b.qor", false},
        {".qorx/a.qor", false},
        {".qor.bak", false},
        {"qor/a.qor", false},
        {".qor/../main.qor", false},            // the same as main.qor
        {"nosuch/x.qor", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(path_in_session_folder(c.path.c_str()), c.inside) << c.path;
    // A null path is never inside.
    EXPECT_FALSE(path_in_session_folder(nullptr));
    // A path through a link counts by where the link leads. The link to the lock file itself does
    // not count, because a write would replace the link.
    const Case through_links[] = {
        {"q/session.json", true},      // through a link to the folder
        {"sub/q2/session.json", true},
        {"up/session.json", true},
        {"lock_link", false},          // a write replaces the link, not what it leads to
    };
    if (links) {
        for (const Case& c : through_links) EXPECT_EQ(path_in_session_folder(c.path.c_str()), c.inside) << c.path;
    }
    // A session whose folder is itself inside a .qor lives there; only a
    // .qor further in is its business.
    ASSERT_TRUE(cwd_change(at("outer/.qor/inner").c_str()));
    // Here the current folder is outer/.qor/inner. The .qor above it does not make main.qor one of
    // the session's own files.
    EXPECT_FALSE(path_in_session_folder("main.qor"));
    EXPECT_TRUE(path_in_session_folder(".qor/session.json"));
    EXPECT_TRUE(cwd_change(home));
    mem_release(home);
    // The skip is reported last, so every check made without links still runs and counts.
    if (!links) GTEST_SKIP() << "no symbolic link can be made here; the spellings without one were checked";
}

// Both writers must refuse a read-only file, even though the folder around it is writable.
TEST_F(FilesTest, ReplacingAReadOnlyFileIsPermissionDenied) {
    // A writable folder does not make a read-only file fair game, for
    // either kind of replacement.
    for (auto write : {file_write_atomic, file_write_private}) {
        std::string path = at("frozen.json");
        // The file left by the previous round is removed first, so each writer meets a freshly
        // made 0444 file.
        remove(path.c_str());
        put("frozen.json", "old", 0444);
        char* error = nullptr;
        EXPECT_FALSE(write(path.c_str(), "new", 3, &error));
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(std::string(error), "can't write " + path + ": Permission denied");
        mem_release(error);
        EXPECT_EQ(read_back(path), "old");
        EXPECT_EQ(mode_of(path), 0444);
        // The refusal changed neither the contents nor the bits, and left no temporary.
        EXPECT_FALSE(present(path + ".tmp"));
    }
}

// Every name for the same file gives the same identity text, compared here as a string.
TEST_F(FilesTest, IdentityIsTheSameForEveryNameOfOneFile) {
    put("x.qor", "{}");
    ASSERT_TRUE(test_dir_make(at("sub")));
    bool link = test_make_link(at("x.qor"), at("link.qor"));
    bool regular = false;
    char* direct = file_identity(at("x.qor").c_str(), &regular);
    ASSERT_NE(direct, nullptr);
    EXPECT_TRUE(regular);
    // The names tried go through "..", through "." and through a link. The link name is skipped
    // when no link could be made.
    for (const char* other : {"sub/../x.qor", "./x.qor", "link.qor"}) {
        if (!link && strcmp(other, "link.qor") == 0) continue;
        char* again = file_identity(at(other).c_str(), nullptr);
        EXPECT_STREQ(again, direct) << other;
        mem_release(again);
    }
    // A folder still has an identity, different from the file's, but regular is set to false for
    // it.
    char* folder = file_identity(at("sub").c_str(), &regular);
    EXPECT_NE(folder, nullptr);
    EXPECT_FALSE(regular) << "a folder is no plain file";
    EXPECT_STRNE(folder, direct);
    // regular starts out true so the test can show that a missing file sets it to false, not just
    // leaves it.
    regular = true;
    EXPECT_EQ(file_identity(at("missing.qor").c_str(), &regular), nullptr);
    EXPECT_FALSE(regular);
    EXPECT_EQ(file_identity(nullptr, nullptr), nullptr);
    mem_release(folder);
    mem_release(direct);
    if (!link) GTEST_SKIP() << "no symbolic link can be made here; the other names were checked";
}

// file_exists is false for a folder. dir_create succeeds again on an existing folder but makes
// only the last level. file_delete never removes a folder.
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

// Scratch folders: new each time and deleted only once empty. That they are
// owner-only is each system's case.
TEST_F(FilesTest, TemporaryFoldersAreNewPrivateAndDeletedOnlyWhenEmpty) {
    // Two calls with the same prefix must give two different folders.
    char* first = dir_make_temp("qor-files-temp");
    char* second = dir_make_temp("qor-files-temp");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STRNE(first, second);
    // The folder's name is whatever follows the last '/'.
    const std::string name = std::string(first).substr(std::string(first).rfind('/') + 1);
    EXPECT_EQ(name.rfind("qor-files-temp-", 0), 0u) << name;
    // The name must be the prefix, a '-' and six characters, e.g. 15 + 6 = 21 characters in all.
    EXPECT_EQ(name.size(), strlen("qor-files-temp-") + 6) << name;
    EXPECT_TRUE(dir_exists(first));

    const std::string inside = std::string(first) + "/x.txt";
    ASSERT_TRUE(test_file_write(inside, "x"));
    // dir_delete does not empty a folder first, so the folder stays while x.txt is in it.
    EXPECT_FALSE(dir_delete(first)) << "a folder with a file in it";
    EXPECT_TRUE(dir_exists(first));
    ASSERT_TRUE(file_delete(inside.c_str()));
    EXPECT_TRUE(dir_delete(first));
    EXPECT_FALSE(dir_exists(first));
    EXPECT_FALSE(dir_delete(first)) << "gone already";
    EXPECT_TRUE(dir_delete(second));
    put("f.txt", "x");
    EXPECT_FALSE(dir_delete(at("f.txt").c_str())) << "a file is not a folder";
    EXPECT_TRUE(present(at("f.txt")));
    EXPECT_FALSE(dir_delete(nullptr));
    // A prefix leading into a missing folder gives null instead of creating anything.
    EXPECT_EQ(dir_make_temp("no-such-folder/x"), nullptr);
    mem_release(first);
    mem_release(second);
}

TEST_F(FilesTest, ChangingTheCurrentFolderTakesOnlyAFolderThatIsThere) {
    char* home = cwd_path();
    ASSERT_TRUE(test_dir_make(at("sub")));
    put("f.txt", "x");
    ASSERT_TRUE(cwd_change(at("sub").c_str()));
    char* now = cwd_path();
    // cwd_path gives the folder with its links resolved, so it is compared with the real path and
    // not the text that was passed in.
    EXPECT_EQ(now, test_real_path(at("sub")));
    // A missing path, a file and an empty string are each refused, and the current folder stays
    // where it was after each.
    for (const std::string& refused : {at("missing"), at("f.txt"), std::string()}) {
        EXPECT_FALSE(cwd_change(refused.c_str())) << refused;
        char* still = cwd_path();
        EXPECT_STREQ(still, now) << refused;
        mem_release(still);
    }
    EXPECT_FALSE(cwd_change(nullptr));
    EXPECT_TRUE(cwd_change(home));
    mem_release(now);
    mem_release(home);
}

// Names are sorted by bytes: '.' (0x2E) before 'C' (0x43) before 'a' (0x61). The ending must match
// case exactly. Folders and links to folders are left out, but links to files are listed. A null
// or empty ending lists every file.
TEST_F(FilesTest, DirListFiltersSkipsFoldersAndSortsByBytes) {
    // "C.qor" sorts before "a.qor" by bytes, after it by letters.
    put("b.qor", "");
    put("a.qor", "");
    put("C.qor", "");
    put("c.txt", "");
    put(".hidden.qor", "");
    ASSERT_TRUE(test_dir_make(at("d.qor")));
    bool links = test_make_link(at("d.qor"), at("e.qor")) &&  // leads to a folder
                 test_make_link(at("a.qor"), at("f.qor"));    // leads to a file

    struct Case {
        const char* ending;
        std::vector<std::string> names;
    } cases[] = {
        {".qor", {".hidden.qor", "C.qor", "a.qor", "b.qor", "f.qor"}},
        {nullptr, {".hidden.qor", "C.qor", "a.qor", "b.qor", "c.txt", "f.qor"}},
        {"", {".hidden.qor", "C.qor", "a.qor", "b.qor", "c.txt", "f.qor"}},
        {".txt", {"c.txt"}},
        {"a.qor", {"a.qor"}},
        {".QOR", {}},
        {"x.longer.than.any.name.here.qor", {}},
    };
    // The cases are not const because f.qor is struck out when the links could not be made.
    for (Case& c : cases) {
        if (!links) c.names.erase(std::remove(c.names.begin(), c.names.end(), "f.qor"), c.names.end());
        // count starts at -5 to show that dir_list always sets it.
        int32_t count = -5;
        char** names = dir_list(root.c_str(), c.ending, &count);
        std::vector<std::string> got;
        for (int32_t i = 0; i < count; i++) got.push_back(names[i]);
        EXPECT_EQ(got, c.names) << (c.ending ? c.ending : "(absent)");
        // The list is null exactly when nothing matched.
        EXPECT_EQ(names == nullptr, c.names.empty());
        dir_list_free(names, count);
    }
    if (!links) GTEST_SKIP() << "no symbolic link can be made here; the listing without them was checked";
}

// A missing folder and a folder with nothing that matches both give null and a count of 0. Freeing
// a null list with a count of 0 is allowed.
TEST_F(FilesTest, DirListOfMissingOrEmptyFolderGivesNone) {
    int32_t count = 3;
    EXPECT_EQ(dir_list(at("missing").c_str(), nullptr, &count), nullptr);
    EXPECT_EQ(count, 0);
    count = 3;
    EXPECT_EQ(dir_list(root.c_str(), ".qor", &count), nullptr);
    EXPECT_EQ(count, 0);
    dir_list_free(nullptr, 0);
}

// The time is given as seconds in a double, so the half second survives. A missing file gives 0.0.
TEST_F(FilesTest, ModifiedTimeKeepsFractionsAndIsZeroWhenMissing) {
    put("t.txt", "x");
    ASSERT_TRUE(test_set_mtime(at("t.txt"), 1600000000.5));
    EXPECT_DOUBLE_EQ(file_mtime(at("t.txt").c_str()), 1600000000.5);
    EXPECT_EQ(file_mtime(at("none.txt").c_str()), 0.0);

    // Rewriting makes the time move forward.
    ASSERT_TRUE(file_write_atomic(at("t.txt").c_str(), "y", 1, nullptr));
    // The time set above lies in the past, so the current time that the rewrite gives the file is
    // larger.
    EXPECT_GT(file_mtime(at("t.txt").c_str()), 1600000000.5);
}

TEST_F(FilesTest, ProgramAndCurrentFolderPaths) {
    // Both paths are copied into strings and released at once, so an assertion that fails later
    // leaks no block and the fixture's leak check still holds.
    char* exe = exe_path();
    char* dir = exe_dir();
    std::string exe_s = exe, dir_s = dir;
    mem_release(exe);
    mem_release(dir);
    ASSERT_FALSE(exe_s.empty());
    // The program's whole path, as the system finally finds it ("/..." or "C:/...").
    EXPECT_EQ(exe_s, test_real_path(exe_s));
    EXPECT_EQ(exe_s.find('\\'), std::string::npos);
    std::string name = exe_s.substr(exe_s.rfind('/') + 1);
    EXPECT_TRUE(name == "core_tests" || name == "core_tests.exe") << name;
    // exe_dir is exe_path cut before its last '/', with no trailing slash.
    EXPECT_EQ(dir_s, exe_s.substr(0, exe_s.rfind('/')));
    EXPECT_TRUE(file_exists(exe_s.c_str()));

    // cwd_path must match the resolved current folder, both before and after moving into the
    // temporary folder. The test then moves back.
    std::string before = test_real_path(".");
    ASSERT_FALSE(before.empty());
    char* cwd = cwd_path();
    EXPECT_EQ(cwd, before);
    mem_release(cwd);

    std::string resolved = test_real_path(root);
    ASSERT_FALSE(resolved.empty());
    ASSERT_TRUE(cwd_change(root.c_str()));
    cwd = cwd_path();
    EXPECT_EQ(cwd, resolved);
    EXPECT_EQ(strchr(cwd, '\\'), nullptr);
    mem_release(cwd);
    ASSERT_TRUE(cwd_change(before.c_str()));
}

// A ".." is dropped together with the name before it. With no name before it, a ".." is kept in a
// relative path ("../../a/../x" gives "../../x") but dropped at the root ("/a/../../x" gives
// "/x"). An empty path gives ".", and backslashes are read as separators.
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

// A segment is matched against whole names of the tidied path, with case kept. ".qor/.." tidies to
// ".", so it has no .qor, while "x/../.qor/" does. A null path or a null name gives false.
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

// The path is cut at its last slash of either kind, and any backslashes before the cut are kept as
// they are. With no slash the result is null; "/x.qor" gives an empty folder.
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

// Where one path leaves another is counted in whole folders, never inside a
// name that merely starts the same.
TEST(PathTextTest, CommonFoldersEndAtAWholeName) {
    // want is the length of the text the two paths share up to a whole folder name. "/x/a" and
    // "/x/ab" share only "/x", which is 2, although "a" starts "ab". "C:/w/.qor" and "C:/w" give
    // 4.
    struct Case {
        const char* a;
        const char* b;
        size_t want;
    } cases[] = {
        {"/x/ab/c", "/x/ab", 5}, {"/x/ab", "/x/ab/c", 5}, {"/x/a", "/x/ab", 2},
        {"/x/ab", "/x/ab", 5},   {"/", "/x", 0},          {"C:/w/.qor", "C:/w", 4},
    };
    // "/" against "/x" gives 0, so the root alone does not count as a shared folder.
    for (const Case& c : cases) EXPECT_EQ(path_common_folders(c.a, c.b), c.want) << c.a << " " << c.b;
}
