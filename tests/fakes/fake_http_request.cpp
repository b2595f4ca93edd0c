// Fake of the WinINet side, so that the verification, the uploads and the worker that starts them
// can be tested and measured without Windows: PostToService records each request and answers with
// a scripted outcome.
#include "tests/fakes/fake_http_request.h"

#include <condition_variable>
#include <mutex>

namespace {

// Request threads are detached (the delivery thread leaves one that passes its deadline) and may
// still be recording while a test program exits, so the recorder lives on the heap and is never
// destroyed.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<RecordedRequest> requests;
    std::function<ServiceOutcome(const RecordedRequest&)> responder;
};

Recorder& TheRecorder() {
    static Recorder* recorder = new Recorder();
    return *recorder;
}

ServiceOutcome DefaultOutcome(const RecordedRequest&) {
    ServiceOutcome outcome;
    outcome.sent = true;
    outcome.status = 200;
    return outcome;
}

}  // namespace

ServiceOutcome PostToService(const ServiceRequest& request) {
    RecordedRequest record;
    record.agent = request.agent;
    record.path = request.path;
    record.requestFlags = request.requestFlags;
    record.authorizationLine = BuildAuthorizationHeader(request.key);
    record.contentTypeLine = request.contentTypeLine;
    record.body = request.body;
    record.readReply = request.readReply;

    Recorder& recorder = TheRecorder();
    std::function<ServiceOutcome(const RecordedRequest&)> answer;
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        answer = recorder.responder ? recorder.responder : DefaultOutcome;
    }
    ServiceOutcome outcome = answer(record);
    if (!request.readReply) outcome.reply.clear();
    std::lock_guard<std::mutex> lock(recorder.mutex);
    recorder.requests.push_back(std::move(record));
    recorder.changed.notify_all();
    return outcome;
}

void ResetRecordedRequests() {
    Recorder& recorder = TheRecorder();
    std::lock_guard<std::mutex> lock(recorder.mutex);
    recorder.requests.clear();
    recorder.responder = nullptr;
}

std::vector<RecordedRequest> RecordedRequests() {
    Recorder& recorder = TheRecorder();
    std::lock_guard<std::mutex> lock(recorder.mutex);
    return recorder.requests;
}

bool WaitForRecordedRequests(std::size_t count, std::chrono::milliseconds timeout) {
    Recorder& recorder = TheRecorder();
    std::unique_lock<std::mutex> lock(recorder.mutex);
    return recorder.changed.wait_for(lock, timeout,
                                     [&recorder, count] { return recorder.requests.size() >= count; });
}

void SetServiceResponder(std::function<ServiceOutcome(const RecordedRequest&)> newResponder) {
    Recorder& recorder = TheRecorder();
    std::lock_guard<std::mutex> lock(recorder.mutex);
    recorder.responder = std::move(newResponder);
}
