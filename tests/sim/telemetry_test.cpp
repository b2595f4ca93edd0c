#include <gtest/gtest.h>
#include "sim/telemetry.h"
#include "sim/session_info.h"
#include "tools/sim_standin/map_writer.h"
TEST(Smoke, Builds) {
    MapWriter map(SmallMapLayout());
    std::time_t now = 1000;
    SetTelemetryPlatform(MemoryTelemetryPlatform(map.Data(), map.Size(), [&] { return now; }, nullptr));
    map.SetStatus(true);
    map.SetInt("Lap", 3);
    map.PublishRow();
    EXPECT_FALSE(WaitForData(32));
    map.PublishRow();
    EXPECT_FALSE(WaitForData(32));
    map.PublishRow();
    EXPECT_TRUE(WaitForData(32));
    EXPECT_EQ(GetVarInt(GetVarIndex("Lap")), 3);
}
