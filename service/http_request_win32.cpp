// The request sequence over WinINet: session, connection, request, two header lines, send, and
// for the verification the reply read in pieces. Handles are closed in reverse order on every
// path. Certificate checks are WinINet's own and are never relaxed here.
#include <windows.h>
#include <wininet.h>

#include <vector>

#include "service/http_request.h"

namespace {

static_assert(kFlagReload == INTERNET_FLAG_RELOAD, "flag value");
static_assert(kFlagNoCacheWrite == INTERNET_FLAG_NO_CACHE_WRITE, "flag value");
static_assert(kFlagSecure == INTERNET_FLAG_SECURE, "flag value");

struct InternetHandle {
    explicit InternetHandle(HINTERNET h) : handle(h) {}
    ~InternetHandle() {
        if (handle != nullptr) InternetCloseHandle(handle);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    HINTERNET handle;
};

}  // namespace

ServiceOutcome PostToService(const ServiceRequest& request) {
    ServiceOutcome outcome;
    // Destroyed in reverse order of declaration: request, connection, session.
    InternetHandle session(InternetOpenA(request.agent.c_str(), INTERNET_OPEN_TYPE_DIRECT,
                                         nullptr, nullptr, 0));
    if (session.handle == nullptr) return outcome;

    InternetHandle connection(InternetConnectA(session.handle, kServiceHost, kServicePort,
                                               nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    if (connection.handle == nullptr) return outcome;

    InternetHandle httpRequest(HttpOpenRequestA(connection.handle, "POST", request.path.c_str(),
                                                nullptr, nullptr, nullptr,
                                                request.requestFlags, 0));
    if (httpRequest.handle == nullptr) return outcome;

    const std::string authorization = BuildAuthorizationHeader(request.key);
    HttpAddRequestHeadersA(httpRequest.handle, authorization.c_str(), static_cast<DWORD>(-1),
                           HTTP_ADDREQ_FLAG_ADD);
    HttpAddRequestHeadersA(httpRequest.handle, request.contentTypeLine.c_str(),
                           static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD);

    // The body is only read by WinINet; the cast drops the const its signature lacks.
    void* body = request.body.empty() ? nullptr : const_cast<char*>(request.body.data());
    if (!HttpSendRequestA(httpRequest.handle, nullptr, 0, body,
                          static_cast<DWORD>(request.body.size()))) {
        return outcome;
    }

    if (request.readReply) {
        char buffer[4096];
        for (;;) {
            DWORD read = 0;
            if (!InternetReadFile(httpRequest.handle, buffer, sizeof(buffer) - 1, &read) ||
                read == 0) {
                break;
            }
            buffer[read] = '\0';
            // Appended as zero-terminated text: a zero byte inside the reply ends its piece.
            outcome.reply.append(buffer);
        }
    }
    outcome.sent = true;
    return outcome;
}

std::string AnsiToUtf8(const std::string& text) {
    if (text.empty()) return std::string();
    // Lengths of -1: the input is read as zero-terminated text and the counts include the
    // terminator, which is cut off at the end.
    const int wideLength = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (wideLength == 0) return std::string();
    std::vector<wchar_t> wide(static_cast<std::size_t>(wideLength));
    if (MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), wideLength) == 0) {
        return std::string();
    }
    const int utf8Length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, nullptr, 0, nullptr, nullptr);
    if (utf8Length == 0) return std::string();
    std::string utf8(static_cast<std::size_t>(utf8Length), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, &utf8[0], utf8Length, nullptr,
                            nullptr) == 0) {
        return std::string();
    }
    utf8.resize(utf8.find('\0'));
    return utf8;
}
