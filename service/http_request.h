// The one request sequence of the program (a synchronous HTTPS POST through WinINet) with its
// three parameter sets, and the encoders the requests share. Every caller runs on a thread of its
// own: PostToService blocks until WinINet completes or gives up.
#pragma once

#include <cstdint>
#include <string>

#include "types/text_encoding.h"

// The service's host and port, fixed when the program is built.
extern const char kServiceHost[];
extern const std::uint16_t kServicePort;

// WinINet request flags, as the platform defines them.
constexpr std::uint32_t kFlagReload = 0x80000000u;        // INTERNET_FLAG_RELOAD
constexpr std::uint32_t kFlagNoCacheWrite = 0x04000000u;  // INTERNET_FLAG_NO_CACHE_WRITE
constexpr std::uint32_t kFlagSecure = 0x00800000u;        // INTERNET_FLAG_SECURE

constexpr char kFormContentTypeLine[] = "Content-Type: application/x-www-form-urlencoded";
constexpr char kJsonContentTypeLine[] = "Content-Type: application/json";
constexpr char kIracingPath[] = "/api/iracing";
constexpr char kTelemetryPath[] = "/api/submit-telemetry";
constexpr char kLapUploadAgent[] = "vOvurerOzadez/1.0";
constexpr char kTraceUploadAgent[] = "KerbstoneTelemetry/1.0";

struct ServiceRequest {
    std::string agent;            // user agent of the WinINet session
    std::string path;             // object name, e.g. "/api/iracing"
    std::uint32_t requestFlags;   // flags of the request handle
    std::string key;              // API key for the authorisation line
    std::string contentTypeLine;  // second header line
    std::string body;             // sent unchanged
    bool readReply;               // read and return the reply body
};

struct ServiceOutcome {
    bool sent = false;   // a reply arrived, whatever its HTTP status
    std::string reply;   // the reply body, when it was read
    int status = 0;      // the reply's HTTP status code; 0 when not sent or not readable
};

// True for a 2xx status: the service took the request.
inline bool IsSuccessStatus(int status) { return status >= 200 && status <= 299; }

// Time limits of every request, so that a service that accepts the connection and never answers
// cannot hold a thread for ever:
//  - connect 10 s: a TCP and TLS handshake with a reachable host takes well under a second;
//  - send 30 s: the largest body, an hour-long trace of a few megabytes, goes out in far less
//    on any uplink that can race online;
//  - receive 30 s: the service answers in well under a second; thirty rides over a busy moment
//    without leaving a thread waiting behind every lap for long.
constexpr unsigned long kConnectTimeoutMs = 10000;
constexpr unsigned long kSendTimeoutMs = 30000;
constexpr unsigned long kReceiveTimeoutMs = 30000;

// The three parameter sets.
ServiceRequest VerifyRequest(const std::string& agent, const std::string& key);
ServiceRequest LapUploadRequest(const std::string& key, const std::string& form);
ServiceRequest TraceUploadRequest(const std::string& key, const std::string& json);

// POSTs the request to kServiceHost:kServicePort over HTTPS within the time limits above. Not sent
// when a handle cannot be opened, the Authorization line cannot be added (a request without it
// would only be refused) or the send fails; every opened handle is closed on every path.
ServiceOutcome PostToService(const ServiceRequest& request);

// "Authorization: Bearer " followed by the key's bytes, no line end.
std::string BuildAuthorizationHeader(const std::string& key);

// False for a key that would not stay on its header line (a CR, LF or zero byte, e.g. from a
// hand-edited key file): WinINet would send what follows as headers of their own.
bool KeyFitsOneHeaderLine(const std::string& key);

// Form-value encoding: ASCII letters, digits and "-._~" unchanged, every other byte "%XX" with
// upper-case hexadecimal digits (a blank is "%20").
std::string PercentEncode(const std::string& text);

