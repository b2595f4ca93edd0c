// What the window says about the service: the settings screen's result line and its colour for
// each outcome of a key check, and the main screen's line for each connection state. The service
// client publishes values (service/service_status.h); the words and colours are the window's.
#pragma once

#include <cstdint>
#include <string>

#include "service/service_status.h"

// The result line's colours (packed 0x00BBGGRR, red in the low byte).
constexpr std::uint32_t kMessageColorWhite = 0x00FFFFFF;
constexpr std::uint32_t kMessageColorSuccess = 0x0080FF00;  // red 0, green 255, blue 128
constexpr std::uint32_t kMessageColorFailure = 0x003C3CFF;  // red 255, green 60, blue 60

constexpr char kMessageVerified[] = "Verified!";
constexpr char kMessageConnectionFailed[] = "Error: Server Connection Failed";
constexpr char kMessageKeyRejected[] = "Error: API Key is Invalid";
constexpr char kMessageVerificationFailed[] = "API Verification Failed. Please try again";
constexpr char kMessageKeyNotSaved[] = "Error: API Key could not be saved";

// The result line for an outcome (UTF-8); empty for KeyCheckMessage::None.
const char* SettingsMessageText(KeyCheckMessage message);

// Its colour: success for Verified, failure for the errors, white for None.
std::uint32_t SettingsMessageColor(KeyCheckMessage message);

// The main screen's line for a connection state: "Initializing...", "Connecting to <host>...",
// "Authenticating Session...", "Online", "Offline".
std::wstring ServiceLineText(ServiceState state);
