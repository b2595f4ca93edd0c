// The API key file: "%APPDATA%\Kerbstone\iracing_config", one line "API_Key=" followed by the key.
// ConfigFilePath and LoadApiKey run on the key verification thread, SaveApiKey on the UI thread;
// each call opens and closes the file, nothing is cached.
#pragma once

#include <stdexcept>
#include <string>

// Thrown by LoadApiKey: "Config file not found." or "API_Key not found.".
class APIAuthError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The configuration file's path (UTF-8, whatever the user's name). Creates the application folder as a side effect;
// when the application-data folder is unknown it is the bare name "iracing_config".
std::string ConfigFilePath();

// The key of the first line that starts with "API_Key=", or APIAuthError.
std::string LoadApiKey(const std::string& path);

// Rewrites the configuration file with "API_Key=" + key and no line end. Returns false when the
// file could not be opened, written or closed: the key is then not (all) on disk.
bool SaveApiKey(const std::string& key);
