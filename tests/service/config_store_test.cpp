// Reading and writing the API key file, natively, in a folder of the test's own.
#include "service/config_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/fakes/fake_config_store.h"

namespace {

class ConfigStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kerbstone-config-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        SetNativeAppDataFolder(root);
    }
    void TearDown() override {
        ClearNativeAppDataFolder();
        std::remove((root + "/Kerbstone/iracing_config").c_str());
        rmdir((root + "/Kerbstone").c_str());
        std::remove((root + "/file").c_str());
        rmdir(root.c_str());
    }
    std::string Write(const std::string& bytes) {
        const std::string path = root + "/file";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string ReadAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static std::string ErrorOf(const std::string& path) {
        try {
            LoadApiKey(path);
        } catch (const APIAuthError& error) {
            return error.what();
        }
        return "(no error)";
    }
    std::string root;
};

}  // namespace

TEST_F(ConfigStoreTest, ReadsTheFirstKeyLine) {
    struct Case {
        std::string file;
        std::string key;
    } cases[] = {
        {"API_Key=abc", "abc"},
        {"API_Key=abc\r\n", "abc"},
        {"API_Key=abc\n", "abc"},
        {"API_Key=", ""},
        {"API_Key= abc ", " abc "},
        {"API_Key=\t\"q\"", "\t\"q\""},
        {"API_Key=first\nAPI_Key=second\n", "first"},
        {"# note\r\nother=1\r\nAPI_Key=later\r\n", "later"},
        {"\xEF\xBB\xBF" "API_Key=bom\nAPI_Key=plain", "plain"},
        {"API_Key=a\rb\n", "a\rb"},  // only a CR before the line end belongs to the line end
        {"API_Key=abc\r", "abc\r"},   // a CR without LF is part of the key
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LoadApiKey(Write(c.file)), c.key) << c.file;
    }
}

TEST_F(ConfigStoreTest, MissingKeyLine) {
    const char* files[] = {"", "api_key=abc", " API_Key=abc", "\xEF\xBB\xBF" "API_Key=abc",
                           "API_Key", "\n\n", "API_KEY=abc"};
    for (const char* file : files) EXPECT_EQ(ErrorOf(Write(file)), "API_Key not found.") << file;
}

TEST_F(ConfigStoreTest, MissingFile) {
    EXPECT_EQ(ErrorOf(root + "/absent"), "Config file not found.");
    // APIAuthError is a runtime error, so a catch of the standard type sees it too.
    EXPECT_THROW(LoadApiKey(root + "/absent"), std::runtime_error);
}

TEST_F(ConfigStoreTest, PathCreatesTheApplicationFolder) {
    const std::string path = ConfigFilePath();
    EXPECT_EQ(path, root + "/Kerbstone/iracing_config");
    struct stat info;
    ASSERT_EQ(stat((root + "/Kerbstone").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(ConfigFilePath(), path);  // an existing folder is fine
}

TEST_F(ConfigStoreTest, UnknownFolderGivesTheBareName) {
    ClearNativeAppDataFolder();
    EXPECT_EQ(ConfigFilePath(), "iracing_config");
}

TEST_F(ConfigStoreTest, SaveReplacesTheWholeFile) {
    const std::string path = ConfigFilePath();
    std::ofstream(path, std::ios::binary) << "line one\nAPI_Key=old\nline three\n";
    EXPECT_TRUE(SaveApiKey("xyz"));
    EXPECT_EQ(ReadAll(path), "API_Key=xyz");
    EXPECT_EQ(LoadApiKey(path), "xyz");
    EXPECT_TRUE(SaveApiKey(""));
    EXPECT_EQ(ReadAll(path), "API_Key=");
}

// A key that did not reach the disk is reported, so that the caller does not verify the old one.
TEST_F(ConfigStoreTest, SaveIntoAnUnwritablePlaceReportsFailure) {
    // The application folder's name is taken by a file, so the configuration file cannot exist.
    std::ofstream(root + "/Kerbstone") << "in the way";
    bool saved = true;
    EXPECT_NO_THROW(saved = SaveApiKey("xyz"));
    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadAll(root + "/Kerbstone"), "in the way");
    std::remove((root + "/Kerbstone").c_str());
}
