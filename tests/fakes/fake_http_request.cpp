// Fake of the WinINet side, so that the verification, the uploads and the worker that starts them
// can be tested and measured without Windows: PostToService records each request and answers with
// a scripted outcome; AnsiToUtf8 converts as the Western European ANSI code page (1252) does.
#include "tests/fakes/fake_http_request.h"

#include <condition_variable>
#include <mutex>

namespace {

// Upload threads are detached and may still be recording while a test program exits, so the
// recorder lives on the heap and is never destroyed.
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
    return outcome;
}

// Code page 1252's 0x80..0x9F; the five bytes it leaves undefined map to the same code point, as
// the platform's conversion does.
const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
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

std::string AnsiToUtf8(const std::string& text) {
    std::string out;
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte == 0) break;  // the text ends at its first zero byte
        if (byte >= 0x80 && byte <= 0x9F) {
            AppendUtf8(out, kCp1252High[byte - 0x80]);
        } else {
            AppendUtf8(out, byte);
        }
    }
    return out;
}
