// The verification reply's text search and the version comparison.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "service/key_verification.h"
#include "types/text_encoding.h"

namespace {

// One row of the reply table: the reply text, the result ParseVerifyReply must give, and, for
// Verified rows only, the four fields it must fill. For any other result the field columns are
// placeholders and are not checked.
struct ReplyCase {
    const char* name;
    std::string reply;
    VerifyResult result;
    const char* userId;
    const char* userName;
    // Whatever text the parser lifts out, even when it is not a version: a null latest_version
    // reads as the next quoted word, "is_mandatory".
    const char* latestVersion;
    // As the rows show, only a bare 0 right after the colon reads as false. false, " 0" and
    // "\"0\"" all read as true, while a missing key or nothing after the colon reads as false.
    bool mandatory;
};

}  // namespace

// The rows pin the search-based parser's actual behaviour, not JSON meaning. A bare number user_id
// makes the next quoted text, "username", become the id. A status written with a blank after its
// colon gives BadReply. An empty reply is ConnectionFailed, while an HTML page is BadReply.
TEST(VerifyReply, Table) {
    // Shared opening of the success replies; each case appends its own latest_version and
    // is_mandatory and closes the object itself.
    const std::string ok = R"({"status":"success","user_id":"u1","username":"max",)";
    const ReplyCase cases[] = {
        {"plain success", ok + R"("latest_version":"2.7.1","is_mandatory":0})",
         VerifyResult::Verified, "u1", "max", "2.7.1", false},
        {"mandatory 1", ok + R"("latest_version":"0.4.0","is_mandatory":1})",
         VerifyResult::Verified, "u1", "max", "0.4.0", true},
        {"mandatory true", ok + R"("latest_version":"0.4.0","is_mandatory":true})",
         VerifyResult::Verified, "u1", "max", "0.4.0", true},
        {"mandatory false reads as true",
         ok + R"("latest_version":"0.4.0","is_mandatory":false})", VerifyResult::Verified, "u1",
         "max", "0.4.0", true},
        {"blank after the mandatory colon", ok + R"("latest_version":"1","is_mandatory": 0})",
         VerifyResult::Verified, "u1", "max", "1", true},
        {"quote after the mandatory colon", ok + R"("latest_version":"1","is_mandatory":"0"})",
         VerifyResult::Verified, "u1", "max", "1", true},
        {"no mandatory key", ok + R"("latest_version":"2.7.1"})", VerifyResult::Verified, "u1",
         "max", "2.7.1", false},
        {"mandatory key at the very end", ok + R"("latest_version":"2.7.1","is_mandatory":)",
         VerifyResult::Verified, "u1", "max", "2.7.1", false},
        {"bare number user id",
         R"({"status":"success","user_id":42,"username":"max","latest_version":"2.7.1"})",
         VerifyResult::Verified, "username", "max", "2.7.1", false},
        {"blank after the key colons",
         R"({"status":"success","user_id": "u1","username": "max","latest_version": "2.7.1"})",
         VerifyResult::Verified, "u1", "max", "2.7.1", false},
        {"latest version null",
         R"({"status":"success","user_id":"u1","username":"max","latest_version":null,"is_mandatory":0})",
         VerifyResult::Verified, "u1", "max", "is_mandatory", false},
        {"missing closing quote runs to the end",
         R"({"status":"success","user_id":"u1","username":"max","latest_version":"0.4)",
         VerifyResult::Verified, "u1", "max", "0.4", false},
        {"no quote at all after the last key",
         R"({"status":"success","user_id":"u1","username":"max","latest_version":)",
         VerifyResult::Verified, "u1", "max", "", false},
        {"both statuses count as success",
         R"({"status":"error","status":"success","user_id":"a","username":"b","latest_version":"c"})",
         VerifyResult::Verified, "a", "b", "c", false},
        {"error status", R"({"status":"error","message":"invalid key"})",
         VerifyResult::KeyRejected, "", "", "", false},
        {"blank after the status colon",
         R"({"status": "success","user_id":"u1","username":"max","latest_version":"2.7.1"})",
         VerifyResult::BadReply, "", "", "", false},
        {"blank in the error status", R"({"status": "error"})", VerifyResult::BadReply, "", "",
         "", false},
        {"success without user id", R"({"status":"success","username":"max","latest_version":"1"})",
         VerifyResult::BadReply, "", "", "", false},
        {"success without username", R"({"status":"success","user_id":"1","latest_version":"1"})",
         VerifyResult::BadReply, "", "", "", false},
        {"success without latest version", R"({"status":"success","user_id":"1","username":"m"})",
         VerifyResult::BadReply, "", "", "", false},
        {"unreadable", "<html>502 Bad Gateway</html>", VerifyResult::BadReply, "", "", "", false},
        {"empty", "", VerifyResult::ConnectionFailed, "", "", "", false},
    };
    for (const ReplyCase& c : cases) {
        VerifyReply fields;
        // Starting each case from empty strings makes a field the parser leaves untouched compare
        // as "". The row whose reply ends at "latest_version": expects exactly that.
        fields.userId = fields.userName = fields.latestVersion = "";
        EXPECT_EQ(ParseVerifyReply(c.reply, fields), c.result) << c.name;
        // Replies that are not verified carry no fields to check, so the loop moves on to the next
        // case.
        if (c.result != VerifyResult::Verified) continue;
        EXPECT_EQ(fields.userId, c.userId) << c.name;
        EXPECT_EQ(fields.userName, c.userName) << c.name;
        EXPECT_EQ(fields.latestVersion, c.latestVersion) << c.name;
        EXPECT_EQ(fields.mandatory, c.mandatory) << c.name;
    }
}

// CompareVersions gives -1, 0 or 1 for a below, equal or above b. It gives nullopt when either
// side has an empty part, a sign, a blank, a letter or a suffix. Parts compare as numbers from the
// left, so "0.3.10" beats "0.3.9" although a byte comparison ranks it lower. Missing trailing
// parts count as 0, so "0.4" equals "0.4.0.0.0". Leading zeros and parts too long for any integer
// still compare by value.
TEST(VersionComparison, NumericPartsFromTheLeft) {
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> order;  // of a against b; nullopt: one of them is not a version
    } cases[] = {
        // The case bytes get wrong: a part that grows a digit.
        {"0.3.10", "0.3.9", 1},
        {"0.10.0", "0.9.99", 1},
        {"10.0", "9.9", 1},
        {"0.3.9", "0.3.9", 0},
        {"0.4.0", "0.3.9", 1},
        {"0.3.8", "0.3.9", -1},
        {"1.0", "0.99.99", 1},
        // Different lengths: a missing part counts as 0.
        {"0.4", "0.4.0", 0},
        {"0.4", "0.4.0.0.0", 0},
        {"0.3.9.1", "0.3.9", 1},
        {"0.3", "0.3.9", -1},
        {"1", "0.3.9", 1},
        // Leading zeros do not count; parts longer than any integer still compare.
        {"0.3.010", "0.3.10", 0},
        {"00.03.09", "0.3.9", 0},
        {"0.3.99999999999999999999999", "0.3.99999999999999999999998", 1},
        {"0.3.100000000000000000000000", "0.3.99999999999999999999999", 1},
        // Not versions: never ordered, whichever side they are on.
        {"", "0.3.9", std::nullopt},
        {"0.3.9", "", std::nullopt},
        {"0.3.9 ", "0.3.9", std::nullopt},
        {" 0.3.9", "0.3.9", std::nullopt},
        {"v1", "0.3.9", std::nullopt},
        {"0.3.9-beta", "0.3.9", std::nullopt},
        {"0..3", "0.3.9", std::nullopt},
        {".1", "0.3.9", std::nullopt},
        {"1.", "0.3.9", std::nullopt},
        {".", "0.3.9", std::nullopt},
        {"0.-1", "0.3.9", std::nullopt},
        {"0.+4", "0.3.9", std::nullopt},
        {"\xFF", "0.3.9", std::nullopt},
        {"is_mandatory", "0.3.9", std::nullopt},  // what a null latest_version reads as
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareVersions(c.a, c.b), c.order) << c.a << " against " << c.b;
        // Each case is also run with its sides swapped. An order must flip sign (1 becomes -1) and
        // nullopt must stay nullopt, so rejecting a non-version never depends on which side it is
        // on.
        const std::optional<int> reverse = c.order ? std::optional<int>(-*c.order) : std::nullopt;
        EXPECT_EQ(CompareVersions(c.b, c.a), reverse) << c.b << " against " << c.a;
    }
}

// IsNewerVersion compares a latest version against kAppVersion and is true only when the
// comparison orders it strictly above. An equal version such as own + ".0" gives false, and so
// does any unreadable text, since nullopt counts as not newer.
TEST(VersionComparison, OnlyAReadableHigherVersionIsNewerThanOurs) {
    const std::string own = kAppVersion;
    struct Case {
        std::string latest;
        bool newer;
    } cases[] = {
        {own, false},
        {own + ".0", false},
        {own + ".1", true},
        {"9999999999999999999999.0", true},
        {"0", false},
        {"", false},
        {own + " ", false},  // malformed: no update offered, no upload blocked
        {"v" + own, false},
        {"\xFF", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsNewerVersion(c.latest), c.newer) << c.latest;
}

// Each UTF-16 unit is encoded on its own: U+00E9 becomes two bytes and U+20AC three. A lone high
// surrogate, 0xD800, becomes the replacement character U+FFFD rather than being dropped.
TEST(WideToUtf8, Conversions) {
    EXPECT_EQ(WideToUtf8(L"0.0.3.9"), "0.0.3.9");
    EXPECT_EQ(WideToUtf8(L"Unknown"), "Unknown");
    EXPECT_EQ(WideToUtf8(L""), "");
    EXPECT_EQ(WideToUtf8(std::wstring(1, wchar_t(0xE9))), "\xC3\xA9");
    EXPECT_EQ(WideToUtf8(std::wstring(1, wchar_t(0x20AC))), "\xE2\x82\xAC");
    EXPECT_EQ(WideToUtf8(std::wstring(1, wchar_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(VerifyReply, EveryTruncationStaysInsideTheReply) {
    // A reply cut short at any byte (a dropped connection) must parse without reading past its
    // end; under AddressSanitizer the copies below make any such read fail loudly.
    const std::string full =
        R"({"status":"success","user_id":"7","username":"max","latest_version":"0.4.0","is_mandatory":1})";
    // Every cut length from 0 up to and including full.size() is tried, so the empty reply and the
    // whole reply are both covered.
    for (std::size_t length = 0; length <= full.size(); ++length) {
        const std::string reply = full.substr(0, length);
        VerifyReply fields;
        const VerifyResult result = ParseVerifyReply(reply, fields);
        // A cut reply may legitimately fail in any way; only the cuts that still verify have
        // fields to check.
        if (result != VerifyResult::Verified) continue;
        // Each field must appear in the cut reply itself and hold no quote. A value built from
        // bytes past the cut, or one that ran over a closing quote, fails here.
        for (const std::string* value : {&fields.userId, &fields.userName, &fields.latestVersion}) {
            EXPECT_NE(reply.find(*value), std::string::npos) << length;
            EXPECT_EQ(value->find('"'), std::string::npos) << length;
        }
    }
    // The whole reply must still verify and read is_mandatory:1 as true. Without this, the loop
    // above would pass even if every cut were rejected.
    VerifyReply fields;
    EXPECT_EQ(ParseVerifyReply(full, fields), VerifyResult::Verified);
    EXPECT_TRUE(fields.mandatory);
}
