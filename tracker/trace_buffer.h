// The current lap's trace: points appended by the worker on every pass, emptied at each new
// session and after each recorded lap, and copied by the trace upload. Guarded by traceMutex.
#pragma once

#include <mutex>
#include <vector>

#include "service/trace_upload.h"  // TracePoint

extern std::mutex traceMutex;
extern std::vector<TracePoint> traceBuffer;

// A copy of the whole buffer taken under traceMutex.
std::vector<TracePoint> SnapshotTraceBuffer();
