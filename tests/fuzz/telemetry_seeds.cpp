// Writes seed inputs for telemetry_fuzz: well-formed maps carrying the given session texts (cut
// to their first 3,000 bytes, so seeds stay small and runs fast; one published row each), once without a script and once with a short one that publishes a row,
// rewrites the text and lets the clock run during the reads.
//
// Usage: telemetry_seeds OUTPUT_DIR TEXT_FILE...
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/sim_standin/map_writer.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR TEXT_FILE...\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    const std::vector<unsigned char> script = {3, 0, 5, 3, 1, 0x47, 1, 32 / 4, 0xff, 0xff, 0xff, 0x7f, 4, 4, 3, 2};
    int written = 0;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        text.resize(std::min<std::size_t>(text.size(), 3000));
        MapLayout layout = SmallMapLayout();
        layout.sessionTextCapacity = static_cast<std::int32_t>(text.size() + 16);
        if (MapRequiredSize(layout) > 0xffff) {
            std::fprintf(stderr, "%s: too large for a seed\n", argv[i]);
            continue;
        }
        MapWriter map(layout);
        map.SetStatus(true);
        map.SetSessionText(text);
        map.SetInt("SessionNum", 0);
        map.SetInt("Lap", 2);
        map.SetFloat("Speed", 41.5f);
        map.PublishRow();
        for (int scripted = 0; scripted < 2; ++scripted) {
            std::vector<unsigned char> seed = {static_cast<unsigned char>(map.Size() & 0xff),
                                               static_cast<unsigned char>(map.Size() >> 8)};
            seed.insert(seed.end(), map.Data(), map.Data() + map.Size());
            if (scripted) seed.insert(seed.end(), script.begin(), script.end());
            const std::string name = out + "/seed-" + std::to_string(i - 1) + (scripted ? "-scripted" : "");
            std::ofstream file(name, std::ios::binary);
            file.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
            if (file) ++written;
        }
    }
    return written > 0 ? 0 : 1;
}
