// Native stand-in for the WinINet side, so that the verification, the uploads and the worker that
// starts them can be tested without Windows: PostToService records each request and answers with
// a scripted outcome; AnsiToUtf8 converts as the Western European ANSI code page (1252) does.
#include "service/http_request_native.h"

#include <condition_variable>
#include <mutex>

namespace {

std::mutex recordMutex;
std::condition_variable recordChanged;
std::vector<RecordedRequest> recorded;
std::function<ServiceOutcome(const RecordedRequest&)> responder;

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

    std::function<ServiceOutcome(const RecordedRequest&)> answer;
    {
        std::lock_guard<std::mutex> lock(recordMutex);
        answer = responder ? responder : DefaultOutcome;
    }
    ServiceOutcome outcome = answer(record);
    if (!request.readReply) outcome.reply.clear();
    {
        std::lock_guard<std::mutex> lock(recordMutex);
        recorded.push_back(std::move(record));
    }
    recordChanged.notify_all();
    return outcome;
}

void ResetRecordedRequests() {
    std::lock_guard<std::mutex> lock(recordMutex);
    recorded.clear();
    responder = nullptr;
}

std::vector<RecordedRequest> RecordedRequests() {
    std::lock_guard<std::mutex> lock(recordMutex);
    return recorded;
}

bool WaitForRecordedRequests(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(recordMutex);
    return recordChanged.wait_for(lock, timeout, [count] { return recorded.size() >= count; });
}

void SetServiceResponder(std::function<ServiceOutcome(const RecordedRequest&)> newResponder) {
    std::lock_guard<std::mutex> lock(recordMutex);
    responder = std::move(newResponder);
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
