// Start-up's calls into the other subsystems: the status window, the key verification and the
// worker. Each is compiled in only once its subsystem's library exists in the build.
// TODO(app): call them directly once all three are in the tree.
#pragma once

// CreateStatusWindow: sets statusWindow, or leaves it null on failure.
void CreateStatusWindowIfLinked();
bool StatusWindowLinked();
// StartKeyVerification: may throw std::system_error when its thread cannot start.
void StartKeyVerificationIfLinked();
// Starts TelemetryWorker on a detached thread; may throw std::system_error.
void StartWorkerIfLinked();
