// The verification thread natively: the config folder is a temporary one, the waits are recorded
// instead of slept, and the service answers through the recording PostToService.
#include "service/key_verification.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/service_status.h"
#include "service/config_store.h"
#include "service/http_request.h"
#include "tests/fakes/fake_config_store.h"
#include "tests/fakes/fake_http_request.h"
#include "tests/fakes/fake_status_post.h"
#include "ui/status_texts.h"
#include "ui/status_window_logic.h"
#include "kerbstone_version.h"

namespace {

// The verification thread is detached and may reach a wait after the last test, while the
// process exits: what it records into is made once and never destroyed.
std::mutex& waitsMutex = *new std::mutex;
std::condition_variable& waitRecorded = *new std::condition_variable;
std::vector<long long>& waits = *new std::vector<long long>;         // milliseconds asked for
std::vector<std::wstring>& linesSeen = *new std::vector<std::wstring>;  // the status line at each wait

// The 3 s and 1 s waits of a check pass at once; a retry wait (any other) is recorded too, and
// ends the retries unless a test lets them go on.
std::atomic<int> retriesAllowed{0};

void RecordWait(std::chrono::milliseconds duration) {
    if (duration.count() != 3000 && duration.count() != 1000 && retriesAllowed.fetch_sub(1) <= 0) {
        StopKeyVerification();
    }
    const std::wstring line = ServiceLineText(ReadServiceStatus().state);
    std::lock_guard<std::mutex> lock(waitsMutex);
    waits.push_back(duration.count());
    linesSeen.push_back(line);
    waitRecorded.notify_all();
}

std::mutex& postMutex = *new std::mutex;
std::condition_variable& postArrived = *new std::condition_variable;
int posts = 0;

void CountPost() {
    // Notified under the lock: the waiting test may end the program as soon as it wakes.
    std::lock_guard<std::mutex> lock(postMutex);
    ++posts;
    postArrived.notify_all();
}

ServiceOutcome Reply(const std::string& body) {
    ServiceOutcome outcome;
    outcome.sent = true;
    outcome.reply = body;
    return outcome;
}

// The service offers the version the program already has.
const std::string kSuccess =
    std::string(R"({"status":"success","user_id":"7","username":"max","latest_version":")") + kAppVersion +
    R"(","is_mandatory":0})";
const char kNewer[] =
    R"({"status":"success","user_id":"7","username":"max","latest_version":"0.4.0","is_mandatory":0})";
const char kMandatory[] =
    R"({"status":"success","user_id":"7","username":"max","latest_version":"0.5.0","is_mandatory":1})";
const char kRejected[] = R"({"status":"error","message":"invalid"})";


class KeyVerificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kerbstone-verify-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        SetNativeAppDataFolder(root);
        SetVerificationWait(RecordWait);
        ResetRecordedRequests();
        {
            std::lock_guard<std::mutex> lock(waitsMutex);
            waits.clear();
            linesSeen.clear();
        }
        {
            std::lock_guard<std::mutex> lock(postMutex);
            posts = 0;
        }
        statusPostHook = CountPost;
        ConnectStatusPosts();
        // Each test starts from a fresh process's status.
        authState = kAuthUnknown;
        uploadsBlocked = false;
        apiKey.Set("");
        PublishVerificationStatus(VerificationStatus{});
        SetServiceState(kServiceNotStarted);
        window = std::make_unique<StatusWindowState>();
    }
    void TearDown() override {
        DisconnectStatusPosts();
        statusPostHook = nullptr;
        SetVerificationWait(nullptr);
        ResetRecordedRequests();
        ClearNativeAppDataFolder();
        std::remove((root + "/Kerbstone/iracing_config").c_str());
        rmdir((root + "/Kerbstone").c_str());
        rmdir(root.c_str());
    }

    void WriteKey(const std::string& key) {
        mkdir((root + "/Kerbstone").c_str(), 0777);
        std::ofstream(root + "/Kerbstone/iracing_config", std::ios::binary) << "API_Key=" << key;
    }

    // Starts a verification as the program does and waits for its repaint post.
    void StartAndWait() {
        int before;
        {
            std::lock_guard<std::mutex> lock(postMutex);
            before = posts;
        }
        StartKeyVerification();
        std::unique_lock<std::mutex> lock(postMutex);
        ASSERT_TRUE(postArrived.wait_for(lock, std::chrono::seconds(20),
                                         [before] { return posts > before; }));
    }

    // What the main screen's line says for the published state.
    static std::wstring StatusLine() { return ServiceLineText(ReadServiceStatus().state); }
    static int State() { return ReadServiceStatus().state; }

    // The window as it stands after taking in the verification's latest publication.
    StatusWindowState& Window() {
        ApplyVerificationStatus(*window, ReadVerificationStatus());
        return *window;
    }

    std::string root;
    std::unique_ptr<StatusWindowState> window;
};

}  // namespace

TEST_F(KeyVerificationTest, VerifiedKeyGoesOnline) {
    WriteKey("secret-key");
    SetServiceResponder([](const RecordedRequest&) { return Reply(kSuccess); });
    StartAndWait();

    const std::vector<RecordedRequest> requests = RecordedRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].agent, "KerbstoneApp/Unknown");
    EXPECT_EQ(requests[0].path, "/api/iracing");
    EXPECT_EQ(requests[0].requestFlags, 0x80800000u);
    EXPECT_EQ(requests[0].authorizationLine, "Authorization: Bearer secret-key");
    EXPECT_EQ(requests[0].body, "action=verify");
    EXPECT_TRUE(requests[0].readReply);

    EXPECT_EQ(apiKey.Get(), "secret-key");
    EXPECT_EQ(authState.load(), kAuthVerified);
    EXPECT_EQ(State(), kServiceOnline);
    EXPECT_EQ(StatusLine(), L"Online");
    EXPECT_EQ(Window().settingsMessage, "Verified!");
    EXPECT_EQ(Window().settingsMessageColor, 0x0080FF00u);
    EXPECT_FALSE(Window().verifying);
    EXPECT_FALSE(Window().keyEntryRequired);
    EXPECT_FALSE(Window().updateAvailable);
    EXPECT_FALSE(Window().showKeyEntry);
    EXPECT_FALSE(Window().showUpdatePrompt);
    EXPECT_FALSE(uploadsBlocked.load());

    std::lock_guard<std::mutex> lock(waitsMutex);
    ASSERT_EQ(waits, (std::vector<long long>{3000, 1000}));
    const std::string host = kServiceHost;
    EXPECT_EQ(linesSeen[0], L"Connecting to " + std::wstring(host.begin(), host.end()) + L"...");
    EXPECT_EQ(linesSeen[1], L"Authenticating Session...");
}

TEST_F(KeyVerificationTest, FailureOutcomes) {
    struct Case {
        const char* name;
        bool writeKey;
        bool sent;
        std::string reply;
        const char* message;
    } cases[] = {
        {"rejected", true, true, kRejected, "Error: API Key is Invalid"},
        {"unreadable", true, true, "Internal Server Error", "API Verification Failed. Please try again"},
        {"success lacking username", true, true,
         R"({"status":"success","user_id":"7","latest_version":"1"})",
         "API Verification Failed. Please try again"},
        {"no config file", false, true, kSuccess, "API Verification Failed. Please try again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove((root + "/Kerbstone/iracing_config").c_str());
        if (c.writeKey) WriteKey("k");
        ResetRecordedRequests();
        const bool sent = c.sent;
        const std::string reply = c.reply;
        SetServiceResponder([sent, reply](const RecordedRequest&) {
            ServiceOutcome outcome = Reply(reply);
            outcome.sent = sent;
            return outcome;
        });
        authState = kAuthVerified;
        StartAndWait();
        EXPECT_EQ(RecordedRequests().size(), c.writeKey ? 1u : 0u);
        EXPECT_EQ(authState.load(), kAuthFailed);
        EXPECT_EQ(State(), kServiceOffline);
        EXPECT_EQ(StatusLine(), L"Offline");
        EXPECT_EQ(Window().settingsMessage, c.message);
        EXPECT_EQ(Window().settingsMessageColor, 0x003C3CFFu);
        EXPECT_TRUE(Window().keyEntryRequired);
        EXPECT_TRUE(Window().showKeyEntry);
        EXPECT_FALSE(Window().showUpdatePrompt);
        EXPECT_FALSE(Window().verifying);
    }
}

// No answer, an empty one, a 5xx or a 429 says nothing about the key: the service shows as
// offline, the key entry is not forced open, and the check is tried again after a wait.
TEST_F(KeyVerificationTest, AnAnswerAboutNothingButTheServiceIsRetried) {
    struct Case {
        const char* name;
        bool sent;
        int status;
        std::string reply;
    } cases[] = {
        {"no answer", false, 0, ""},
        {"empty reply", true, 200, ""},
        {"503 with an error body", true, 503, kRejected},
        {"500 page", true, 500, "Internal Server Error"},
        {"429", true, 429, "slow down"},
    };
    WriteKey("k");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetRecordedRequests();
        {
            std::lock_guard<std::mutex> lock(waitsMutex);
            waits.clear();
        }
        const ServiceOutcome outcome{c.sent, c.reply, c.status};
        SetServiceResponder([outcome](const RecordedRequest&) { return outcome; });
        authState = kAuthVerified;
        StartAndWait();
        EXPECT_EQ(RecordedRequests().size(), 1u);
        EXPECT_EQ(authState.load(), kAuthUnknown) << "not verified, and not rejected either";
        EXPECT_EQ(State(), kServiceOffline);
        EXPECT_EQ(StatusLine(), L"Offline");
        EXPECT_EQ(Window().settingsMessage, kMessageConnectionFailed);
        EXPECT_FALSE(Window().keyEntryRequired);
        EXPECT_FALSE(Window().showKeyEntry);
        EXPECT_FALSE(Window().verifying);
        // The thread goes on to its retry wait (recorded, then stopped by the fixture's wait). The
        // deadline only bounds a thread that never gets there.
        std::unique_lock<std::mutex> lock(waitsMutex);
        waitRecorded.wait_for(lock, std::chrono::seconds(60), [] { return waits.size() >= 3; });
        ASSERT_EQ(waits.size(), 3u);
        EXPECT_GE(waits[2], 4000);
        EXPECT_LE(waits[2], 5000);
    }
}

// The retries back off from 5 s, doubling up to 60 s, each shortened by at most a fifth, until
// an answer about the key ends them; a success after failures goes online as any success does.
TEST_F(KeyVerificationTest, RetriesBackOffUntilTheServiceAnswers) {
    WriteKey("k");
    std::atomic<int> calls{0};
    SetServiceResponder([&calls](const RecordedRequest&) {
        if (++calls <= 7) return ServiceOutcome{false, "", 0};
        return Reply(kSuccess);
    });
    retriesAllowed = 7;
    KeyVerificationThread();
    retriesAllowed = 0;
    EXPECT_EQ(calls.load(), 8);
    EXPECT_EQ(authState.load(), kAuthVerified);
    EXPECT_EQ(StatusLine(), L"Online");
    EXPECT_EQ(Window().settingsMessage, "Verified!");
    std::lock_guard<std::mutex> lock(waitsMutex);
    ASSERT_EQ(waits.size(), 9u);  // 3 s, 1 s, then one wait per failure
    const long long full[] = {5000, 10000, 20000, 40000, 60000, 60000, 60000};
    for (int i = 0; i < 7; ++i) {
        EXPECT_LE(waits[2 + i], full[i]) << i;
        EXPECT_GE(waits[2 + i], full[i] * 4 / 5) << i;
        EXPECT_EQ(linesSeen[2 + i], L"Offline") << i;
    }
}

// The jitter's seed can be set: the same seed gives the same waits, another seed other waits.
TEST_F(KeyVerificationTest, TheJitterFollowsItsSeed) {
    WriteKey("k");
    SetServiceResponder([](const RecordedRequest&) { return ServiceOutcome{false, "", 0}; });
    auto retryWaitsWithSeed = [](std::uint64_t seed) {
        SeedRetryJitter(seed);
        {
            std::lock_guard<std::mutex> lock(waitsMutex);
            waits.clear();
        }
        retriesAllowed = 5;
        KeyVerificationThread();  // ends at the sixth retry wait, which the fixture's wait stops
        retriesAllowed = 0;
        std::lock_guard<std::mutex> lock(waitsMutex);
        return std::vector<long long>(waits.begin() + 2, waits.end());
    };
    const std::vector<long long> first = retryWaitsWithSeed(12345);
    ASSERT_EQ(first.size(), 6u);
    EXPECT_EQ(retryWaitsWithSeed(12345), first);
    EXPECT_NE(retryWaitsWithSeed(67890), first);
}

TEST_F(KeyVerificationTest, FirstStartCreatesTheFolderAndAsksForAKey) {
    StartAndWait();
    struct stat info;
    ASSERT_EQ(stat((root + "/Kerbstone").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_TRUE(RecordedRequests().empty());
    EXPECT_EQ(Window().settingsMessage, "API Verification Failed. Please try again");
    EXPECT_TRUE(Window().showKeyEntry);
    EXPECT_EQ(apiKey.Get(), "");  // a failed load leaves the key as it was
}

TEST_F(KeyVerificationTest, UpdatesAndThePromptChoice) {
    WriteKey("k");
    SetServiceResponder([](const RecordedRequest&) { return Reply(kNewer); });
    StartAndWait();
    EXPECT_TRUE(Window().updateAvailable);
    EXPECT_FALSE(Window().updateMandatory);
    EXPECT_EQ(Window().latestVersion, "0.4.0");
    EXPECT_TRUE(Window().showUpdatePrompt);
    EXPECT_FALSE(Window().showKeyEntry);
    EXPECT_FALSE(uploadsBlocked.load());

    // A rejected key with an optional update pending: the key entry wins.
    SetServiceResponder([](const RecordedRequest&) { return Reply(kRejected); });
    StartAndWait();
    EXPECT_TRUE(Window().showKeyEntry);
    EXPECT_FALSE(Window().showUpdatePrompt);

    // A mandatory update blocks lap records for good and wins over a later failure.
    SetServiceResponder([](const RecordedRequest&) { return Reply(kMandatory); });
    StartAndWait();
    EXPECT_TRUE(uploadsBlocked.load());
    EXPECT_TRUE(Window().updateMandatory);
    EXPECT_EQ(Window().latestVersion, "0.5.0");
    EXPECT_TRUE(Window().showUpdatePrompt);
    EXPECT_EQ(authState.load(), kAuthVerified);

    SetServiceResponder([](const RecordedRequest&) { return Reply(kRejected); });
    StartAndWait();
    EXPECT_EQ(authState.load(), kAuthFailed);
    EXPECT_TRUE(Window().keyEntryRequired);
    EXPECT_TRUE(Window().showUpdatePrompt);
    EXPECT_FALSE(Window().showKeyEntry);
    EXPECT_TRUE(uploadsBlocked.load());

    // A later success with no newer version clears nothing of the update.
    SetServiceResponder([](const RecordedRequest&) { return Reply(kSuccess); });
    StartAndWait();
    EXPECT_TRUE(uploadsBlocked.load());
    EXPECT_TRUE(Window().updateAvailable);
    EXPECT_EQ(Window().latestVersion, "0.5.0");
}

TEST_F(KeyVerificationTest, NoWindowNoPost) {
    WriteKey("k");
    SetServiceResponder([](const RecordedRequest&) { return Reply(kSuccess); });
    DisconnectStatusPosts();
    KeyVerificationThread();  // on this thread, so its end is known
    EXPECT_EQ(posts, 0);
    EXPECT_EQ(authState.load(), kAuthVerified);
}

TEST_F(KeyVerificationTest, LaterStartSupersedesARunningVerification) {
    WriteKey("old");
    std::mutex gateMutex;
    std::condition_variable gate;
    bool firstInFlight = false;
    bool release = false;
    SetServiceResponder([&](const RecordedRequest& request) {
        if (request.authorizationLine == "Authorization: Bearer old") {
            std::unique_lock<std::mutex> lock(gateMutex);
            firstInFlight = true;
            gate.notify_all();
            gate.wait(lock, [&] { return release; });
            return Reply(kRejected);
        }
        return Reply(kSuccess);
    });

    std::thread first(KeyVerificationThread);
    {
        std::unique_lock<std::mutex> lock(gateMutex);
        gate.wait(lock, [&] { return firstInFlight; });
    }
    // The user saves a new key while the first request is still out.
    WriteKey("new");
    StartAndWait();
    EXPECT_EQ(Window().settingsMessage, "Verified!");
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        release = true;
    }
    gate.notify_all();
    first.join();

    // The superseded verification's rejection must not overwrite the newer outcome.
    EXPECT_EQ(apiKey.Get(), "new");
    EXPECT_EQ(authState.load(), kAuthVerified);
    EXPECT_EQ(StatusLine(), L"Online");
    EXPECT_EQ(Window().settingsMessage, "Verified!");
    EXPECT_FALSE(Window().showKeyEntry);
    EXPECT_FALSE(Window().verifying);
}

TEST_F(KeyVerificationTest, StartSetsConnectingAtOnce) {
    WriteKey("k");
    std::mutex gateMutex;
    std::condition_variable gate;
    bool release = false;
    SetServiceResponder([&](const RecordedRequest&) {
        std::unique_lock<std::mutex> lock(gateMutex);
        gate.wait(lock, [&] { return release; });
        return Reply(kSuccess);
    });
    VerificationStatus earlier;
    earlier.message = KeyCheckMessage::Verified;
    PublishVerificationStatus(earlier);
    StartKeyVerification();
    // Start's own writes are done before it returns.
    EXPECT_TRUE(Window().verifying);
    EXPECT_EQ(Window().settingsMessage, "");
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        release = true;
    }
    gate.notify_all();
    std::unique_lock<std::mutex> lock(postMutex);
    ASSERT_TRUE(postArrived.wait_for(lock, std::chrono::seconds(20), [] { return posts > 0; }));
    EXPECT_FALSE(Window().verifying);
}

// SAVE & VERIFY with a key that cannot be written must not verify the old key in the file: the
// result line says the key was not saved, in the failure colour, and no request goes out.
TEST_F(KeyVerificationTest, AKeyThatCannotBeSavedIsReportedAndNotVerified) {
    WriteKey("old-and-valid");
    apiKey.Set("old-and-valid");
    // A folder where the file should be: the open for writing fails.
    std::remove((root + "/Kerbstone/iracing_config").c_str());
    ASSERT_EQ(mkdir((root + "/Kerbstone/iracing_config").c_str(), 0777), 0);
    SetServiceResponder([](const RecordedRequest&) { return Reply(kSuccess); });

    SaveKeyAndVerify("typed-in-key");
    {
        std::unique_lock<std::mutex> lock(postMutex);
        ASSERT_TRUE(postArrived.wait_for(lock, std::chrono::seconds(20), [] { return posts > 0; }));
    }
    StatusWindowState& w = Window();
    EXPECT_EQ(w.settingsMessage, "Error: API Key could not be saved");
    EXPECT_EQ(w.settingsMessageColor, 0x003C3CFFu);
    EXPECT_FALSE(w.verifying);
    EXPECT_EQ(State(), kServiceNotStarted) << "no verification was started";
    EXPECT_FALSE(WaitForRecordedRequests(1, std::chrono::milliseconds(200)));
    EXPECT_EQ(authState.load(), kAuthUnknown);
    rmdir((root + "/Kerbstone/iracing_config").c_str());
}

TEST_F(KeyVerificationTest, ASavedKeyIsTheOneVerified) {
    WriteKey("old");
    SetServiceResponder([](const RecordedRequest&) { return Reply(kSuccess); });
    SaveKeyAndVerify("new-key");
    std::unique_lock<std::mutex> lock(postMutex);
    ASSERT_TRUE(postArrived.wait_for(lock, std::chrono::seconds(20), [] { return posts > 0; }));
    lock.unlock();
    ASSERT_EQ(RecordedRequests().size(), 1u);
    EXPECT_EQ(RecordedRequests()[0].authorizationLine, "Authorization: Bearer new-key");
    EXPECT_EQ(Window().settingsMessage, "Verified!");
}

// The window reads the outcome whole: while verifications of every outcome run one after another,
// a reader never sees a message in another message's colour, a result line while verifying, or
// the end of a verification without the flag that picks its prompt.
TEST_F(KeyVerificationTest, TheOutcomeIsPublishedAsOneConsistentRecord) {
    WriteKey("k");
    std::atomic<int> turn{0};
    SetServiceResponder([&turn](const RecordedRequest&) {
        switch (turn.fetch_add(1) % 4) {
            case 0: return Reply(kSuccess);
            case 1: return Reply(kRejected);
            case 2: return ServiceOutcome{};  // not sent
            default: return Reply("unreadable");
        }
    });
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<long> reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const VerificationStatus s = ReadVerificationStatus();
            reads.fetch_add(1);
            const bool verified = s.message == KeyCheckMessage::Verified;
            const bool failed = s.message == KeyCheckMessage::KeyRejected ||
                                s.message == KeyCheckMessage::ConnectionFailed ||
                                s.message == KeyCheckMessage::VerificationFailed;
            bool ok = true;
            if (s.verifying) ok = s.message == KeyCheckMessage::None && !s.finished;
            if (s.finished) {
                // No answer is no verdict on the key: it alone does not ask for a new one.
                const bool verdict = failed && s.message != KeyCheckMessage::ConnectionFailed;
                ok = !s.verifying && (verified || failed) && s.keyEntryRequired == verdict;
            }
            if (!ok) torn.fetch_add(1);
        }
    });
    for (int i = 0; i < 40; ++i) StartAndWait();
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(turn.load(), 40);
}
