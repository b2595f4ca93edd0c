// Test view of the fake configuration store platform: the folder that stands for the roaming
// application-data folder. Unset (the default), the folder counts as undeterminable.
#pragma once

#include <string>

void SetNativeAppDataFolder(const std::string& folder);
void ClearNativeAppDataFolder();
