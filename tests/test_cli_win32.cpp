// The host layer's Windows conversions on their own: UTF-16 and UTF-8 both ways, strictly; the
// shown form of a name that is not valid UTF-16 (wine's file system refuses such names, so the host's
// tests cannot make one); the \\?\ form of the paths handed to the wide functions and the canonical
// form of the paths shown and hashed; the texts of Windows errors that wine cannot make (a drive
// without a disc, a network that cannot be reached); and the find handle of a listing that fails.
#include "folder.h"
#include "win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {
// An allocation of exactly this many bytes fails once (0: none does), to make a listing fail midway.
std::size_t g_failing_size = 0;
}  // namespace

void *operator new(std::size_t size) {
    if (g_failing_size != 0 && size == g_failing_size) {
        g_failing_size = 0;
        throw std::bad_alloc();
    }
    if (void *block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void operator delete(void *block) noexcept { std::free(block); }
void operator delete(void *block, std::size_t) noexcept { std::free(block); }

namespace {

using tarvek_cli::canonical_path;
using tarvek_cli::error_text;
using tarvek_cli::errno_of;
using tarvek_cli::shown_utf8;
using tarvek_cli::system_path;
using tarvek_cli::to_utf8;
using tarvek_cli::to_wide;

TEST(CliWin32, ValidTextConvertsBothWays) {
    const struct {
        std::wstring wide;
        std::string utf8;
    } cases[] = {
        {L"", ""},
        {L"plain.mkv", "plain.mkv"},
        {L"\u00C9pisode 1.mkv", "\xC3\x89pisode 1.mkv"},
        {L"\u65E5\u672C\u8A9E 2.mkv", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E 2.mkv"},
        {L"\xD83C\xDFAC 3.mkv", "\xF0\x9F\x8E\xAC 3.mkv"},  // a surrogate pair: U+1F3AC
    };
    for (const auto &c : cases) {
        std::string utf8;
        std::wstring wide;
        EXPECT_TRUE(to_utf8(c.wide, utf8)) << c.utf8;
        EXPECT_EQ(utf8, c.utf8);
        EXPECT_TRUE(to_wide(c.utf8, wide)) << c.utf8;
        EXPECT_TRUE(wide == c.wide) << c.utf8;
        EXPECT_EQ(shown_utf8(c.wide), c.utf8);
    }
}

TEST(CliWin32, LoneSurrogatesAreRefusedAndShownEscaped) {
    const struct {
        std::wstring wide;
        const char *shown;
    } cases[] = {
        {L"a\xD800" L"b.mkv", "a\\ud800b.mkv"},         // a high surrogate alone
        {L"a\xDC00.mkv", "a\\udc00.mkv"},              // a low surrogate alone
        {L"\xDC00\xD800", "\\udc00\\ud800"},           // a pair in the wrong order
        {L"x\xD83C", "x\\ud83c"},                      // a high surrogate at the end
        {L"\xD83C\xDFAC\xDFAC", "\xF0\x9F\x8E\xAC\\udfac"},  // a pair, then a low surrogate alone
    };
    for (const auto &c : cases) {
        std::string utf8;
        EXPECT_FALSE(to_utf8(c.wide, utf8)) << c.shown;
        EXPECT_EQ(shown_utf8(c.wide), c.shown);
    }
}

TEST(CliWin32, TextThatIsNotUtf8IsRefused) {
    for (const char *text : {"\xFF", "a\xC3", "\xED\xA0\x80", "\xC0\xAF"}) {
        std::wstring wide;
        EXPECT_FALSE(to_wide(text, wide)) << text;
    }
}

TEST(CliWin32, PathsTakeTheLongPathForm) {
    const struct {
        const char *path;
        std::wstring wide;
    } cases[] = {
        {"C:\\Films\\S\xC3\xA9rie", L"\\\\?\\C:\\Films\\S\u00E9rie"},
        {"C:/Films/./Show/../Other", L"\\\\?\\C:\\Films\\Other"},
        {"\\\\server\\share\\Films", L"\\\\?\\UNC\\server\\share\\Films"},
        {"\\\\?\\C:\\already", L"\\\\?\\C:\\already"},
    };
    for (const auto &c : cases) {
        std::wstring wide;
        EXPECT_TRUE(system_path(c.path, wide)) << c.path;
        EXPECT_TRUE(wide == c.wide) << c.path;
    }
    std::wstring wide;
    EXPECT_FALSE(system_path("C:\\\xFF", wide));
}

// A folder of the test's own in the temporary folder, removed with what it holds.
class TempFolder {
public:
    explicit TempFolder(const std::string &name) {
        std::wstring temp(MAX_PATH + 1, L'\0');
        temp.resize(GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
        std::string base;
        if (!to_utf8(temp, base)) base = ".\\";
        path = base + name + " " + std::to_string(GetCurrentProcessId());
        std::wstring wide;
        if (to_wide(path, wide)) CreateDirectoryW(wide.c_str(), nullptr);
    }
    ~TempFolder() {
        std::wstring wide;
        if (!to_wide(path, wide)) return;
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW((wide + L"\\*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = found.cFileName;
                if (name == L"." || name == L"..") continue;
                std::wstring child = wide + L"\\" + name;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    RemoveDirectoryW(child.c_str());
                } else {
                    DeleteFileW(child.c_str());
                }
            } while (FindNextFileW(find, &found));
            FindClose(find);
        }
        RemoveDirectoryW(wide.c_str());
    }
    bool add(const std::string &name, bool folder) const {
        std::wstring wide;
        if (!to_wide(path + "\\" + name, wide)) return false;
        if (folder) return CreateDirectoryW(wide.c_str(), nullptr) != 0;
        HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        CloseHandle(file);
        return true;
    }
    std::string path;
};

std::string upper_ascii(std::string text) {
    for (char &c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string lower_ascii(std::string text) {
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Every way of typing a folder gives one text: the file system's own case, no trailing '\', the drive
// letter in upper case.
TEST(CliWin32, EveryFormOfAFolderHasOneCanonicalPath) {
    TempFolder temp("tarvek canonical");
    ASSERT_TRUE(temp.add("Media Folder", true));
    ASSERT_TRUE(temp.add("Media Folder\\Sub", true));
    std::string expected;
    ASSERT_TRUE(canonical_path(temp.path + "\\Media Folder", expected));
    ASSERT_GE(expected.size(), 16u);
    EXPECT_EQ(expected.substr(expected.size() - 13), "\\Media Folder");
    EXPECT_TRUE(expected[0] >= 'A' && expected[0] <= 'Z' && expected.substr(1, 2) == ":\\") << expected;
    const std::string forms[] = {
        temp.path + "\\Media Folder\\",
        temp.path + "\\media folder",
        lower_ascii(temp.path) + "\\MEDIA FOLDER\\\\",
        upper_ascii(temp.path) + "\\Media Folder\\Sub\\..",
        temp.path + "/Media Folder/./",
    };
    for (const std::string &form : forms) {
        std::string canonical;
        EXPECT_TRUE(canonical_path(form, canonical)) << form;
        EXPECT_EQ(canonical, expected) << form;
    }
}

// A path that cannot be opened keeps its full form as typed, under the same rules.
TEST(CliWin32, APathThatCannotBeOpenedKeepsItsFullForm) {
    const struct {
        const char *path;
        const char *canonical;
    } cases[] = {
        {"c:\\tarvek no such folder\\Films\\", "C:\\tarvek no such folder\\Films"},
        {"c:/tarvek no such folder/./S\xC3\xA9rie/..", "C:\\tarvek no such folder"},
        {"\\\\tarvek-no-such-server\\share\\Films\\", "\\\\tarvek-no-such-server\\share\\Films"},
        {"\\\\tarvek-no-such-server\\share\\", "\\\\tarvek-no-such-server\\share"},
    };
    for (const auto &c : cases) {
        std::string canonical;
        EXPECT_TRUE(canonical_path(c.path, canonical)) << c.path;
        EXPECT_EQ(canonical, c.canonical) << c.path;
    }
    std::string canonical;
    errno = 0;
    EXPECT_FALSE(canonical_path("C:\\\xFF", canonical));
    EXPECT_EQ(errno, EILSEQ);
}

// Each Windows error of a listing is told for what it is, never as another error.
TEST(CliWin32, WindowsErrorsAreToldFaithfully) {
    const struct {
        unsigned long error;
        int errno_value;  // 0: carried as a Windows error, told by the text below
        const char *text;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, ENOENT, nullptr},
        {ERROR_PATH_NOT_FOUND, ENOENT, nullptr},
        {ERROR_ACCESS_DENIED, EACCES, nullptr},
        {ERROR_DIRECTORY, ENOTDIR, nullptr},
        {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG, nullptr},
        {ERROR_NOT_ENOUGH_MEMORY, ENOMEM, nullptr},
        {ERROR_NOT_READY, 0, "Drive not ready (no disc or medium in it?)"},
        {ERROR_INVALID_DRIVE, 0, "No such drive"},
        {ERROR_BAD_NETPATH, 0, "Network path not found (no such server, or it cannot be reached)"},
        {ERROR_BAD_NET_NAME, 0, "Network share not found on the server"},
        {ERROR_NETWORK_UNREACHABLE, 0, "Network is unreachable"},
        {ERROR_HOST_UNREACHABLE, 0, "Server is unreachable"},
        {ERROR_NETNAME_DELETED, 0, "Network connection lost"},
        {ERROR_SEM_TIMEOUT, 0, "Network timed out"},
        {ERROR_LOGON_FAILURE, 0, "Network logon failed (unknown user name or bad password)"},
        {ERROR_SHARING_VIOLATION, 0, "In use by another process"},
        {9999, 0, "Windows error 9999"},
    };
    for (const auto &c : cases) {
        int value = errno_of(c.error);
        if (c.errno_value != 0) {
            EXPECT_EQ(value, c.errno_value) << c.error;
            EXPECT_EQ(error_text(value), std::strerror(c.errno_value)) << c.error;
        } else {
            EXPECT_EQ(value, tarvek_cli::WINDOWS_ERROR + static_cast<int>(c.error)) << c.error;
            EXPECT_EQ(error_text(value), c.text) << c.error;
        }
    }
}

// The value the next handle opened gets: the lowest free one under wine, the last freed one on
// Windows, so a handle left open by a call changes it.
HANDLE next_handle() {
    HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(handle);
    return handle;
}

// A listing that fails midway (here an allocation for a name) closes its find handle.
TEST(CliWin32, AListingThatFailsMidwayClosesItsFindHandle) {
    TempFolder temp("tarvek find handle");
    const std::string name = std::string(200, 'n') + ".mkv";  // converted into a block of 205 bytes
    ASSERT_TRUE(temp.add("a.mkv", false));
    ASSERT_TRUE(temp.add(name, false));
    HANDLE before = next_handle();
    {
        tarvek_cli::Folder folder;
        ASSERT_TRUE(tarvek_cli::list_folder(temp.path, folder));
        EXPECT_EQ(folder.entries.size(), 2u);
    }
    EXPECT_EQ(next_handle(), before);
    tarvek_cli::Folder folder;
    g_failing_size = name.size() + 1;
    EXPECT_THROW(tarvek_cli::list_folder(temp.path, folder), std::bad_alloc);
    EXPECT_EQ(g_failing_size, 0u) << "the failing allocation was never made";
    g_failing_size = 0;
    EXPECT_EQ(next_handle(), before) << "the find handle was left open";
}

}  // namespace
