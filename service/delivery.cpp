// The delivery thread (see delivery.h).
#include "service/delivery.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "diag/data_folder.h"
#include "diag/log.h"
#include "service/key_verification.h"
#include "service/service_status.h"
#include "types/status_notice.h"
#include "service/outbox.h"

namespace {

// What a caller hands the delivery thread: one lap record or one trace. StoreHandOvers treats an
// item without a record as a trace. Push stamps createdUnix when the item is queued.
struct HandOver {
    std::unique_ptr<LapRecord> record;
    std::unique_ptr<TraceUploadJob> trace;
    std::int64_t createdUnix = 0;
};

// One request under way on its own thread; shared with that thread, which may outlive the wait.
struct RequestCall {
    ServiceRequest request;
    ServiceOutcome outcome;
    // Set by the request thread under shared.mutex, after outcome. RunDelivery reads outcome only
    // once done is true.
    bool done = false;
};

// Never destroyed: the delivery and request threads may still run while the process exits.
struct DeliveryShared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<HandOver> handOvers;
    std::shared_ptr<RequestCall> call;  // the request being waited for
    // Counts up when RunDelivery gives up on a request and down when that request's thread ends.
    // New sends wait while it is at kMaxAbandonedRequests.
    int abandoned = 0;                  // requests past their deadline that have not ended
    bool running = false;               // the delivery thread is in its loop
    bool stopRequested = false;         // StopDelivery: store what was handed over, then end
};
// Made with new and never freed, so detached threads can still lock it while static objects are
// destroyed.
DeliveryShared& shared = *new DeliveryShared();

// Null means the real PostToService. Each request thread loads it once at its start, so a change
// affects only later requests.
std::atomic<DeliveryPost> deliveryPost{nullptr};
// The call_once lambda catches its own failure and returns normally. A delivery thread that failed
// to start is therefore never tried again.
std::once_flag started;

// Deadlines use the steady clock, so a change to the wall clock cannot cut a request short or
// stretch it.
std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t UnixSeconds() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::string LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, length);
}

// Traces may go once the key check has ended either way. Records need a verified key and no upload
// block. For example, kAuthFailed gives tracesAllowed true and recordsAllowed false.
SendGate CurrentGate() {
    SendGate gate;
    const AuthState auth = authState.load();
    gate.tracesAllowed = auth == kAuthVerified || auth == kAuthFailed;
    gate.recordsAllowed = auth == kAuthVerified && !uploadsBlocked.load();
    gate.keyChecksPassed = SuccessfulKeyChecks();
    return gate;
}

// Tells the window only when something it shows changed.
void Publish(const Outbox& outbox) {
    if (SetDeliveryStatus(outbox.WaitingLaps(), outbox.RefusedLaps(), outbox.LastLapFate())) NotifyStatusChanged();
}

// Builds the bodies of what the worker handed over (here, off the worker) and stores them.
void StoreHandOvers(Outbox& outbox, std::deque<HandOver>& batch) {
    // Each item has its own try, so one body that cannot be built drops only that item. Resetting
    // the source before Add frees the copy of the lap while the entry is stored.
    for (HandOver& item : batch) {
        try {
            OutboxEntry entry;
            entry.createdUnix = item.createdUnix;
            if (item.record) {
                entry.kind = OutboxKind::kRecord;
                entry.subsessionId = item.record->subsessionId;
                entry.lapNumber = item.record->lapNumber;
                entry.lapTime = item.record->lapTime;
                entry.body = BuildLapForm(*item.record);
            } else {
                entry.kind = OutboxKind::kTrace;
                entry.subsessionId = item.trace->subsessionId;
                entry.lapNumber = item.trace->lapNumber;
                entry.lapTime = item.trace->lapTime;
                entry.body = BuildTraceBody(*item.trace);
            }
            item.record.reset();
            item.trace.reset();
            outbox.Add(std::move(entry));
        } catch (...) {
            // Memory exhaustion building a body: this part is lost, as an unsent one was before.
            LogMessage("A lap could not be prepared for sending and is dropped.");
        }
    }
    batch.clear();
}

void StartRequest(const ServiceRequest& request) {
    // shared.call is set before the thread starts, so RunDelivery can take it right after this
    // returns. The lambda keeps its own shared_ptr, so the call outlives a give-up.
    auto call = std::make_shared<RequestCall>();
    call->request = request;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.call = call;
    }
    std::thread([call] {
        ServiceOutcome outcome;
        try {
            DeliveryPost post = deliveryPost.load();
            outcome = post != nullptr ? post(call->request) : PostToService(call->request);
        } catch (...) {
            // An exception from the post counts as a request with no answer.
            outcome = ServiceOutcome{};
        }
        std::lock_guard<std::mutex> lock(shared.mutex);
        call->outcome = std::move(outcome);
        call->done = true;
        // RunDelivery clears shared.call when it gives up. A call that no longer matches was
        // already counted in abandoned, and this undoes that count.
        if (shared.call != call) --shared.abandoned;  // it was given up on; only its count is left
        shared.wake.notify_all();
    }).detach();
}

// Only one request is in flight at a time. Each turn takes the hand-overs and the request's state
// under the lock, then stores, settles and publishes outside it, and finally sends the next part
// or waits.
void RunDelivery(Outbox& outbox) {
    std::shared_ptr<RequestCall> inFlight;
    QueuedPart inFlightPart;
    std::int64_t deadline = 0;
    SendGate sentWith;
    for (;;) {
        std::deque<HandOver> batch;
        std::shared_ptr<RequestCall> finished;
        bool gaveUp = false;
        bool stopping = false;
        SendDecision decision;
        {
            std::unique_lock<std::mutex> lock(shared.mutex);
            batch.swap(shared.handOvers);
            stopping = shared.stopRequested;
            // A finished answer wins over the deadline, so an answer seen on the same turn the
            // deadline passes still counts.
            if (inFlight && inFlight->done) {
                finished = inFlight;
                shared.call.reset();
            } else if (inFlight && SteadyMs() >= deadline) {
                // Clearing shared.call lets the request thread see that it was given up on when it
                // ends.
                gaveUp = true;
                shared.call.reset();
                ++shared.abandoned;
            }
        }
        StoreHandOvers(outbox, batch);
        // The laps handed over are on disk: they go at the next start. A request under way is
        // left to end on its own thread.
        if (stopping) return;
        if (finished || gaveUp) {
            // A given-up request is settled exactly as one that got no answer.
            const ServiceOutcome outcome = finished ? finished->outcome : ServiceOutcome{};
            inFlight.reset();
            if (gaveUp) LogMessage("The service did not answer in time; the request was given up.");
            // A kPauseForKey answer starts a key check, but only when none is already running.
            if (outbox.Settle(inFlightPart, outcome, sentWith) == AnswerAction::kPauseForKey &&
                !ReadVerificationStatus().verifying) {
                try {
                    StartKeyVerification();
                } catch (...) {
                    // No thread for the check: the next 401 or 403 asks again.
                }
            }
        }
        Publish(outbox);

        std::int64_t waitMs = 1000;  // key state changes are seen within a second
        if (inFlight) {
            // Waits until the deadline, at least 1 ms so the wait never spins. With the deadline
            // 300 ms away it sleeps 300 ms unless the answer or a hand-over wakes it first.
            waitMs = std::max<std::int64_t>(1, deadline - SteadyMs());
        } else {
            bool mayStart;
            {
                std::lock_guard<std::mutex> lock(shared.mutex);
                // Too many abandoned requests still running stops new sends. The empty decision
                // sends nothing this turn.
                mayStart = shared.abandoned < kMaxAbandonedRequests;
            }
            decision = mayStart ? outbox.Next(CurrentGate()) : SendDecision{};
            if (decision.kind == SendDecision::kSend) {
                const std::string key = apiKey.Get();
                ServiceRequest request = decision.part.kind == OutboxKind::kRecord
                                             ? LapUploadRequest(key, decision.body)
                                             : TraceUploadRequest(key, decision.body);
                request.readReply = true;  // kept beside a refused lap
                // Kept until Settle, so the answer is settled with the gate the part was sent
                // under, not the gate at answer time.
                sentWith = CurrentGate();
                inFlightPart = decision.part;
                deadline = SteadyMs() + kRequestDeadlineMs;
                try {
                    StartRequest(request);
                    std::lock_guard<std::mutex> lock(shared.mutex);
                    inFlight = shared.call;
                } catch (...) {
                    // No thread for the request: an answer-less try, tried again after a wait.
                    outbox.Settle(inFlightPart, ServiceOutcome{}, sentWith);
                }
                // Goes straight back to the top, so a quick answer or a failed start is handled
                // without the wait below.
                continue;
            }
            // Capped at one second, so changes to the key state are still seen within a second.
            if (decision.kind == SendDecision::kWait) waitMs = std::min<std::int64_t>(decision.waitMs, 1000);
        }
        std::unique_lock<std::mutex> lock(shared.mutex);
        // Wakes early for a new hand-over, a finished request or a stop.
        shared.wake.wait_for(lock, std::chrono::milliseconds(waitMs), [&] {
            return !shared.handOvers.empty() || (inFlight && inFlight->done) || shared.stopRequested;
        });
    }
}

// Builds the outbox once with the clock hooks, opens it and runs the loop. Any exception ends the
// thread with a log line. Either way running drops and waiters are woken, so StopDelivery sees the
// end.
void DeliveryThread() {
    try {
        // Static and seeded from the steady clock. Only this thread's clock.random draws from it.
        static std::mt19937_64 generator(static_cast<std::uint64_t>(SteadyMs()));
        OutboxClock clock;
        clock.steadyMs = &SteadyMs;
        clock.unixSeconds = &UnixSeconds;
        clock.random = [] { return std::uniform_real_distribution<double>(0.0, 1.0)(generator); };
        clock.localTime = &LocalTimeText;
        // Made once and never destroyed, as everything the thread uses.
        Outbox& outbox = *new Outbox(PlatformOutboxFiles(), OutboxFolder(), clock,
                                     [](const std::string& line) { LogMessage(line); });
        outbox.SetJournalFolder(LocalDataFolder());
        outbox.Open();
        RunDelivery(outbox);
    } catch (...) {
        try {
            LogMessage("CRASH in delivery thread.");
        } catch (...) {
        }
    }
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.running = false;
    shared.wake.notify_all();
}

// The first hand-over starts the delivery thread, so nothing runs until there is something to
// send.
void Push(HandOver item) {
    StartDelivery();
    item.createdUnix = UnixSeconds();
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.handOvers.push_back(std::move(item));
    shared.wake.notify_all();
}

}  // namespace

void StartDelivery() {
    std::call_once(started, [] {
        try {
            {
                std::lock_guard<std::mutex> lock(shared.mutex);
                // Set before the thread exists, so a StopDelivery that comes right after waits for
                // the thread instead of returning at once.
                shared.running = true;
            }
            std::thread(DeliveryThread).detach();
        } catch (...) {
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.running = false;
            LogMessage("The delivery thread could not be started; laps are not sent.");
        }
    });
}

bool StopDelivery(std::chrono::milliseconds deadline) {
    std::unique_lock<std::mutex> lock(shared.mutex);
    shared.stopRequested = true;
    shared.wake.notify_all();
    // True when the thread has left its loop within the deadline. It is true at once if the thread
    // never started or has already crashed.
    return shared.wake.wait_for(lock, deadline, [] { return !shared.running; });
}

void SetDeliveryPost(DeliveryPost post) {
    deliveryPost = post;
}

std::string OutboxFolder() {
    const std::string folder = LocalDataFolder();
    // Empty when there is no local data folder.
    if (folder.empty()) return std::string();
    return PlatformOutboxFiles().Join(folder, "outbox");
}

std::string LapJournalPath() {
    const std::string folder = LocalDataFolder();
    if (folder.empty()) return std::string();
    return PlatformOutboxFiles().Join(folder, "laps.csv");
}

void HandOverLapRecord(const LapRecord& record) {
    try {
        HandOver item;
        item.record = std::make_unique<LapRecord>(record);
        Push(std::move(item));
    } catch (...) {
        // Copying the record or queuing it failed. The lap is logged as dropped and the caller
        // goes on.
        LogMessage("Lap data dropped: it could not be handed over for sending.");
    }
}

void HandOverTrace(std::unique_ptr<TraceUploadJob> job) {
    if (!job) return;
    try {
        HandOver item;
        item.trace = std::move(job);
        Push(std::move(item));
    } catch (...) {
        LogMessage("Lap trace dropped: it could not be handed over for sending.");
    }
}

bool StartLapUpload(const LapRecord& record) {
    HandOverLapRecord(record);
    // Always true: a failed hand-over is logged, not reported.
    return true;
}

bool StartTraceUpload(std::vector<TracePoint> points, std::int64_t subsessionId,
                      std::int32_t lapNumber, float lapTime) {
    std::unique_ptr<TraceUploadJob> job =
        MakeTraceUploadJob(std::move(points), subsessionId, lapNumber, lapTime);
    // False only when no job could be made from the points.
    if (!job) return false;
    HandOverTrace(std::move(job));
    return true;
}

std::size_t DeliveryBacklog() {
    std::lock_guard<std::mutex> lock(shared.mutex);
    // Counts only hand-overs the loop has not yet taken, not the parts waiting in the outbox.
    return shared.handOvers.size();
}
