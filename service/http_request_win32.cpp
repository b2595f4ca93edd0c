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

// Set on the session (which its connections inherit) and again on the request, so the limits hold
// whichever handle WinINet consults.
void SetTimeouts(HINTERNET handle) {
    DWORD connect = kConnectTimeoutMs;
    DWORD send = kSendTimeoutMs;
    DWORD receive = kReceiveTimeoutMs;
    InternetSetOptionA(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof(connect));
    InternetSetOptionA(handle, INTERNET_OPTION_SEND_TIMEOUT, &send, sizeof(send));
    InternetSetOptionA(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, sizeof(receive));
}

}  // namespace

ServiceOutcome PostToService(const ServiceRequest& request) {
    ServiceOutcome outcome;
    // Destroyed in reverse order of declaration: request, connection, session.
    InternetHandle session(InternetOpenA(request.agent.c_str(), INTERNET_OPEN_TYPE_DIRECT,
                                         nullptr, nullptr, 0));
    if (session.handle == nullptr) return outcome;
    SetTimeouts(session.handle);

    InternetHandle connection(InternetConnectA(session.handle, kServiceHost, kServicePort,
                                               nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    if (connection.handle == nullptr) return outcome;

    InternetHandle httpRequest(HttpOpenRequestA(connection.handle, "POST", request.path.c_str(),
                                                nullptr, nullptr, nullptr,
                                                request.requestFlags, 0));
    if (httpRequest.handle == nullptr) return outcome;
    SetTimeouts(httpRequest.handle);

    // A request that cannot carry its key on one Authorization line is not sent at all.
    if (!KeyFitsOneHeaderLine(request.key)) return outcome;
    const std::string authorization = BuildAuthorizationHeader(request.key);
    if (!HttpAddRequestHeadersA(httpRequest.handle, authorization.c_str(), static_cast<DWORD>(-1),
                                HTTP_ADDREQ_FLAG_ADD)) {
        return outcome;
    }
    HttpAddRequestHeadersA(httpRequest.handle, request.contentTypeLine.c_str(),
                           static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD);

    // The body is only read by WinINet; the cast drops the const its signature lacks.
    void* body = request.body.empty() ? nullptr : const_cast<char*>(request.body.data());
    if (!HttpSendRequestA(httpRequest.handle, nullptr, 0, body,
                          static_cast<DWORD>(request.body.size()))) {
        return outcome;
    }

    DWORD status = 0;
    DWORD statusSize = sizeof(status);
    if (HttpQueryInfoA(httpRequest.handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                       &statusSize, nullptr)) {
        outcome.status = static_cast<int>(status);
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
