#include "tracker/trace_buffer.h"

std::mutex traceMutex;
std::vector<TracePoint> traceBuffer;

std::vector<TracePoint> SnapshotTraceBuffer() {
    std::lock_guard<std::mutex> lock(traceMutex);
    return traceBuffer;
}
