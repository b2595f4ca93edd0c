// See linked_parts.h.
#include "app/linked_parts.h"

#include <thread>

#if defined(KERBSTONE_WITH_UI) && __has_include("ui/status_window.h")
#include "ui/status_window.h"
// Set only when the build asks for the subsystem and its header is found; the functions below test
// these macros, so otherwise each call does nothing and StatusWindowLinked returns false.
#define KERBSTONE_LINK_UI 1
#endif
#if defined(KERBSTONE_WITH_SERVICE) && __has_include("service/key_verification.h")
#include "service/key_verification.h"
#define KERBSTONE_LINK_SERVICE 1
#endif
#if defined(KERBSTONE_WITH_TRACKER) && __has_include("tracker/worker.h")
#include "tracker/worker.h"
#define KERBSTONE_LINK_TRACKER 1
#endif

void CreateStatusWindowIfLinked() {
#ifdef KERBSTONE_LINK_UI
    CreateStatusWindow();
#endif
}

bool StatusWindowLinked() {
#ifdef KERBSTONE_LINK_UI
    return true;
#else
    return false;
#endif
}

void StartKeyVerificationIfLinked() {
#ifdef KERBSTONE_LINK_SERVICE
    StartKeyVerification();
#endif
}

void StartWorkerIfLinked() {
#ifdef KERBSTONE_LINK_TRACKER
    // Detached at once and never joined; a thread that cannot start throws std::system_error from
    // here.
    std::thread(TelemetryWorker).detach();
#endif
}
