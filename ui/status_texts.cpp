// The window's words for the service's values (see status_texts.h).
#include "ui/status_texts.h"

#include "types/text_encoding.h"

#ifndef KERBSTONE_SERVICE_HOST
#error "KERBSTONE_SERVICE_HOST must name the service host"
#endif

// Each key-check outcome maps to its fixed UTF-8 result line. None breaks out of the switch and
// falls through to the empty string, so the settings screen has no result text until a check
// reports.
const char* SettingsMessageText(KeyCheckMessage message) {
    switch (message) {
        case KeyCheckMessage::Verified: return kMessageVerified;
        case KeyCheckMessage::ConnectionFailed: return kMessageConnectionFailed;
        case KeyCheckMessage::KeyRejected: return kMessageKeyRejected;
        case KeyCheckMessage::VerificationFailed: return kMessageVerificationFailed;
        case KeyCheckMessage::KeyNotSaved: return kMessageKeyNotSaved;
        case KeyCheckMessage::None: break;
    }
    return "";
}

// Verified alone gets the success colour and None gets white. Every other value goes through
// default to the failure colour.
std::uint32_t SettingsMessageColor(KeyCheckMessage message) {
    switch (message) {
        case KeyCheckMessage::Verified: return kMessageColorSuccess;
        case KeyCheckMessage::None: return kMessageColorWhite;
        default: return kMessageColorFailure;
    }
}

// Only the connecting line is built at run time, by widening the ASCII host name fixed at build
// time. kServiceNotStarted, and any state outside the listed cases, falls through to
// "Initializing...".
std::wstring ServiceLineText(ServiceState state) {
    switch (state) {
        case kServiceConnecting: return L"Connecting to " + WidenAscii(KERBSTONE_SERVICE_HOST) + L"...";
        case kServiceAuthenticating: return L"Authenticating Session...";
        case kServiceOnline: return L"Online";
        case kServiceOffline: return L"Offline";
        case kServiceNotStarted: break;
    }
    return L"Initializing...";
}
