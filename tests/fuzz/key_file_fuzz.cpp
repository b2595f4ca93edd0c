// The API key file reader over arbitrary file contents, against a model built from whole-line
// splitting: the key is the rest of the first line starting with "API_Key=", where a CR just
// before a line feed ends the line and any other CR is kept.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "service/config_store.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// In memory-backed /dev/shm where there is one: a disk file costs most of each run.
const std::string& KeyFilePath() {
    static const std::filesystem::path folder =
        std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
    static const std::string path =
        (folder /
         ("kerbstone-key-fuzz-" + std::to_string(static_cast<unsigned long long>(
                                      std::hash<std::string>()(std::filesystem::current_path().string())))))
            .string();
    return path;
}

bool ModelKey(const std::string& content, std::string& key) {
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t feed = content.find('\n', start);
        std::string line = content.substr(start, feed == std::string::npos ? std::string::npos : feed - start);
        if (feed != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("API_Key=", 0) == 0) {
            key = line.substr(8);
            return true;
        }
        if (feed == std::string::npos) break;
        start = feed + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    const std::string& path = KeyFilePath();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(std::fwrite(content.data(), 1, content.size(), file) == content.size());
    FUZZ_CHECK(std::fclose(file) == 0);

    std::string expected;
    const bool present = ModelKey(content, expected);
    try {
        const std::string key = LoadApiKey(path);
        FUZZ_CHECK(present);
        FUZZ_CHECK(key == expected);
        FUZZ_CHECK(key.find('\n') == std::string::npos);
    } catch (const APIAuthError& error) {
        FUZZ_CHECK(!present);
        FUZZ_CHECK(std::string(error.what()) == "API_Key not found.");
    }
    return 0;
}
