// The telemetry log: the line format, whole lines from many threads, an unwritable file, and the
// bounded write a crashing thread uses.
#include "diag/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs each test in a fresh directory, since the log is a relative path.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        dir_ = fs::temp_directory_path() /
               ("kerbstone-log-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }
    static std::vector<std::string> Lines() {
        std::ifstream in("telemetry_log.txt", std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    fs::path previous_, dir_;
};

std::tm MakeTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

}  // namespace

TEST(LogFormat, LinesAreByteExact) {
    struct Case {
        std::tm time;
        std::string message;
        std::string expected;
    } cases[] = {
        {MakeTime(2026, 3, 7, 9, 5, 3), "Connected to simulator.", "[2026-03-07 09:05:03] Connected to simulator."},
        {MakeTime(2026, 3, 7, 14, 5, 9), "", "[2026-03-07 14:05:09] "},
        {MakeTime(1999, 12, 31, 23, 59, 59), "Disconnected.", "[1999-12-31 23:59:59] Disconnected."},
        {MakeTime(2026, 1, 1, 0, 0, 0), "100% [x] \xC3\xBC", "[2026-01-01 00:00:00] 100% [x] \xC3\xBC"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatLogLine(c.time, c.message), c.expected);
}

TEST_F(LogTest, FirstCallCreatesTheFileWithOneLine) {
    ASSERT_FALSE(fs::exists("telemetry_log.txt"));
    LogMessage("Worker thread started.");
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] Worker thread started\.)")))
        << lines[0];
}

TEST_F(LogTest, AppendsAndKeepsEarlierLines) {
    { std::ofstream("telemetry_log.txt") << "earlier line\n"; }
    LogMessage("");
    LogMessage("Disconnected.");
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "earlier line");
    // An empty message ends right after "] ".
    EXPECT_EQ(lines[1].size(), 22u);
    EXPECT_EQ(lines[1].substr(20), "] ");
    EXPECT_EQ(lines[2].substr(22), "Disconnected.");
}

TEST_F(LogTest, ConcurrentWritersProduceWholeLinesInTimeOrder) {
    constexpr int kThreads = 8, kLinesEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            std::string message = "thread " + std::to_string(t) + " " + std::string(100, char('a' + t));
            for (int i = 0; i < kLinesEach; ++i) LogMessage(message);
        });
    }
    for (auto& thread : threads) thread.join();

    auto lines = Lines();
    ASSERT_EQ(lines.size(), size_t(kThreads * kLinesEach));
    std::vector<int> perThread(kThreads, 0);
    std::regex shape(R"(\[(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})\] thread (\d) ([a-h]{100}))");
    std::string previousStamp;
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        int t = std::stoi(m[2]);
        EXPECT_EQ(m[3].str(), std::string(100, char('a' + t)));
        EXPECT_GE(m[1].str(), previousStamp);
        previousStamp = m[1].str();
        ++perThread[t];
    }
    for (int count : perThread) EXPECT_EQ(count, kLinesEach);
}

TEST_F(LogTest, UnopenableFileLosesTheLineQuietly) {
    // A directory in the file's place cannot be opened for appending, even by root.
    fs::create_directory("telemetry_log.txt");
    EXPECT_NO_THROW(LogMessage("Connected to simulator."));
    EXPECT_TRUE(fs::is_directory("telemetry_log.txt"));
    // The caller can go on logging once the obstacle is gone.
    fs::remove("telemetry_log.txt");
    LogMessage("Disconnected.");
    EXPECT_EQ(Lines().size(), 1u);
}

// A crashing thread must not hang on the log: while another thread holds the lock (here stuck
// opening a FIFO that nobody reads yet), LogMessageWithin gives up; once the lock is free it writes.
TEST_F(LogTest, LogMessageWithinGivesUpOnAHeldLock) {
    ASSERT_EQ(::mkfifo("telemetry_log.txt", 0600), 0);
    std::atomic<long> holderTid{0};
    std::thread holder([&holderTid] {
        holderTid = ::syscall(SYS_gettid);
        LogMessage("held");  // takes the lock, then blocks in the open until a reader comes
    });
    // The holder holds the lock once the kernel shows it inside openat, whatever the machine's load.
    bool inOpen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!inOpen && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (holderTid == 0) continue;
        std::ifstream state("/proc/self/task/" + std::to_string(holderTid.load()) + "/syscall");
        std::string number;
        state >> number;
        inOpen = number == std::to_string(SYS_openat);
    }
    if (inOpen) {
        EXPECT_FALSE(LogMessageWithin("within", 100));
    }

    std::ifstream fifo("telemetry_log.txt", std::ios::binary);  // lets the holder's open finish
    std::ostringstream all;
    all << fifo.rdbuf();
    holder.join();
    if (!inOpen) GTEST_SKIP() << "this kernel does not show a thread's system call";
    EXPECT_NE(all.str().find("] held"), std::string::npos);
    EXPECT_EQ(all.str().find("within"), std::string::npos);
    fs::remove("telemetry_log.txt");

    EXPECT_TRUE(LogMessageWithin("free", 100));
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_NE(Lines()[0].find("] free"), std::string::npos);
}
