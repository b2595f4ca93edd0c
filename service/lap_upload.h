// The lap record upload: the worker hands over a LapRecord per completed lap; the delivery thread
// (delivery.h) keeps it in the outbox and posts it as the "action=log_lap" form while the key is
// verified and no mandatory update is pending, logging one line per answer: "Successfully sent
// lap data." only when the service took it (a 2xx answer).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "service/http_request.h"

struct LapRecord {
    std::string appVersion;   // always kAppVersion
    std::string circuitName;  // texts from the simulator: ANSI code page
    std::string driverName;
    std::string carName;
    float lapTime = 0.0f;     // seconds
    bool isValid = false;
    std::int32_t incidents = 0;
    std::int32_t seriesId = 0;
    std::string eventType;
    std::string sessionType;
    std::int32_t raceWeek = 0;
    std::string trackConfig;
    std::string skies;
    float airTemp = 0.0f;
    float trackTemp = 0.0f;
    float windSpeed = 0.0f;
    float trackLength = 0.0f;
    std::int64_t subsessionId = 0;
    std::int32_t lapNumber = 0;
};

// The log line for an upload's outcome: success only for a 2xx answer; otherwise the failure and
// the status.
std::string LapUploadLogLine(const ServiceOutcome& outcome);

// "action=log_lap" and the nineteen pairs, texts converted to UTF-8 and percent-encoded.
std::string BuildLapForm(const LapRecord& record);

// A real number as printf's "%g" writes it in the C locale (six significant digits, "." as the
// decimal point) whatever the user's locale.
std::string FormatReal(double value);
