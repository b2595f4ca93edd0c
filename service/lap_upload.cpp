// The lap record upload: the form body the delivery thread keeps in the outbox and posts.
#include "service/lap_upload.h"

#include <charconv>

#include "diag/log.h"
#include "service/http_request.h"

namespace {

void AppendText(std::string& form, const char* key, const std::string& ansiText) {
    form += key;
    form += PercentEncode(AnsiToUtf8(ansiText));
}

void AppendInteger(std::string& form, const char* key, long long value) {
    form += key;
    form += std::to_string(value);
}

void AppendReal(std::string& form, const char* key, float value) {
    form += key;
    form += FormatReal(static_cast<double>(value));
}

}  // namespace

std::string FormatReal(double value) {
    // to_chars in the general form with precision 6 is printf's "%g" in the C locale, so a user
    // locale with a decimal comma never reaches the form.
    char buffer[64];
    const std::to_chars_result result =
        std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 6);
    if (result.ec != std::errc()) return "0";
    return std::string(buffer, result.ptr);
}

std::string BuildLapForm(const LapRecord& record) {
    std::string form = "action=log_lap";
    form += "&app_version=";
    form += PercentEncode(record.appVersion);  // already ASCII: no code page conversion
    AppendText(form, "&circuit_name=", record.circuitName);
    AppendText(form, "&driver_name=", record.driverName);
    AppendText(form, "&car_name=", record.carName);
    AppendReal(form, "&lap_time=", record.lapTime);
    AppendInteger(form, "&is_valid=", record.isValid ? 1 : 0);
    AppendInteger(form, "&incidents=", record.incidents);
    AppendInteger(form, "&series_id=", record.seriesId);
    AppendText(form, "&event_type=", record.eventType);
    AppendText(form, "&session_type=", record.sessionType);
    AppendInteger(form, "&race_week=", record.raceWeek);
    AppendText(form, "&track_config=", record.trackConfig);
    AppendText(form, "&skies=", record.skies);
    AppendReal(form, "&air_temp=", record.airTemp);
    AppendReal(form, "&track_temp=", record.trackTemp);
    AppendReal(form, "&wind_speed=", record.windSpeed);
    AppendReal(form, "&track_length=", record.trackLength);
    AppendInteger(form, "&subsession_id=", record.subsessionId);
    AppendInteger(form, "&lap_number=", record.lapNumber);
    return form;
}

std::string LapUploadLogLine(const ServiceOutcome& outcome) {
    if (!outcome.sent) return "Failed to send lap data: no answer from the service.";
    if (IsSuccessStatus(outcome.status)) return "Successfully sent lap data.";
    return "Lap data refused by the service: HTTP " + std::to_string(outcome.status) + ".";
}
