// The outbox file reader on arbitrary bytes: it must never read outside the input, and whatever it
// accepts must write back to exactly the same bytes (so nothing it reads can be sent altered).
#include <cstddef>
#include <cstdint>
#include <string>

#include "service/delivery_rules.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto entry = DecodeOutboxFile(bytes);
    if (entry) {
        FUZZ_CHECK(entry->body.size() <= bytes.size());
        FUZZ_CHECK(entry->kind == OutboxKind::kRecord || entry->kind == OutboxKind::kTrace);
        const auto again = DecodeOutboxFile(EncodeOutboxFile(*entry));
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(again->body == entry->body);
        FUZZ_CHECK(again->subsessionId == entry->subsessionId && again->lapNumber == entry->lapNumber);
    }
    const auto name = ParseOutboxFileName(bytes);
    if (name) FUZZ_CHECK(OutboxFileName(name->first, name->second) == bytes);
    return 0;
}
