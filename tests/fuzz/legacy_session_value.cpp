// The session-text search before its rewrite as a line scanner and path matcher, kept only while
// a differential run compares the two.
#include <cstdint>
#include <cstring>

namespace {
enum class Mode { Indent, Key, KeySep, Value, LineEnd };
}  // namespace

bool LegacyFindSessionValue(const char* text, const char* path, const char** value, std::int32_t* length) {
    if (text == nullptr || path == nullptr || value == nullptr || length == nullptr) {
        return false;
    }
    *value = nullptr;
    *length = 0;

    Mode mode = Mode::Indent;
    std::int32_t depth = 0;
    std::int32_t keyLen = 0;
    std::int32_t valueLen = 0;
    const char* keyStart = text;
    const char* valueStart = text;
    const char* pathPos = path;
    std::int32_t pathDepth = 0;

    for (const char* p = text; *p != '\0'; ++p) {
        const char ch = *p;
        if (ch == '\n' || ch == '\r') {
            if (mode == Mode::LineEnd) {
                continue;
            }
            // End of a line: does it match the next key of the path?
            if (depth < pathDepth) {
                return false;  // left the block of the last matched key
            }
            if (keyLen > 0 && std::strncmp(keyStart, pathPos, static_cast<std::size_t>(keyLen)) == 0) {
                const char* next = pathPos + keyLen;
                bool matches = true;
                if (*next == '{') {
                    const char* selector = next + 1;
                    const char* close = std::strchr(selector, '}');
                    const std::size_t selectorLen = close ? static_cast<std::size_t>(close - selector) : std::strlen(selector);
                    matches = static_cast<std::size_t>(valueLen) == selectorLen &&
                              std::memcmp(valueStart, selector, selectorLen) == 0;
                    // Past the closing brace, or at the path's end when there is none.
                    next = close ? close + 1 : selector + selectorLen;
                }
                if (matches) {
                    pathPos = next;
                    pathDepth = depth;
                    if (*pathPos == '\0') {
                        *value = valueStart;
                        *length = valueLen;
                        return true;
                    }
                }
            }
            depth = 0;
            keyLen = 0;
            valueLen = 0;
            mode = Mode::LineEnd;
            continue;
        }
        // Inside a key or a value every byte but a colon (keys) or a line end counts alike:
        // take the whole run at once. Same result as the byte-by-byte table, much faster on the
        // long texts of big sessions.
        if (mode == Mode::Value && ch != ':') {
            const std::size_t run = std::strcspn(p, "\r\n");
            valueLen += static_cast<std::int32_t>(run);
            p += run - 1;
            continue;
        }
        if (mode == Mode::Key && ch != ':') {
            const std::size_t run = std::strcspn(p, ":\r\n");
            keyLen += static_cast<std::int32_t>(run);
            p += run - 1;
            continue;
        }
        if ((mode == Mode::LineEnd || mode == Mode::Indent) && (ch == ' ' || ch == '-')) {
            const std::size_t run = std::strspn(p, " -");
            mode = Mode::Indent;
            depth += static_cast<std::int32_t>(run);
            p += run - 1;
            continue;
        }
        switch (ch) {
        case ' ':
            if (mode == Mode::LineEnd || mode == Mode::Indent) {
                mode = Mode::Indent;
                ++depth;
            } else if (mode == Mode::Key) {
                ++keyLen;
            } else if (mode == Mode::Value) {
                ++valueLen;
            }
            break;
        case '-':
            if (mode == Mode::LineEnd || mode == Mode::Indent) {
                mode = Mode::Indent;
                ++depth;
            } else if (mode == Mode::Key) {
                ++keyLen;
            } else if (mode == Mode::KeySep) {
                mode = Mode::Value;  // a value may begin with a dash, as a negative number does
                valueStart = p;
                valueLen = 1;
            } else {
                ++valueLen;
            }
            break;
        case ':':
            if (mode == Mode::Key) {
                mode = Mode::KeySep;
                ++keyLen;  // the colon belongs to the key
            } else if (mode == Mode::KeySep) {
                // "Key::x": the value starts at the second colon, which it includes.
                mode = Mode::Value;
                valueStart = p;
                valueLen = 1;
            } else if (mode == Mode::Value) {
                ++valueLen;
            }
            break;
        default:
            if (mode == Mode::Indent || mode == Mode::LineEnd) {
                mode = Mode::Key;
                keyStart = p;
                keyLen = 1;
            } else if (mode == Mode::KeySep) {
                mode = Mode::Value;
                valueStart = p;
                valueLen = 1;
            } else if (mode == Mode::Key) {
                ++keyLen;
            } else {
                ++valueLen;
            }
            break;
        }
    }
    return false;
}
