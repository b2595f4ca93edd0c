// The program's own version: sent as app_version with each lap record and compared with the
// version the service offers.
#pragma once

#include "kerbstone_version.h"

constexpr char kAppVersion[] = KERBSTONE_VERSION_TEXT;
