// Fake of the configuration store's platform side, for native tests: the application-data folder
// is whatever the test names, and is undeterminable until it names one.
#include <sys/stat.h>

#include <mutex>

#include "tests/fakes/fake_config_store.h"
#include "service/config_store_platform.h"

namespace {
std::mutex folderMutex;
bool haveFolder = false;
std::string appDataFolder;
}  // namespace

const char kConfigPathSeparator = '/';

void SetNativeAppDataFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(folderMutex);
    haveFolder = true;
    appDataFolder = folder;
}

void ClearNativeAppDataFolder() {
    std::lock_guard<std::mutex> lock(folderMutex);
    haveFolder = false;
    appDataFolder.clear();
}

bool GetAppDataFolder(std::string& folder) {
    std::lock_guard<std::mutex> lock(folderMutex);
    if (!haveFolder) return false;
    folder = appDataFolder;
    return true;
}

void CreateConfigFolder(const std::string& path) {
    ::mkdir(path.c_str(), 0777);
}
