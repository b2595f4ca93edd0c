// The lap record and trace uploads natively: the JSON body, the snapshot, and what the recording
// PostToService saw.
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

#include "app/status.h"
#include "tests/fakes/fake_http_request.h"
#include "service/lap_upload.h"
#include "service/trace_upload.h"
#include "service/upload_threads.h"
#include "kerbstone_version.h"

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

std::string ReadLog() {
    std::ifstream in("telemetry_log.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Detached upload threads give their slot back just after their request is recorded.
bool WaitForNoUploadsInFlight() {
    for (int i = 0; i < 10000 && UploadsInFlight() != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return UploadsInFlight() == 0;
}

// Upload bodies that a test holds back, as threads stuck on a service that never answers would.
std::vector<std::function<void()>>& Parked() {
    static std::vector<std::function<void()>> parked;
    return parked;
}
void ParkThread(std::function<void()> body) { Parked().push_back(std::move(body)); }
void FailThread(std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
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
        ASSERT_TRUE(WaitForNoUploadsInFlight());
        ResetRecordedRequests();
        apiKey.Set("");
    }
    void TearDown() override {
        EXPECT_TRUE(WaitForNoUploadsInFlight());
        SetUploadThreadStart(nullptr);
        ResetRecordedRequests();
        apiKey.Set("");
    }
};

TEST_F(UploadThreadTest, EmptyTraceSendsNothing) {
    EXPECT_EQ(MakeTraceUploadJob({}, 1, 2, 3.0f), nullptr);
    EXPECT_FALSE(StartTraceUpload({}, 1, 2, 3.0f));
    SetServiceResponder([](const RecordedRequest&) { return ServiceOutcome{false, ""}; });
    // A request would have been recorded by now if a thread had been started; a lap upload
    // started afterwards is the marker that all earlier work reached the recorder.
    StartLapUpload(LapRecord{});
    ASSERT_TRUE(WaitForRecordedRequests(1, std::chrono::seconds(10)));
    const std::vector<RecordedRequest> requests = RecordedRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/iracing");
}

TEST_F(UploadThreadTest, TraceUploadPostsTheSnapshotWithTheKeyOfItsStart) {
    const std::vector<TracePoint> trace = {{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}};
    apiKey.Set("trace-key");
    EXPECT_TRUE(StartTraceUpload(trace, -7, 4, 61.25f));
    apiKey.Set("changed-later");  // the job took its own copy
    EXPECT_TRUE(StartTraceUpload(trace, -7, 4, 61.25f));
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
}

TEST_F(UploadThreadTest, TraceUploadIgnoresKeyAndUpdateState) {
    authState = kAuthFailed;
    uploadsBlocked = true;
    StartTraceUpload({{0.0, 0.0, 0.0}}, 1, 1, 1.0f);
    ASSERT_TRUE(WaitForRecordedRequests(1, std::chrono::seconds(10)));
    EXPECT_EQ(RecordedRequests()[0].authorizationLine, "Authorization: Bearer ");
    authState = kAuthUnknown;
    uploadsBlocked = false;
}

// "Successfully sent lap data." only when the service took the lap; every other outcome is one
// line that names the failure and the status.
TEST_F(UploadThreadTest, LapUploadLogsOneLineForItsOutcome) {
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
    apiKey.Set("lap-key");
    LapRecord record;
    record.appVersion = kAppVersion;
    record.circuitName = "Road America";
    record.lapNumber = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SCOPED_TRACE(c.status);
        std::remove("telemetry_log.txt");
        const ServiceOutcome outcome{c.sent, "", c.status};
        SetServiceResponder([outcome](const RecordedRequest&) { return outcome; });
        SendLapUpload(std::make_unique<LapUploadJob>(LapUploadJob{record}));
        const std::string log = ReadLog();
        ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find(std::string("] ") + c.line + "\n"), std::string::npos) << log;
    }

    const std::vector<RecordedRequest> requests = RecordedRequests();
    ASSERT_EQ(requests.size(), std::size(cases));
    EXPECT_EQ(requests[1].agent, "vOvurerOzadez/1.0");
    EXPECT_EQ(requests[1].path, "/api/iracing");
    EXPECT_EQ(requests[1].requestFlags, 0x00800000u);
    EXPECT_EQ(requests[1].authorizationLine, "Authorization: Bearer lap-key");
    EXPECT_EQ(requests[1].contentTypeLine, "Content-Type: application/x-www-form-urlencoded");
    EXPECT_EQ(requests[1].body, BuildLapForm(record));
    EXPECT_FALSE(requests[1].readReply);
    std::remove("telemetry_log.txt");
}

// With a service that never answers, uploads stay in flight; beyond the bound a new one is
// dropped with a log line instead of adding a thread, and once the stuck ones end the next lap
// goes out again.
TEST_F(UploadThreadTest, UploadsInFlightAreBounded) {
    std::remove("telemetry_log.txt");
    Parked().clear();
    SetUploadThreadStart(&ParkThread);
    LapRecord record;
    int started = 0;
    for (int lap = 1; lap <= 5; ++lap) {
        record.lapNumber = lap;
        started += StartTraceUpload({{0.0, 1.0, 2.0}}, 9, lap, 60.0f) ? 1 : 0;
        started += StartLapUpload(record) ? 1 : 0;
        EXPECT_LE(UploadsInFlight(), kMaxUploadsInFlight);
    }
    EXPECT_EQ(started, kMaxUploadsInFlight);
    EXPECT_EQ(static_cast<int>(Parked().size()), kMaxUploadsInFlight);
    const std::string log = ReadLog();
    const std::string dropped = " dropped: " + std::to_string(kMaxUploadsInFlight) +
                                " uploads still waiting for the service.\n";
    EXPECT_NE(log.find("] Lap trace" + dropped), std::string::npos) << log;
    EXPECT_NE(log.find("] Lap data" + dropped), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 10 - kMaxUploadsInFlight) << log;

    // The stuck requests end (their time-outs): every slot is given back.
    for (std::function<void()>& body : Parked()) body();
    Parked().clear();
    EXPECT_EQ(UploadsInFlight(), 0);
    SetUploadThreadStart(nullptr);
    record.lapNumber = 6;
    EXPECT_TRUE(StartLapUpload(record));
    ASSERT_TRUE(WaitForRecordedRequests(kMaxUploadsInFlight + 1, std::chrono::seconds(10)));
    EXPECT_NE(RecordedRequests().back().body.find("&lap_number=6"), std::string::npos);
    std::remove("telemetry_log.txt");
}

// A thread that cannot start drops that one upload with a log line; nothing is thrown at the
// worker and no slot is lost.
TEST_F(UploadThreadTest, AnUploadThreadThatCannotStartIsLoggedAndDropped) {
    std::remove("telemetry_log.txt");
    SetUploadThreadStart(&FailThread);
    bool lapStarted = true, traceStarted = true;
    EXPECT_NO_THROW(lapStarted = StartLapUpload(LapRecord{}));
    EXPECT_NO_THROW(traceStarted = StartTraceUpload({{1.0, 1.0, 1.0}}, 1, 1, 1.0f));
    EXPECT_FALSE(lapStarted);
    EXPECT_FALSE(traceStarted);
    EXPECT_EQ(UploadsInFlight(), 0);
    const std::string log = ReadLog();
    EXPECT_NE(log.find("] Lap data dropped: no thread could be started ("), std::string::npos) << log;
    EXPECT_NE(log.find("] Lap trace dropped: no thread could be started ("), std::string::npos) << log;
    EXPECT_TRUE(RecordedRequests().empty());
    std::remove("telemetry_log.txt");
}

TEST_F(UploadThreadTest, StartLapUploadSendsACopy) {
    SetServiceResponder([](const RecordedRequest&) { return ServiceOutcome{false, ""}; });
    LapRecord record;
    record.circuitName = "Spa";
    StartLapUpload(record);
    record.circuitName = "changed";
    ASSERT_TRUE(WaitForRecordedRequests(1, std::chrono::seconds(10)));
    EXPECT_NE(RecordedRequests()[0].body.find("&circuit_name=Spa&"), std::string::npos);
}
