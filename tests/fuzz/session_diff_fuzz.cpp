// Differential run: the rewritten key-path search against the one it replaced, on arbitrary texts
// and paths. Input: the text, a NUL, the path. Values are compared as text; the old search gave
// any pointer for an empty value.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "sim/session_info.h"
#include "tests/fuzz/fuzz_check.h"

bool LegacyFindSessionValue(const char* text, const char* path, const char** value, std::int32_t* length);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const std::size_t textLength = strnlen(bytes, size);
    const std::string text(bytes, textLength);
    const char* defaults[] = {"DriverInfo:Drivers:CarIdx:{1}UserName:", "WeekendInfo:TrackDisplayName:"};
    std::string path = textLength < size ? std::string(bytes + textLength + 1, size - textLength - 1) : defaults[size % 2];
    path.resize(std::strlen(path.c_str()));

    const char* oldValue = nullptr;
    std::int32_t oldLength = 0;
    const char* newValue = nullptr;
    std::int32_t newLength = 0;
    const bool oldFound = LegacyFindSessionValue(text.c_str(), path.c_str(), &oldValue, &oldLength);
    const bool newFound = FindSessionValue(text.c_str(), path.c_str(), &newValue, &newLength);
    FUZZ_CHECK(oldFound == newFound);
    FUZZ_CHECK(oldLength == newLength);
    if (newFound) {
        FUZZ_CHECK(std::string(oldValue, static_cast<std::size_t>(oldLength)) ==
                   std::string(newValue, static_cast<std::size_t>(newLength)));
    }
    return 0;
}
