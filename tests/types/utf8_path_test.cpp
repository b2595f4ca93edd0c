// Paths as UTF-8 text: the conversion to the wide form the Windows file calls take (whole, however
// long, and back unchanged), and the file calls on UTF-8 paths, natively on folders named
// "Łukasz" and "山田". The Windows side of both is proven under Wine by
// tests/service/unicode_folders_test.py.
#include "types/text_encoding.h"
#include "types/utf8_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// "山田" and "Łukasz" in UTF-8, and a character beyond 16 bits (U+1F3C1, a chequered flag).
const std::string kYamada = "\xE5\xB1\xB1\xE7\x94\xB0";
const std::string kLukasz = "\xC5\x81ukasz";
const std::string kFlag = "\xF0\x9F\x8F\x81";

TEST(Utf8ToWidePath, Table) {
    struct Case {
        const char* what;
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"empty", "", L""},
        {"ASCII", "C:\\Users\\Max\\AppData\\Local", L"C:\\Users\\Max\\AppData\\Local"},
        {"CJK", "C:\\users\\" + kYamada + "\\AppData", L"C:\\users\\\u5C71\u7530\\AppData"},
        {"Latin Extended-A", "C:\\users\\" + kLukasz, L"C:\\users\\\u0141ukasz"},
        // A surrogate pair where wchar_t has 16 bits (Windows), one unit where it has 32.
        {"beyond 16 bits", "lap-" + kFlag + ".txt", L"lap-\U0001F3C1.txt"},
        {"ends at a zero byte", std::string("a\\b\0c", 5), L"a\\b"},
        {"malformed byte", "a\xFF" "b", L"a\uFFFD" L"b"},
        {"cut sequence", "a\xE5\xB1", L"a\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Utf8ToWidePath(c.utf8), c.wide);
    }
}

// Unlike Utf8ToWide, nothing is cut: a path longer than MAX_PATH (a \\?\ path may be) comes whole.
TEST(Utf8ToWidePath, NeverCut) {
    std::string utf8 = "\\\\?\\C:\\";
    std::wstring wide = L"\\\\?\\C:\\";
    for (int i = 0; i < 200; ++i) {
        utf8 += kYamada + kFlag + "\\";
        wide += L"\u5C71\u7530\U0001F3C1\\";
    }
    EXPECT_EQ(Utf8ToWidePath(utf8), wide);
    EXPECT_EQ(Utf8ToWidePath(utf8 + "x").back(), L'x');
}

// A path the wide API gave (WideToUtf8) comes back unchanged, and so does any valid UTF-8 path.
TEST(Utf8ToWidePath, RoundTrips) {
    for (const std::wstring& wide : {std::wstring(L"C:\\users\\\u5C71\u7530\\AppData\\Local\\Kerbstone"),
                                     std::wstring(L"C:\\users\\\u0141ukasz\\AppData\\Roaming"),
                                     std::wstring(L"\u00C9milie \U0001F3C1 \u0416\u0435\u043D\u044F")}) {
        EXPECT_EQ(Utf8ToWidePath(WideToUtf8(wide)), wide);
    }
    for (const std::string& utf8 : {"C:\\users\\" + kYamada, kLukasz + "\\" + kFlag, std::string("plain")}) {
        EXPECT_EQ(WideToUtf8(Utf8ToWidePath(utf8)), utf8);
    }
}

// The file calls on UTF-8 paths, in a fresh folder under "Łukasz/山田".
class Utf8File : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/kerbstone-utf8-file-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        root = templ;
        folder = root + "/" + kLukasz;
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        folder += "/" + kYamada;
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    }
    void TearDown() override {
        const std::string command = "rm -rf '" + root + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    std::string root;
    std::string folder;
};

TEST_F(Utf8File, OpenRenameRemove) {
    const std::string path = folder + "/lap-" + kFlag + ".txt";
    const std::string renamed = path + ".old";
    std::FILE* file = OpenUtf8File(path, "w");
    ASSERT_NE(file, nullptr);
    std::fputs("line\n", file);
    ASSERT_EQ(std::fclose(file), 0);
    file = OpenUtf8File(path, "a");
    ASSERT_NE(file, nullptr);
    std::fputs("more\n", file);
    ASSERT_EQ(std::fclose(file), 0);

    EXPECT_TRUE(RenameUtf8File(path, renamed));
    EXPECT_EQ(OpenUtf8File(path, "r"), nullptr);
    file = OpenUtf8File(renamed, "rb");
    ASSERT_NE(file, nullptr);
    char buffer[32] = {};
    const std::size_t read = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    EXPECT_EQ(std::string(buffer, read), "line\nmore\n");

    EXPECT_TRUE(RemoveUtf8File(renamed));
    EXPECT_FALSE(RemoveUtf8File(renamed));
    EXPECT_FALSE(RenameUtf8File(path, renamed));
    EXPECT_EQ(::access(renamed.c_str(), F_OK), -1);
}

}  // namespace
