// The verification reply rules over arbitrary replies, and the version comparison over arbitrary texts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "service/key_verification.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// One or more non-empty runs of ASCII digits joined by single dots.
bool LooksLikeVersion(const std::string& text) {
    if (text.empty() || text.front() == '.' || text.back() == '.') return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' ? text[i + 1] == '.' : (c < '0' || c > '9')) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    VerifyReply fields;
    const VerifyResult result = ParseVerifyReply(reply, fields);

    const bool success = reply.find("\"status\":\"success\"") != std::string::npos;
    switch (result) {
    case VerifyResult::ConnectionFailed:
        FUZZ_CHECK(reply.empty());
        break;
    case VerifyResult::Verified:
        FUZZ_CHECK(success);
        FUZZ_CHECK(reply.find("\"user_id\":") != std::string::npos);
        FUZZ_CHECK(reply.find("\"username\":") != std::string::npos);
        FUZZ_CHECK(reply.find("\"latest_version\":") != std::string::npos);
        // Each field is a piece of the reply, never text from elsewhere.
        FUZZ_CHECK(reply.find(fields.userId) != std::string::npos);
        FUZZ_CHECK(reply.find(fields.userName) != std::string::npos);
        FUZZ_CHECK(reply.find(fields.latestVersion) != std::string::npos);
        FUZZ_CHECK(fields.latestVersion.find('"') == std::string::npos);
        FUZZ_CHECK(!fields.mandatory || reply.find("\"is_mandatory\":") != std::string::npos);
        break;
    case VerifyResult::KeyRejected:
        FUZZ_CHECK(!success && reply.find("\"status\":\"error\"") != std::string::npos);
        break;
    case VerifyResult::BadReply:
        break;
    default:
        FUZZ_CHECK(!"a result outside the enumeration");
    }
    if (result != VerifyResult::Verified) {
        // Fields are filled only for a verified reply.
        FUZZ_CHECK(fields.userId.empty() && fields.userName.empty() && fields.latestVersion.empty());
        FUZZ_CHECK(!fields.mandatory);
    }

    // The version comparison over arbitrary texts: the reply split at its first newline gives two.
    const std::size_t cut = std::min(reply.find('\n'), reply.size());
    const std::string a = reply.substr(0, cut);
    const std::string b = cut < reply.size() ? reply.substr(cut + 1) : std::string(kAppVersion);
    const std::optional<int> order = CompareVersions(a, b);
    // Ordered exactly when both are dot-separated runs of digits, independently checked.
    FUZZ_CHECK(order.has_value() == (LooksLikeVersion(a) && LooksLikeVersion(b)));
    if (order) {
        FUZZ_CHECK(*order == -1 || *order == 0 || *order == 1);
        FUZZ_CHECK(CompareVersions(b, a) == -*order);
        FUZZ_CHECK(CompareVersions(a, a) == 0);
        // A trailing zero part changes nothing; a trailing ".1" makes a version newer.
        FUZZ_CHECK(CompareVersions(a + ".0", b) == *order);
        FUZZ_CHECK(CompareVersions(a + ".1", a) == 1);
    }
    FUZZ_CHECK(IsNewerVersion(a) == (CompareVersions(a, kAppVersion) == 1));
    FUZZ_CHECK(!IsNewerVersion(fields.latestVersion) || LooksLikeVersion(fields.latestVersion));
    return 0;
}
