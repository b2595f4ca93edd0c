// The log as Windows writes it: in %LOCALAPPDATA%\Kerbstone, and text mode turns each line end
// into CR LF on disk.
#include "diag/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

TEST(LogOnWindows, LinesEndWithCrLfOnDisk) {
    // The path must end in \Kerbstone\telemetry_log.txt under AppData\Local.
    const std::string path = LogFilePath();
    const std::string tail = "\\Kerbstone\\telemetry_log.txt";
    ASSERT_GT(path.size(), tail.size());
    EXPECT_EQ(path.substr(path.size() - tail.size()), tail) << path;
    EXPECT_NE(path.find("AppData\\Local"), std::string::npos) << path;
    // The file is removed first so the size check counts only these two lines.
    std::remove(path.c_str());
    LogMessage("Worker thread started.");
    LogMessage("Successfully sent lap data.");

    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each line is a 22-byte "[YYYY-MM-DD HH:MM:SS] " stamp, the message (22 and 27 bytes) and CR
    // LF: 46 + 51 = 97 bytes.
    ASSERT_EQ(bytes.size(), (22 + 22 + 2) + (22 + 27 + 2));
    EXPECT_EQ(bytes.substr(22, 24), "Worker thread started.\r\n");
    // The last 29 bytes are the 27-byte message and CR LF.
    EXPECT_EQ(bytes.substr(bytes.size() - 29), "Successfully sent lap data.\r\n");
    EXPECT_EQ(bytes[0], '[');
    EXPECT_EQ(bytes[20], ']');
    in.close();
    std::remove(path.c_str());
}
