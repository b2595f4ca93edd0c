// Fake of the version resource for native tests: native programs have no executable resources, so
// the version is unknown, as for a Windows program built without its version resource.
#include "service/key_verification.h"

std::wstring GetProductVersion() {
    return L"Unknown";
}
