// The lap record and trace uploads natively: the JSON body, the snapshot, and what the recording
// PostToService saw.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "app/status.h"
#include "tests/fakes/fake_http_request.h"
#include "service/lap_upload.h"
#include "service/trace_upload.h"
#include "tracker/trace_buffer.h"

namespace {

TraceUploadJob Job(std::vector<TracePoint> points) {
    TraceUploadJob job;
    job.apiKey = "k";
    job.subsessionId = 71234567;
    job.lapNumber = 12;
    job.lapTime = 92.3456f;
    job.points = std::move(points);
    return job;
}

void SetTrace(std::vector<TracePoint> points) {
    std::lock_guard<std::mutex> lock(traceMutex);
    traceBuffer = std::move(points);
}

std::string ReadLog() {
    std::ifstream in("telemetry_log.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

class UploadThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetRecordedRequests();
        apiKey.Set("");
        SetTrace({});
    }
    void TearDown() override {
        ResetRecordedRequests();
        apiKey.Set("");
        SetTrace({});
    }
};

TEST_F(UploadThreadTest, EmptyTraceSendsNothing) {
    EXPECT_EQ(MakeTraceUploadJob(1, 2, 3.0f), nullptr);
    StartTraceUpload(1, 2, 3.0f);
    SetServiceResponder([](const RecordedRequest&) { return ServiceOutcome{false, ""}; });
    // A request would have been recorded by now if a thread had been started; a lap upload
    // started afterwards is the marker that all earlier work reached the recorder.
    StartLapUpload(LapRecord{});
    ASSERT_TRUE(WaitForRecordedRequests(1, std::chrono::seconds(10)));
    const std::vector<RecordedRequest> requests = RecordedRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/iracing");
}

TEST_F(UploadThreadTest, TraceUploadPostsASnapshotAndLeavesTheBuffer) {
    apiKey.Set("trace-key");
    SetTrace({{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}});
    StartTraceUpload(-7, 4, 61.25f);
    apiKey.Set("changed-later");  // the job took its own copy
    StartTraceUpload(-7, 4, 61.25f);
    ASSERT_TRUE(WaitForRecordedRequests(2, std::chrono::seconds(10)));

    const std::vector<RecordedRequest> requests = RecordedRequests();
    ASSERT_EQ(requests.size(), 2u);
    const char* expected =
        R"({"lap_number":4,"lap_time_ms":61250,"points":[[1.0,2.0,3.0],[4.0,5.0,6.0]],"subsession_id":-7})";
    int withFirstKey = 0;
    for (const RecordedRequest& r : requests) {
        EXPECT_EQ(r.agent, "KerbstoneTelemetry/1.0");
        EXPECT_EQ(r.path, "/api/submit-telemetry");
        EXPECT_EQ(r.requestFlags, 0x84800000u);
        EXPECT_EQ(r.contentTypeLine, "Content-Type: application/json");
        EXPECT_EQ(r.body, expected);
        EXPECT_FALSE(r.readReply);
        withFirstKey += (r.authorizationLine == "Authorization: Bearer trace-key");
    }
    EXPECT_EQ(withFirstKey, 1);
    std::lock_guard<std::mutex> lock(traceMutex);
    EXPECT_EQ(traceBuffer.size(), 2u);
}

TEST_F(UploadThreadTest, TraceUploadIgnoresKeyAndUpdateState) {
    authState = kAuthFailed;
    uploadsBlocked = true;
    SetTrace({{0.0, 0.0, 0.0}});
    StartTraceUpload(1, 1, 1.0f);
    ASSERT_TRUE(WaitForRecordedRequests(1, std::chrono::seconds(10)));
    EXPECT_EQ(RecordedRequests()[0].authorizationLine, "Authorization: Bearer ");
    authState = kAuthUnknown;
    uploadsBlocked = false;
}

TEST_F(UploadThreadTest, LapUploadPostsTheFormAndLogsOnlyWhenSent) {
    apiKey.Set("lap-key");
    LapRecord record;
    record.appVersion = "0.3.9";
    record.circuitName = "Road America";
    record.lapNumber = 5;

    std::remove("telemetry_log.txt");
    SetServiceResponder([](const RecordedRequest&) { return ServiceOutcome{false, ""}; });
    SendLapUpload(std::make_unique<LapUploadJob>(LapUploadJob{record}));
    EXPECT_EQ(ReadLog().find("Successfully sent lap data."), std::string::npos);

    SetServiceResponder([](const RecordedRequest&) { return ServiceOutcome{true, ""}; });
    SendLapUpload(std::make_unique<LapUploadJob>(LapUploadJob{record}));
    const std::string log = ReadLog();
    EXPECT_NE(log.find("] Successfully sent lap data.\n"), std::string::npos);
    EXPECT_EQ(log.find("Successfully sent lap data."), log.rfind("Successfully sent lap data."));

    const std::vector<RecordedRequest> requests = RecordedRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].agent, "vOvurerOzadez/1.0");
    EXPECT_EQ(requests[1].path, "/api/iracing");
    EXPECT_EQ(requests[1].requestFlags, 0x00800000u);
    EXPECT_EQ(requests[1].authorizationLine, "Authorization: Bearer lap-key");
    EXPECT_EQ(requests[1].contentTypeLine, "Content-Type: application/x-www-form-urlencoded");
    EXPECT_EQ(requests[1].body, BuildLapForm(record));
    EXPECT_FALSE(requests[1].readReply);
    std::remove("telemetry_log.txt");
}

TEST_F(UploadThreadTest, StartLapUploadSendsACopy) {
    // Not sent, so the detached thread writes no log line after the request is recorded.
    SetServiceResponder([](const RecordedRequest&) { return ServiceOutcome{false, ""}; });
    LapRecord record;
    record.circuitName = "Spa";
    StartLapUpload(record);
    record.circuitName = "changed";
    ASSERT_TRUE(WaitForRecordedRequests(1, std::chrono::seconds(10)));
    EXPECT_NE(RecordedRequests()[0].body.find("&circuit_name=Spa&"), std::string::npos);
}
