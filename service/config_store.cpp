// Reading and writing the API key file. The file is handled in binary and CR LF is folded into a
// line end by hand, which reads exactly as the platform's text mode does, on every platform. The
// path is UTF-8 and opened through types/utf8_file.h (the wide call on Windows).
#include "service/config_store.h"

#include <cstdio>
#include <memory>

#include "service/config_store_platform.h"
#include "types/utf8_file.h"

namespace {

constexpr char kKeyPrefix[] = "API_Key=";
constexpr std::size_t kKeyPrefixLength = 8;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::string ConfigFilePath() {
    std::string folder;
    if (!GetAppDataFolder(folder)) return "iracing_config";
    folder += kConfigPathSeparator;
    folder += "Kerbstone";
    CreateConfigFolder(folder);
    folder += kConfigPathSeparator;
    folder += "iracing_config";
    return folder;
}

std::string LoadApiKey(const std::string& path) {
    std::FILE* raw = OpenUtf8File(path, "rb");
    if (raw == nullptr) throw APIAuthError("Config file not found.");
    std::unique_ptr<std::FILE, FileCloser> file(raw);

    std::string line;
    bool atEnd = false;
    while (!atEnd) {
        line.clear();
        int c;
        while ((c = std::fgetc(file.get())) != EOF && c != '\n') line.push_back(static_cast<char>(c));
        atEnd = (c == EOF);
        if (atEnd && line.empty()) break;
        // Text mode turns CR LF into a line end; a CR elsewhere stays part of the line.
        if (!atEnd && !line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, kKeyPrefixLength, kKeyPrefix) == 0 && line.size() >= kKeyPrefixLength) {
            return line.substr(kKeyPrefixLength);
        }
    }
    throw APIAuthError("API_Key not found.");
}

bool SaveApiKey(const std::string& key) {
    const std::string path = ConfigFilePath();
    std::FILE* file = OpenUtf8File(path, "wb");
    if (file == nullptr) return false;
    const std::string content = kKeyPrefix + key;
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    // The close flushes the buffered bytes: a full disk shows up here.
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}
