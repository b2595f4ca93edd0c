// Fake of the telemetry client's platform for native tests and benchmarks, where there is no
// simulator: no map is ever found; sleeping and the clock are real.
#include "sim/telemetry.h"

#include <chrono>
#include <thread>

TelemetryPlatform DefaultTelemetryPlatform() {
    TelemetryPlatform p;
    p.openMapping = []() -> void* { return nullptr; };
    p.mapView = [](void*, std::size_t* size) -> const unsigned char* {
        *size = 0;
        return nullptr;
    };
    p.openEvent = []() -> void* { return nullptr; };
    p.waitForEvent = [](void*, std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    p.sleep = [](std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    p.now = [] { return std::time(nullptr); };
    p.closeEvent = [](void*) {};
    p.unmapView = [](const unsigned char*) {};
    p.closeMapping = [](void*) {};
    return p;
}
