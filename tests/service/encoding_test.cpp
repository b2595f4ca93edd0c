// The encoders, the parameter sets and the lap form, byte for byte.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>

#include "service/http_request.h"
#include "service/key_verification.h"
#include "service/lap_upload.h"
#include "kerbstone_version.h"

// Each row pairs raw bytes with their encoded form: ASCII letters, digits and "-._~" pass
// unchanged, and every other byte, including NUL and bytes at or above 0x80, becomes a percent
// sign and two uppercase hex digits, so "+" (0x2B) gives "%2B".
TEST(PercentEncode, Table) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"a b", "a%20b"},
        {"A-Z.0_9~", "A-Z.0_9~"},
        {"+", "%2B"},
        {"\xC3\xA9", "%C3%A9"},
        {"", ""},
        {"&=", "%26%3D"},
        {"%", "%25"},
        {std::string("a\0b", 3), "a%00b"},
        {"\x7F\x80\xFF", "%7F%80%FF"},
        {"azAZ09", "azAZ09"},
        {"/?#\"'", "%2F%3F%23%22%27"},
    };
    // The input is streamed into the failure message, so a broken row names itself.
    for (const Case& c : cases) EXPECT_EQ(PercentEncode(c.in), c.out) << c.in;
}

TEST(PercentEncode, NoByteAboveAsciiPassesWhateverTheLocale) {
    // A Latin-1 locale would call 0xE9 a letter; the encoder must not.
    if (std::setlocale(LC_ALL, "de_DE.ISO-8859-1") == nullptr) {
        // Skipping rather than failing keeps the suite green on machines where the locale is not
        // installed.
        GTEST_SKIP() << "no Latin-1 locale on this machine";
    }
    EXPECT_EQ(PercentEncode("\xE9\xC4"), "%E9%C4");
    // Restores the default locale for the tests that follow in this process; EXPECT_EQ does not
    // return on failure, so this runs after any outcome except a skip.
    std::setlocale(LC_ALL, "C");
}

TEST(AuthorizationHeader, PrefixAndKeyBytes) {
    // With an empty key the header is only the fixed prefix: "Authorization:" is 14 bytes, and the
    // space, "Bearer" and the final space bring it to 22.
    EXPECT_EQ(BuildAuthorizationHeader(""), "Authorization: Bearer ");
    EXPECT_EQ(BuildAuthorizationHeader("").size(), 22u);
    // Spaces, quotes and tabs in the key are copied as they are, neither trimmed nor escaped.
    EXPECT_EQ(BuildAuthorizationHeader(" k\"ey\t"), "Authorization: Bearer  k\"ey\t");
    struct Case {
        std::string key;
        bool fits;
    } cases[] = {{"abc123", true}, {"", true}, {" k\"ey\t", true}, {"abc\rX-Injected: 1", false},
                 {"abc\nX-Injected: 1", false}, {"abc\r\nX: 1", false}, {std::string("ab\0c", 4), false}};
    // In these rows a key fits one header line unless it holds a CR, an LF or a NUL, alone or
    // together.
    for (const Case& c : cases) EXPECT_EQ(KeyFitsOneHeaderLine(c.key), c.fits) << c.key;
}

// Bytes are read as code page 1252, so 0xE9 becomes the two bytes C3 A9 and 0x80 becomes three
// bytes.
TEST(AnsiToUtf8, WesternEuropeanCodePage) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"Road America", "Road America"},
        {"\xE9", "\xC3\xA9"},
        {"Max M\xFCller", "Max M\xC3\xBCller"},
        {"\x80", "\xE2\x82\xAC"},  // the euro sign
        {std::string("ab\0cd", 5), "ab"},
    };
    // The last row shows the conversion stopping at the first NUL byte.
    for (const Case& c : cases) EXPECT_EQ(AnsiToUtf8(c.in), c.out);
}

// The three builders each fix the agent, path, flags, content type and whether the reply is read;
// of the three, only the verify request reads its reply.
TEST(ParameterSets, AsTabled) {
    const ServiceRequest verify = VerifyRequest("KerbstoneApp/" KERBSTONE_FILE_VERSION_TEXT, "k");
    EXPECT_EQ(verify.agent, "KerbstoneApp/" KERBSTONE_FILE_VERSION_TEXT);
    EXPECT_EQ(verify.path, "/api/iracing");
    EXPECT_EQ(verify.requestFlags, 0x80800000u);
    EXPECT_EQ(verify.key, "k");
    EXPECT_EQ(verify.contentTypeLine, "Content-Type: application/x-www-form-urlencoded");
    EXPECT_EQ(verify.body, "action=verify");
    EXPECT_EQ(verify.body.size(), 13u);
    EXPECT_TRUE(verify.readReply);

    const ServiceRequest lap = LapUploadRequest("k", "action=log_lap");
    EXPECT_EQ(lap.agent, "vOvurerOzadez/1.0");
    EXPECT_EQ(lap.path, "/api/iracing");
    EXPECT_EQ(lap.requestFlags, 0x00800000u);
    EXPECT_EQ(lap.contentTypeLine, "Content-Type: application/x-www-form-urlencoded");
    EXPECT_EQ(lap.body, "action=log_lap");
    EXPECT_FALSE(lap.readReply);

    const ServiceRequest trace = TraceUploadRequest("k", "{}");
    EXPECT_EQ(trace.agent, "KerbstoneTelemetry/1.0");
    EXPECT_EQ(trace.path, "/api/submit-telemetry");
    EXPECT_EQ(trace.requestFlags, 0x84800000u);
    EXPECT_EQ(trace.contentTypeLine, "Content-Type: application/json");
    EXPECT_EQ(trace.body, "{}");
    EXPECT_FALSE(trace.readReply);
}

// The expected texts match what printf's %g gives: 92.34567 rounds to 92.3457, 1234567 switches to
// exponent form because its exponent reaches six, trailing zeros vanish, and -0.0 keeps its sign.
TEST(FormatReal, GeneralFormWithSixDigits) {
    struct Case {
        float in;
        const char* out;
    } cases[] = {
        {92.3456f, "92.3456"},  {92.34567f, "92.3457"},   {83.0f, "83"},
        {0.0f, "0"},            {1234567.0f, "1.23457e+06"}, {0.00001f, "1e-05"},
        {-1.5f, "-1.5"},        {100000.0f, "100000"},    {999999.0f, "999999"},
        {0.0001f, "0.0001"},    {4023.9f, "4023.9"},      {-0.0f, "-0"},
    };
    // Widening to double keeps the float's binary value, which still rounds to the tabled six
    // digits.
    for (const Case& c : cases) EXPECT_EQ(FormatReal(static_cast<double>(c.in)), c.out) << c.out;
}

// Either locale will do, since both write a comma as decimal separator; a full stop in the result
// shows the formatter ignores the locale.
TEST(FormatReal, FullStopUnderADecimalCommaLocale) {
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr &&
        std::setlocale(LC_ALL, "fr_FR.UTF-8") == nullptr) {
        GTEST_SKIP() << "no locale with a decimal comma on this machine";
    }
    EXPECT_EQ(FormatReal(92.5), "92.5");
    std::setlocale(LC_ALL, "C");
}

namespace {

// One fully filled record, shared by the byte-for-byte and edge-value tests.
LapRecord RoadAmericaLap() {
    LapRecord r;
    r.appVersion = kAppVersion;
    r.circuitName = "Road America";
    r.driverName = "Max M\xFCller";  // ü in code page 1252
    r.carName = "Mazda MX-5 Cup";
    r.lapTime = 92.3456f;
    r.isValid = true;
    r.incidents = 0;
    r.seriesId = -1;
    r.eventType = "Practice";
    r.sessionType = "Practice";
    r.raceWeek = 3;
    r.trackConfig = "Full Course";
    r.skies = "Partly Cloudy";
    r.airTemp = 25.5f;
    r.trackTemp = 31.25f;
    r.windSpeed = 2.2f;
    r.trackLength = 6.4374f;
    r.subsessionId = 71234567;
    r.lapNumber = 5;
    return r;
}

}  // namespace

// Keys follow a fixed order after action=log_lap; texts are converted to UTF-8 and then
// percent-encoded, so 0xFC in the driver name becomes %C3%BC.
TEST(LapForm, RoadAmericaByteForByte) {
    EXPECT_EQ(BuildLapForm(RoadAmericaLap()),
              "action=log_lap&app_version=" KERBSTONE_VERSION_TEXT "&circuit_name=Road%20America"
              "&driver_name=Max%20M%C3%BCller&car_name=Mazda%20MX-5%20Cup&lap_time=92.3456"
              "&is_valid=1&incidents=0&series_id=-1&event_type=Practice&session_type=Practice"
              "&race_week=3&track_config=Full%20Course&skies=Partly%20Cloudy&air_temp=25.5"
              "&track_temp=31.25&wind_speed=2.2&track_length=6.4374&subsession_id=71234567"
              "&lap_number=5");
}

TEST(LapForm, EdgeValues) {
    LapRecord r = RoadAmericaLap();
    r.isValid = false;
    r.subsessionId = 9876543210123LL;
    r.skies = "";
    r.carName = "A&B=C";
    r.incidents = 17;
    const std::string form = BuildLapForm(r);
    EXPECT_NE(form.find("&is_valid=0&"), std::string::npos);
    EXPECT_NE(form.find("&subsession_id=9876543210123&"), std::string::npos);
    EXPECT_NE(form.find("&skies=&air_temp="), std::string::npos);
    EXPECT_NE(form.find("&car_name=A%26B%3DC&"), std::string::npos);
    EXPECT_NE(form.find("&incidents=17&"), std::string::npos);

    // One more than the count of '&' gives the number of key=value parts: 20, that is action plus
    // 19 fields; the '&' inside "A&B=C" is encoded and adds none.
    std::size_t parts = 1;
    for (char c : form) parts += (c == '&');
    EXPECT_EQ(parts, 20u);
}

// A default record still yields all 20 keys, with empty texts and zeros.
TEST(LapForm, EmptyRecordStillHasEveryKey) {
    EXPECT_EQ(BuildLapForm(LapRecord{}),
              "action=log_lap&app_version=&circuit_name=&driver_name=&car_name=&lap_time=0"
              "&is_valid=0&incidents=0&series_id=0&event_type=&session_type=&race_week=0"
              "&track_config=&skies=&air_temp=0&track_temp=0&wind_speed=0&track_length=0"
              "&subsession_id=0&lap_number=0");
}
