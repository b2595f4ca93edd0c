// The client's platform on Windows: the simulator's named mapping and data-valid event.
//   - OpenFileMappingA / MapViewOfFile, read-only, the whole mapping
//   - VirtualQuery: the readable size of the view, so no header field can lead a read past it
//   - OpenEventA (SYNCHRONIZE) / WaitForSingleObject
//   - Sleep, GetTickCount64
#include "sim/telemetry.h"

#include <windows.h>

TelemetryPlatform DefaultTelemetryPlatform() {
    TelemetryPlatform p;
    p.openMapping = []() -> void* { return OpenFileMappingA(FILE_MAP_READ, FALSE, "Local\\IRSDKMemMapFileName"); };
    p.mapView = [](void* mapping, std::size_t* size) -> const unsigned char* {
        void* view = MapViewOfFile(static_cast<HANDLE>(mapping), FILE_MAP_READ, 0, 0, 0);
        if (view == nullptr) {
            return nullptr;
        }
        // A view of a whole section is one region of committed pages; its size is the mapping's
        // size rounded up to a page.
        MEMORY_BASIC_INFORMATION info = {};
        if (VirtualQuery(view, &info, sizeof info) == 0) {
            UnmapViewOfFile(view);
            return nullptr;
        }
        *size = info.RegionSize;
        return static_cast<const unsigned char*>(view);
    };
    p.openEvent = []() -> void* { return OpenEventA(SYNCHRONIZE, FALSE, "Local\\IRSDKDataValidEvent"); };
    p.waitForEvent = [](void* event, std::uint32_t ms) { WaitForSingleObject(static_cast<HANDLE>(event), ms); };
    p.sleep = [](std::uint32_t ms) { Sleep(ms); };
    // Not time(): under Wine it asks for the time zone on every call (tens of file lookups), and
    // the client reads the clock on every variable access, dozens of times a row. The tick count
    // is read from memory and, unlike the wall clock, never jumps.
    p.now = [] { return static_cast<std::time_t>(GetTickCount64() / 1000); };
    p.closeEvent = [](void* event) { CloseHandle(static_cast<HANDLE>(event)); };
    p.unmapView = [](const unsigned char* view) { UnmapViewOfFile(view); };
    p.closeMapping = [](void* mapping) { CloseHandle(static_cast<HANDLE>(mapping)); };
    return p;
}
