// The service client's Windows layers under Wine: WinINet against the service stand-in, the
// configuration folder under the prefix's roaming AppData, the version resource and the ANSI
// code page. Suites other than Refused run with the stand-in up (run_standin.sh run), which tells
// them where its script and its records are; the Refused suite runs with nothing listening.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "service/service_status.h"
#include "ui/status_texts.h"
#include "service/config_store.h"
#include "service/http_request.h"
#include "service/key_verification.h"
#include "service/lap_upload.h"
#include "service/trace_upload.h"
#include "ui/status_window_logic.h"
#include "kerbstone_version.h"

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stand-in's reply script and the requests it recorded.
struct Standin {
    static bool Available() { return !Env("KERBSTONE_STANDIN_SCRIPT_WIN").empty(); }
    static void Script(const std::string& json) {
        std::ofstream(Env("KERBSTONE_STANDIN_SCRIPT_WIN"), std::ios::binary) << json;
    }
    static std::vector<nlohmann::json> Records() {
        std::vector<nlohmann::json> records;
        std::string text = ReadFile(Env("KERBSTONE_STANDIN_RECORD_WIN"));
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            if (end > start) records.push_back(nlohmann::json::parse(text.substr(start, end - start)));
            start = end + 1;
        }
        return records;
    }
};

// A recorded header's value by name (names compare case-insensitively, as HTTP's do).
std::string Header(const nlohmann::json& record, const std::string& name) {
    for (const auto& pair : record["headers"]) {
        const std::string key = pair[0].get<std::string>();
        if (_stricmp(key.c_str(), name.c_str()) == 0) return pair[1].get<std::string>();
    }
    return "(absent)";
}

int HeaderCount(const nlohmann::json& record, const std::string& name) {
    int count = 0;
    for (const auto& pair : record["headers"]) {
        count += _stricmp(pair[0].get<std::string>().c_str(), name.c_str()) == 0;
    }
    return count;
}

void NoWait(std::chrono::milliseconds) {}

// The 3 s and 1 s waits pass; a retry wait is recorded and ends the verification's retries.
std::vector<long long> retryWaits;
void StopAtRetryWait(std::chrono::milliseconds duration) {
    if (duration.count() == 3000 || duration.count() == 1000) return;
    retryWaits.push_back(duration.count());
    StopKeyVerification();
}

std::string AppDataFolder() {
    char path[MAX_PATH] = {};
    EXPECT_TRUE(SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path)));
    return path;
}

void RemoveConfig() {
    const std::string folder = AppDataFolder() + "\\Kerbstone";
    DeleteFileA((folder + "\\iracing_config").c_str());
    RemoveDirectoryA(folder.c_str());
}

void ResetServiceStatus() {
    authState = kAuthUnknown;
    uploadsBlocked = false;
    apiKey.Set("");
    PublishVerificationStatus(VerificationStatus{});
}

// The window as it stands after taking in the verification's latest publication.
StatusWindowState& Window() {
    static StatusWindowState window;
    ApplyVerificationStatus(window, ReadVerificationStatus());
    return window;
}

// What the main screen's line says for the published state.
std::wstring StatusLine() {
    return ServiceLineText(ReadServiceStatus().state);
}

LapRecord RoadAmericaLap() {
    LapRecord r;
    r.appVersion = kAppVersion;
    r.circuitName = "Road America";
    r.driverName = "Max M\xFCller";
    r.carName = "Mazda MX-5 Cup";
    r.lapTime = 92.3456f;
    r.isValid = true;
    r.seriesId = -1;
    r.raceWeek = 3;
    r.airTemp = 25.5f;
    r.trackLength = 6.4374f;
    r.subsessionId = 71234567;
    r.lapNumber = 5;
    return r;
}

class WithStandin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Standin::Available()) << "run through run_standin.sh run";
        Standin::Script("{}");
        before = Standin::Records().size();
        SetVerificationWait(NoWait);
        ResetServiceStatus();
    }
    void TearDown() override { SetVerificationWait(nullptr); }
    // The requests recorded since SetUp.
    std::vector<nlohmann::json> NewRecords() {
        std::vector<nlohmann::json> all = Standin::Records();
        return std::vector<nlohmann::json>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    }
    std::size_t before = 0;
};

}  // namespace

TEST(Platform, ProductVersionFromTheResource) {
    EXPECT_EQ(GetProductVersion(), L"" KERBSTONE_FILE_VERSION_TEXT);
}

TEST(Platform, AnsiToUtf8UnderCodePage1252) {
    ASSERT_EQ(GetACP(), 1252u) << "the test prefix should run with the Western European code page";
    EXPECT_EQ(AnsiToUtf8("\xE9"), "\xC3\xA9");
    EXPECT_EQ(AnsiToUtf8("Max M\xFCller"), "Max M\xC3\xBCller");
    EXPECT_EQ(AnsiToUtf8("\x80"), "\xE2\x82\xAC");
    EXPECT_EQ(AnsiToUtf8(""), "");
    EXPECT_EQ(AnsiToUtf8(std::string("ab\0cd", 5)), "ab");
}

TEST(Platform, LapFormKeepsAFullStopUnderAGermanLocale) {
    const std::string inC = BuildLapForm(RoadAmericaLap());
    ASSERT_NE(std::setlocale(LC_ALL, "German_Germany.1252"), nullptr);
    char probe[16];
    std::snprintf(probe, sizeof probe, "%g", 1.5);
    EXPECT_STREQ(probe, "1,5");  // the locale really uses a decimal comma
    EXPECT_EQ(BuildLapForm(RoadAmericaLap()), inC);
    EXPECT_EQ(FormatReal(1234567.0), "1.23457e+06");
    EXPECT_EQ(FormatReal(0.00001), "1e-05");
    std::setlocale(LC_ALL, "C");
    EXPECT_NE(inC.find("&lap_time=92.3456&"), std::string::npos);
    EXPECT_NE(inC.find("&driver_name=Max%20M%C3%BCller&"), std::string::npos);
}

TEST(Platform, ConfigFolderUnderRoamingAppData) {
    RemoveConfig();
    const std::string path = ConfigFilePath();
    EXPECT_EQ(path, AppDataFolder() + "\\Kerbstone\\iracing_config");
    EXPECT_NE(path.find("\\AppData\\Roaming\\Kerbstone\\iracing_config"), std::string::npos) << path;
    const DWORD attributes = GetFileAttributesA((AppDataFolder() + "\\Kerbstone").c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);

    SaveApiKey("xyz");
    EXPECT_EQ(ReadFile(path), "API_Key=xyz");  // no line end, not even CR LF
    std::ofstream(path, std::ios::binary) << "API_Key=abc\r\nAPI_Key=def\r\n";
    EXPECT_EQ(LoadApiKey(path), "abc");
    RemoveConfig();
}

TEST_F(WithStandin, VerifyRequestAsTheServiceSeesIt) {
    Standin::Script(R"({"verify":["success-newer"]})");
    apiKey.Set("abc123");
    std::string userId, userName, latest;
    bool mandatory = true;
    ASSERT_EQ(VerifyApiKey(userId, userName, latest, mandatory), VerifyResult::Verified);
    EXPECT_EQ(userId, "1042");
    EXPECT_EQ(userName, "max");
    EXPECT_EQ(latest, "0.4.0");
    EXPECT_FALSE(mandatory);

    const std::vector<nlohmann::json> records = NewRecords();
    ASSERT_EQ(records.size(), 1u);
    const nlohmann::json& r = records[0];
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["path"], "/api/iracing");
    EXPECT_EQ(Header(r, "User-Agent"), "KerbstoneApp/" KERBSTONE_FILE_VERSION_TEXT);
    EXPECT_EQ(Header(r, "Authorization"), "Bearer abc123");
    EXPECT_EQ(HeaderCount(r, "Authorization"), 1);
    EXPECT_EQ(Header(r, "Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(Header(r, "Host"), std::string(kServiceHost) + ":" + std::to_string(kServicePort));
    EXPECT_EQ(Header(r, "Content-Length"), "13");
    EXPECT_EQ(r["body"], "action=verify");
}

TEST_F(WithStandin, LapAndTraceRequestsAsTheServiceSeesThem) {
    const std::string form = BuildLapForm(RoadAmericaLap());
    EXPECT_TRUE(PostToService(LapUploadRequest("lap-key", form)).sent);

    TraceUploadJob job;
    job.subsessionId = -3;
    job.lapNumber = 5;
    job.lapTime = 92.3456f;
    job.points = {{0.0, 1.0, 10.0}, {0.70712, -2.70712, 9.875}};
    const std::string json = BuildTraceBody(job);
    EXPECT_TRUE(PostToService(TraceUploadRequest("", json)).sent);

    const std::vector<nlohmann::json> records = NewRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["method"], "POST");
    EXPECT_EQ(records[0]["path"], "/api/iracing");
    EXPECT_EQ(Header(records[0], "User-Agent"), "vOvurerOzadez/1.0");
    EXPECT_EQ(Header(records[0], "Authorization"), "Bearer lap-key");
    EXPECT_EQ(Header(records[0], "Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(records[0]["body"], form);

    EXPECT_EQ(records[1]["method"], "POST");
    EXPECT_EQ(records[1]["path"], "/api/submit-telemetry");
    EXPECT_EQ(Header(records[1], "User-Agent"), "KerbstoneTelemetry/1.0");
    EXPECT_EQ(Header(records[1], "Content-Type"), "application/json");
    // An empty key still sends the line. Wine's WinINet drops the trailing blank of the value,
    // so the service sees "Bearer" and nothing after it.
    EXPECT_EQ(HeaderCount(records[1], "Authorization"), 1);
    const std::string emptyKeyValue = Header(records[1], "Authorization");
    EXPECT_TRUE(emptyKeyValue == "Bearer" || emptyKeyValue == "Bearer ") << emptyKeyValue;
    // WinINet marks the request that must not be cached (INTERNET_FLAG_NO_CACHE_WRITE) for the
    // server; the lap record's flags do not ask for that.
    EXPECT_EQ(Header(records[1], "Cache-Control"), "no-cache");
    EXPECT_EQ(Header(records[0], "Cache-Control"), "(absent)");
    EXPECT_EQ(records[1]["body"],
              R"({"lap_number":5,"lap_time_ms":92345,"points":[[0.0,1.0,10.0],[0.707,-2.707,9.875]],"subsession_id":-3})");
}

TEST_F(WithStandin, LongReplyIsReadWhole) {
    Standin::Script(R"({"verify":["big"]})");
    const ServiceOutcome outcome = PostToService(VerifyRequest("KerbstoneApp/test", "k"));
    ASSERT_TRUE(outcome.sent);
    ASSERT_EQ(outcome.reply.size(), 10000u);
    EXPECT_EQ(outcome.reply.rfind("{\"status\":\"success\"", 0), 0u);
    EXPECT_EQ(outcome.reply.substr(9998), "\"}");
    EXPECT_EQ(outcome.reply.find_first_not_of('x', 200), 9998u);
}

// The reply's HTTP status comes back with the outcome, so that a lap record refused by the service
// is not logged as sent.
TEST_F(WithStandin, TheReplyStatusComesBack) {
    struct Case {
        const char* preset;
        int status;
    } cases[] = {{"ok", 200}, {"http500", 500}, {"error", 401}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        Standin::Script(std::string(R"({"log_lap":")") + c.preset + R"("})");
        const ServiceOutcome outcome = PostToService(LapUploadRequest("k", "action=log_lap"));
        EXPECT_TRUE(outcome.sent);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(LapUploadLogLine(outcome), c.status == 200 ? "Successfully sent lap data."
                                                             : "Lap data refused by the service: HTTP " +
                                                                   std::to_string(c.status) + ".");
    }
}

// A key with a line break (a hand-edited key file) would add header lines of its own: the request
// is not sent at all.
TEST_F(WithStandin, AKeyWithALineBreakIsNotSent) {
    Standin::Script(R"({"log_lap":"ok"})");
    for (const char* key : {"k\r\nX-Injected: 1", "k\rX-Injected: 1", "k\nX-Injected: 1"}) {
        const ServiceOutcome outcome = PostToService(LapUploadRequest(key, "action=log_lap"));
        EXPECT_FALSE(outcome.sent) << key;
    }
    EXPECT_TRUE(NewRecords().empty());
    EXPECT_TRUE(PostToService(LapUploadRequest("k", "action=log_lap")).sent);
    EXPECT_EQ(NewRecords().size(), 1u);
}

TEST_F(WithStandin, ErrorStatusesCountAsSentButNotAsSuccess) {
    Standin::Script(R"({"verify":["http500","error"]})");
    ServiceOutcome outcome = PostToService(VerifyRequest("KerbstoneApp/test", "k"));
    EXPECT_TRUE(outcome.sent);
    EXPECT_EQ(outcome.reply, "Internal Server Error");
    outcome = PostToService(VerifyRequest("KerbstoneApp/test", "k"));
    EXPECT_TRUE(outcome.sent);
    EXPECT_EQ(outcome.reply, R"({"status":"error","message":"Invalid API key"})");
    const std::vector<nlohmann::json> records = NewRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["reply_status"], 500);
    EXPECT_EQ(records[1]["reply_status"], 401);

    Standin::Script(R"({"log_lap":"http500"})");
    const ServiceOutcome lap = PostToService(LapUploadRequest("k", BuildLapForm(RoadAmericaLap())));
    EXPECT_EQ(LapUploadLogLine(lap), "Lap data refused by the service: HTTP 500.");
}

TEST_F(WithStandin, FirstStartCreatesTheFolderAndAsksForAKey) {
    RemoveConfig();
    KeyVerificationThread();
    const DWORD attributes = GetFileAttributesA((AppDataFolder() + "\\Kerbstone").c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(NewRecords().empty());
    EXPECT_EQ(Window().settingsMessage, "API Verification Failed. Please try again");
    EXPECT_EQ(StatusLine(), L"Offline");
    EXPECT_EQ(authState.load(), kAuthFailed);
    EXPECT_TRUE(Window().showKeyEntry);
    EXPECT_FALSE(Window().showUpdatePrompt);
    RemoveConfig();
}

TEST_F(WithStandin, MandatoryUpdateBlocksLapRecordsAndWinsThePrompt) {
    RemoveConfig();
    SaveApiKey("abc123");
    Standin::Script(R"({"verify":["success-mandatory","error"]})");
    KeyVerificationThread();
    EXPECT_EQ(authState.load(), kAuthVerified);
    EXPECT_TRUE(uploadsBlocked.load());
    EXPECT_EQ(Window().latestVersion, "0.4.0");
    EXPECT_TRUE(Window().showUpdatePrompt);
    EXPECT_FALSE(Window().showKeyEntry);
    EXPECT_EQ(StatusLine(), L"Online");

    KeyVerificationThread();
    EXPECT_EQ(authState.load(), kAuthFailed);
    EXPECT_EQ(Window().settingsMessage, "Error: API Key is Invalid");
    EXPECT_TRUE(uploadsBlocked.load());
    EXPECT_TRUE(Window().showUpdatePrompt);
    EXPECT_FALSE(Window().showKeyEntry);

    const std::vector<nlohmann::json> records = NewRecords();
    ASSERT_EQ(records.size(), 2u);
    for (const nlohmann::json& r : records) EXPECT_EQ(Header(r, "Authorization"), "Bearer abc123");
    RemoveConfig();
}

TEST_F(WithStandin, UnreadableAndEmptyReplies) {
    RemoveConfig();
    SaveApiKey("k");
    struct Case {
        const char* preset;
        const char* message;
    } cases[] = {
        {"unreadable", "API Verification Failed. Please try again"},
        {"empty", "Error: Server Connection Failed"},
        {"http500", "Error: Server Connection Failed"},  // the service is down: no verdict
        {"success", "Verified!"},
    };
    SetVerificationWait(StopAtRetryWait);
    for (const Case& c : cases) {
        Standin::Script(std::string(R"({"verify":[")") + c.preset + "\"]}");
        KeyVerificationThread();
        EXPECT_EQ(Window().settingsMessage, c.message) << c.preset;
    }
    SetVerificationWait(NoWait);
    RemoveConfig();
}

// In this suite the stand-in presents a certificate of a CA that the prefix does not trust: the
// program's own checks must refuse it.
TEST(Untrusted, CertificateOfAnUnknownCaIsRefused) {
    ASSERT_TRUE(Standin::Available());
    Standin::Script("{}");
    const std::size_t before = Standin::Records().size();
    EXPECT_FALSE(PostToService(VerifyRequest("KerbstoneApp/test", "secret")).sent);
    EXPECT_FALSE(PostToService(TraceUploadRequest("secret", "{}")).sent);
    // Nothing reached the service: the key never left over the untrusted connection.
    EXPECT_EQ(Standin::Records().size(), before);
}

// Nothing listens on the service port in this suite.
TEST(Refused, NotSentAndOffline) {
    EXPECT_FALSE(Standin::Available());
    EXPECT_FALSE(PostToService(VerifyRequest("KerbstoneApp/test", "k")).sent);
    EXPECT_FALSE(PostToService(LapUploadRequest("k", "action=log_lap")).sent);

    RemoveConfig();
    SaveApiKey("k");
    ResetServiceStatus();
    // No answer is no verdict on the key: offline, no key prompt, and a retry after 5 s (minus
    // jitter); the wait ends the retries here.
    SetVerificationWait(StopAtRetryWait);
    retryWaits.clear();
    KeyVerificationThread();
    SetVerificationWait(nullptr);
    EXPECT_EQ(Window().settingsMessage, "Error: Server Connection Failed");
    EXPECT_EQ(StatusLine(), L"Offline");
    EXPECT_EQ(authState.load(), kAuthUnknown);
    EXPECT_FALSE(Window().showKeyEntry);
    ASSERT_EQ(retryWaits.size(), 1u);
    EXPECT_GE(retryWaits[0], 4000);
    EXPECT_LE(retryWaits[0], 5000);
    RemoveConfig();

    EXPECT_EQ(LapUploadLogLine(PostToService(LapUploadRequest("k", BuildLapForm(RoadAmericaLap())))),
              "Failed to send lap data: no answer from the service.");
}
