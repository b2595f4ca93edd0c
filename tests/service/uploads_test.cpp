// The lap record and trace uploads natively: the JSON body, the snapshot, the log line of each
// answer, and what the recording PostToService saw once the delivery thread sent them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>
#include <thread>

#include <stdlib.h>

#include "service/service_status.h"
#include "tests/fakes/fake_http_request.h"
#include "service/lap_upload.h"
#include "service/trace_upload.h"
#include "diag/data_folder.h"
#include "service/delivery.h"
#include "kerbstone_version.h"

namespace {

TraceUploadJob Job(std::vector<TracePoint> points) {
    TraceUploadJob job;
    job.subsessionId = 71234567;
    job.lapNumber = 12;
    job.lapTime = 92.3456f;
    job.points = std::move(points);
    return job;
}

}  // namespace

TEST(TraceBody, TheExampleDocument) {
    EXPECT_EQ(BuildTraceBody(Job({{0.0, 1.0, 10.0}, {0.0, 2.0, 10.0}, {0.7071, -2.7071, 9.875}})),
              R"({"lap_number":12,"lap_time_ms":92345,"points":[[0.0,1.0,10.0],[0.0,2.0,10.0],)"
              R"([0.707,-2.707,9.875]],"subsession_id":71234567})");
}

TEST(TraceBody, RoundingOfPointValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        TracePoint point;
        const char* text;
    } cases[] = {
        {{12.34567, 12.3454, 2.0}, "[[12.346,12.345,2.0]]"},
        {{-0.0004, 0.0005, -0.0005}, "[[-0.0,0.001,-0.001]]"},
        {{nan, inf, -inf}, "[[null,null,null]]"},
        {{1e300, -123456.7895, 0.1}, "[[1e+300,-123456.79,0.1]]"},
    };
    for (const Case& c : cases) {
        const std::string body = BuildTraceBody(Job({c.point}));
        const std::size_t start = body.find("\"points\":") + 9;
        EXPECT_EQ(body.substr(start, body.find(",\"subsession_id\"") - start), c.text) << c.text;
    }
}

TEST(TraceBody, NumbersAndKeyOrder) {
    TraceUploadJob job = Job({});
    job.subsessionId = -5;
    job.lapNumber = -1;
    job.lapTime = 60.0f;
    EXPECT_EQ(BuildTraceBody(job),
              R"({"lap_number":-1,"lap_time_ms":60000,"points":[],"subsession_id":-5})");
    job.subsessionId = 9000000000LL;
    EXPECT_NE(BuildTraceBody(job).find(R"("subsession_id":9000000000})"), std::string::npos);
}

TEST(TraceBody, LapTimeMilliseconds) {
    struct Case {
        float seconds;
        std::int32_t ms;
    } cases[] = {
        {92.3456f, 92345}, {60.0f, 60000}, {0.0f, 0}, {-1.5f, -1500}, {0.0009f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 0},
        {1e10f, std::numeric_limits<std::int32_t>::max()},
        {-1e10f, std::numeric_limits<std::int32_t>::min()},
    };
    for (const Case& c : cases) EXPECT_EQ(LapTimeMilliseconds(c.seconds), c.ms) << c.seconds;
}

// "Successfully sent lap data." only when the service took the lap; every other outcome is one
// line that names the failure and the status.
TEST(LapUploadLogLine, OneLinePerOutcome) {
    struct Case {
        bool sent;
        int status;
        const char* line;
    } cases[] = {
        {true, 200, "Successfully sent lap data."},
        {true, 201, "Successfully sent lap data."},
        {true, 204, "Successfully sent lap data."},
        {true, 401, "Lap data refused by the service: HTTP 401."},
        {true, 422, "Lap data refused by the service: HTTP 422."},
        {true, 500, "Lap data refused by the service: HTTP 500."},
        {true, 302, "Lap data refused by the service: HTTP 302."},
        {true, 0, "Lap data refused by the service: HTTP 0."},
        {false, 0, "Failed to send lap data: no answer from the service."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LapUploadLogLine(ServiceOutcome{c.sent, "", c.status}), c.line) << c.status;
    }
}

// The delivery thread of this process: its outbox in a temporary folder, the key verified, and
// the recording PostToService answering 200.
class DeliveryThreadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/kerbstone-delivery-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder() = pattern;
        SetLocalDataFolder(folder());
    }
    void SetUp() override {
        ResetRecordedRequests();
        apiKey.Set("lap-key");
        uploadsBlocked = false;
        authState = kAuthVerified;
    }
    void TearDown() override {
        authState = kAuthUnknown;
        ResetRecordedRequests();
    }
    static std::string& folder() {
        static std::string path;
        return path;
    }
};

TEST_F(DeliveryThreadTest, ALapGoesRecordFirstThenTraceWithTheRequestsOfBefore) {
    EXPECT_EQ(MakeTraceUploadJob({}, 1, 2, 3.0f), nullptr);
    EXPECT_FALSE(StartTraceUpload({}, 1, 2, 3.0f));

    LapRecord record;
    record.appVersion = kAppVersion;
    record.circuitName = "Spa";
    record.subsessionId = -7;
    record.lapNumber = 4;
    record.lapTime = 61.25f;
    // Both parts wait in the outbox (the key is not checked yet), handed over trace first: once
    // the key is verified the record still goes first.
    authState = kAuthUnknown;
    EXPECT_TRUE(StartTraceUpload({{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}}, -7, 4, 61.25f));
    EXPECT_TRUE(StartLapUpload(record));
    record.circuitName = "changed";  // the hand-over took its own copy
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (DeliveryBacklog() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(DeliveryBacklog(), 0u) << "the delivery thread took both parts";
    EXPECT_FALSE(WaitForRecordedRequests(1, std::chrono::milliseconds(200))) << "nothing goes before the key is verified";
    authState = kAuthVerified;
    ASSERT_TRUE(WaitForRecordedRequests(2, std::chrono::seconds(20)));

    const std::vector<RecordedRequest> requests = RecordedRequests();
    ASSERT_EQ(requests.size(), 2u);
    record.circuitName = "Spa";
    EXPECT_EQ(requests[0].agent, "vOvurerOzadez/1.0");
    EXPECT_EQ(requests[0].path, "/api/iracing");
    EXPECT_EQ(requests[0].requestFlags, 0x00800000u);
    EXPECT_EQ(requests[0].authorizationLine, "Authorization: Bearer lap-key");
    EXPECT_EQ(requests[0].contentTypeLine, "Content-Type: application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].body, BuildLapForm(record));

    EXPECT_EQ(requests[1].agent, "KerbstoneTelemetry/1.0");
    EXPECT_EQ(requests[1].path, "/api/submit-telemetry");
    EXPECT_EQ(requests[1].requestFlags, 0x84800000u);
    EXPECT_EQ(requests[1].authorizationLine, "Authorization: Bearer lap-key");
    EXPECT_EQ(requests[1].contentTypeLine, "Content-Type: application/json");
    EXPECT_EQ(requests[1].body,
              R"({"lap_number":4,"lap_time_ms":61250,"points":[[1.0,2.0,3.0],[4.0,5.0,6.0]],"subsession_id":-7})");
}

// Laps handed over while the key is not verified wait; they go once it is, with the key of that
// moment (the key is never stored with a lap).
TEST_F(DeliveryThreadTest, LapsWaitForAVerifiedKeyAndGoWithTheKeyOfThatMoment) {
    authState = kAuthUnknown;
    apiKey.Set("old-key");
    LapRecord record;
    record.subsessionId = 9;
    record.lapNumber = 1;
    StartLapUpload(record);
    EXPECT_FALSE(WaitForRecordedRequests(1, std::chrono::milliseconds(1500)));
    apiKey.Set("new-key");
    authState = kAuthVerified;
    ASSERT_TRUE(WaitForRecordedRequests(1, std::chrono::seconds(20)));
    EXPECT_EQ(RecordedRequests()[0].authorizationLine, "Authorization: Bearer new-key");
}
