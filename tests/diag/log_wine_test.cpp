// The log as Windows writes it: text mode turns each line end into CR LF on disk.
#include "diag/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

TEST(LogOnWindows, LinesEndWithCrLfOnDisk) {
    std::remove("telemetry_log.txt");
    LogMessage("Worker thread started.");
    LogMessage("Successfully sent lap data.");

    std::ifstream in("telemetry_log.txt", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), (22 + 22 + 2) + (22 + 27 + 2));
    EXPECT_EQ(bytes.substr(22, 24), "Worker thread started.\r\n");
    EXPECT_EQ(bytes.substr(bytes.size() - 29), "Successfully sent lap data.\r\n");
    EXPECT_EQ(bytes[0], '[');
    EXPECT_EQ(bytes[20], ']');
    in.close();
    std::remove("telemetry_log.txt");
}
