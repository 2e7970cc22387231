// Files on Windows: what Windows has in place of POSIX's modes, links and
// odd files. Access lists (a folder its user may not add to, scratch and
// private folders only their owner may enter), a file reached through two
// names by a hard link, the device and pipe names that are no files, and
// names read as the system reads them (any case, trailing dots and spaces
// dropped, a stream after a colon). Wine keeps no access list it is given
// on a file and enforces none, so the cases of those skip there.
#include "tests/core_files_fixture.h"

#include "core/runtime.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

namespace {

const char* const k_wine_keeps_no_access_lists = "wine keeps no access list it is given on a file and enforces none";

std::wstring wide(const std::string& text) {
    int count = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out((size_t)(count > 0 ? count : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], count);
    out.resize(out.size() - 1);
    return out;
}

// Gives the file or folder the access list of the SDDL text, its own (none
// inherited); false when the system won't.
bool set_access_list(const std::string& path, const char* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    std::wstring name = wide(path);
    bool set = GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present &&
               SetNamedSecurityInfoW(&name[0], SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                     dacl, nullptr) == ERROR_SUCCESS;
    LocalFree(descriptor);
    return set;
}

// A folder whose access list keeps everyone, its user too, from adding a
// file or folder to it or deleting one from it: Windows's read-only folder
// (the read-only attribute means nothing on a folder).
TEST_F(FilesTest, AtomicWriteInAFolderClosedToNewFilesLeavesTheTargetAlone) {
    if (runtime_under_wine()) GTEST_SKIP() << k_wine_keeps_no_access_lists;
    ASSERT_TRUE(test_dir_make(at("locked")));
    put("locked/a.json", "old");
    // Deny FILE_ADD_FILE, FILE_ADD_SUBDIRECTORY and FILE_DELETE_CHILD; allow the rest.
    ASSERT_TRUE(set_access_list(at("locked"), "D:P(D;;0x46;;;WD)(A;OICI;FA;;;WD)"));
    expect_write_refused_as_denied(at("locked/a.json"));
    EXPECT_TRUE(set_access_list(at("locked"), "D:P(A;OICI;FA;;;WD)"));  // so the folder can go
}

TEST_F(FilesTest, TemporaryAndPrivateFoldersLetOnlyTheirOwnerIn) {
    if (runtime_under_wine()) GTEST_SKIP() << k_wine_keeps_no_access_lists;
    char* made = dir_make_temp("qor-files-temp");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(test_owner_only_problem(made), "");
    EXPECT_TRUE(dir_delete(made));
    mem_release(made);
    ASSERT_TRUE(dir_create_private(at("secret").c_str()));
    EXPECT_EQ(test_owner_only_problem(at("secret")), "");
}

TEST_F(FilesTest, IdentityIsTheSameThroughAHardLink) {
    put("x.qor", "{}");
    ASSERT_TRUE(CreateHardLinkW(wide(at("second-name.qor")).c_str(), wide(at("x.qor")).c_str(), nullptr));
    put("other.qor", "{}");
    char* first = file_identity(at("x.qor").c_str(), nullptr);
    char* second = file_identity(at("second-name.qor").c_str(), nullptr);
    char* other = file_identity(at("other.qor").c_str(), nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(second, first);
    EXPECT_STRNE(other, first) << "another file with the same bytes";
    mem_release(first);
    mem_release(second);
    mem_release(other);
}

// What Windows reads as a device or a pipe by its name is refused as that,
// wherever the name stands, and the null device stays what it is.
TEST_F(FilesTest, DeviceAndPipeNamesAreNotFilesToReplace) {
    struct Case {
        std::string path;
        const char* in_the_way;
    };
    const Case cases[] = {
        {at("nul"), "a device"},
        {at("NUL"), "a device"},
        {"NUL", "a device"},
        {"//./pipe/qor-files-test", "a named pipe"},
        {"\\\\.\\pipe\\qor-files-test", "a named pipe"},
        {at("nul-not.txt"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(file_kind_in_the_way(c.path.c_str()), c.in_the_way);
        char* error = nullptr;
        bool written = file_write_atomic(c.path.c_str(), "new", 3, &error);
        if (c.in_the_way) {
            EXPECT_FALSE(written);
            EXPECT_EQ(error ? std::string(error) : "", "can't write " + c.path + ": it's " + c.in_the_way + ", not a file");
        } else {
            EXPECT_TRUE(written) << (error ? error : "");
        }
        mem_release(error);
    }
    EXPECT_TRUE(test_null_device_intact());
    EXPECT_EQ(test_dir_names(root), std::vector<std::string>{"nul-not.txt"}) << "nothing else made";
}

// Names are read as the system reads them: ".QOR" is the session's folder,
// as are ".qor." and ".qor " (it drops trailing dots and spaces),
// ".qor:name" (a stream of it), its short name and the folder named from
// the current folder of its drive ("C:.qor").
TEST_F(FilesTest, SessionFolderNamesAreReadAsWindowsReadsThem) {
    ASSERT_TRUE(test_dir_make(at("work")));
    ASSERT_TRUE(test_dir_make(at("work/.qor")));
    wchar_t short_path[MAX_PATH] = {};
    DWORD got = GetShortPathNameW(wide(at("work/.qor")).c_str(), short_path, MAX_PATH);
    ASSERT_TRUE(got > 0 && got < MAX_PATH);
    std::wstring short_name = short_path;
    short_name = short_name.substr(short_name.find_last_of(L"\\/") + 1);
    std::string short_utf8(short_name.begin(), short_name.end());  // short names are plain ASCII
    char* home = cwd_path();
    ASSERT_TRUE(cwd_change(at("work").c_str()));
    struct Case {
        std::string path;
        bool inside;
    };
    const Case cases[] = {
        {".QOR/a.qor", true},  {".Qor/session.json", true}, {".qor./a.qor", true},   {".qor /a.qor", true},
        {".qor. ./a.qor", true}, {".qor:stream", true},     {".QOR", true},          {"x/.QOR./y", true},
        {short_utf8 + "/session.json", true},               {root.substr(0, 2) + ".qor/a.qor", true},
        {"..qor/a.qor", false}, {".qorx./a.qor", false},    {"a.qor:.qor", false},   {"main.qor", false},
    };
    EXPECT_NE(short_utf8, ".qor") << "no short name here";
    for (const Case& c : cases) EXPECT_EQ(path_in_session_folder(c.path.c_str()), c.inside) << c.path;
    EXPECT_TRUE(cwd_change(home));
    mem_release(home);
}

} // namespace
