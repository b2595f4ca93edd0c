// The parameter sets and encoders of the request sequence; the sequence itself is in
// http_request_win32.cpp (WinINet) and, for native tests, a fake under tests/fakes.
#include "service/http_request.h"

#ifndef KERBSTONE_SERVICE_HOST
#error "KERBSTONE_SERVICE_HOST must name the service host"
#endif
#ifndef KERBSTONE_SERVICE_PORT
#error "KERBSTONE_SERVICE_PORT must name the service port"
#endif

// The build must define both macros or the #error checks stop the compile; the host must expand to
// a string literal.
const char kServiceHost[] = KERBSTONE_SERVICE_HOST;
const std::uint16_t kServicePort = KERBSTONE_SERVICE_PORT;

// Only the key check takes its agent from the caller and reads the reply; it goes to the lap
// record's path but adds kFlagReload.
ServiceRequest VerifyRequest(const std::string& agent, const std::string& key) {
    return ServiceRequest{agent,         kIracingPath,          kFlagReload | kFlagSecure,
                          key,           kFormContentTypeLine,  "action=verify",
                          true};
}

ServiceRequest LapUploadRequest(const std::string& key, const std::string& form) {
    return ServiceRequest{kLapUploadAgent, kIracingPath, kFlagSecure, key,
                          kFormContentTypeLine, form, false};
}

// Only the trace upload adds kFlagNoCacheWrite; it sends JSON to kTelemetryPath, and like the lap
// upload it asks for no reply body.
ServiceRequest TraceUploadRequest(const std::string& key, const std::string& json) {
    return ServiceRequest{kTraceUploadAgent,   kTelemetryPath, kFlagReload | kFlagNoCacheWrite | kFlagSecure,
                          key, kJsonContentTypeLine, json, false};
}

std::string BuildAuthorizationHeader(const std::string& key) {
    return "Authorization: Bearer " + key;
}

bool KeyFitsOneHeaderLine(const std::string& key) {
    // The set is built with an explicit length of 3 so that the zero byte belongs to it; a plain
    // literal would end there. An empty key passes.
    return key.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

std::string PercentEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    // Each escaped byte takes three characters, hence the reserve of three times the input.
    encoded.reserve(text.size() * 3);
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // ASCII ranges by hand: the C library's isalnum depends on the locale.
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            // The high nibble, then the low one: a blank (0x20) gives "%20" and byte 0xE9 gives
            // "%E9".
            encoded.push_back(kHex[byte >> 4]);
            encoded.push_back(kHex[byte & 0x0F]);
        }
    }
    return encoded;
}
