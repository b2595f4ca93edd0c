// The verification reply rules and the version comparison over arbitrary replies.
#include <cstddef>
#include <cstdint>
#include <string>

#include "service/key_verification.h"
#include "tests/fuzz/fuzz_check.h"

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

    // Byte-wise with the longer text winning is plain lexicographic order over unsigned bytes,
    // which std::string's compare gives independently.
    const std::string own = kAppVersion;
    FUZZ_CHECK(IsNewerVersion(reply) == (reply.compare(own) > 0));
    FUZZ_CHECK(IsNewerVersion(fields.latestVersion) == (fields.latestVersion.compare(own) > 0));
    return 0;
}
