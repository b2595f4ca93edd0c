// The trace buffer and its lock: defined here once, shared by the worker and the trace upload.
#include "tracker/trace_buffer.h"

std::mutex traceMutex;
std::vector<TracePoint> traceBuffer;

std::vector<TracePoint> SnapshotTraceBuffer() {
    std::lock_guard<std::mutex> lock(traceMutex);
    return traceBuffer;
}
