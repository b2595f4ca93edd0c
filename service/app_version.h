// The program's own version: sent as app_version with each lap record and compared with the
// version the service offers.
#pragma once

constexpr char kAppVersion[] = "0.3.9";
