// Test view of the fake PostToService, which records each request instead of sending it and
// answers with a scripted outcome (sent, HTTP 200, with an empty reply unless a test says
// otherwise).
// Any thread may post; tests wait for the requests they expect.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "service/http_request.h"

struct RecordedRequest {
    std::string agent;
    std::string path;
    std::uint32_t requestFlags = 0;
    std::string authorizationLine;  // as BuildAuthorizationHeader made it
    std::string contentTypeLine;
    std::string body;
    bool readReply = false;
};

// Forgets every recorded request and restores the default answer.
void ResetRecordedRequests();

// Every request recorded since the last reset, in the order they were posted.
std::vector<RecordedRequest> RecordedRequests();

// Waits until at least count requests are recorded or the timeout passes; true when they are.
bool WaitForRecordedRequests(std::size_t count, std::chrono::milliseconds timeout);

// The outcome each following request gets, computed from the request.
void SetServiceResponder(std::function<ServiceOutcome(const RecordedRequest&)> responder);
