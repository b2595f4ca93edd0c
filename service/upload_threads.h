// The upload threads: each lap record and each trace is posted from a detached thread of its own.
// A hung service must not pile them up, so at most kMaxUploadsInFlight run at once; a further
// upload is dropped with a log line (the program keeps no outbox), as is one whose thread cannot
// be started. Either way the caller, the worker, goes on tracking.
#pragma once

#include <functional>

// Three laps' worth of uploads (a record and a trace each). A healthy service answers each in well
// under a second, so the bound is reached only when the service stops answering; each stuck
// request then ends at its time-outs (http_request.h) and gives its slot back. A lap is never
// shorter than about 20 s, so at most three laps' uploads can be waiting out a 30 s time-out.
constexpr int kMaxUploadsInFlight = 6;

// Starts body on a new detached thread; throws (std::system_error) when no thread can be started.
using UploadThreadStart = void (*)(std::function<void()> body);

// Replaces how threads are started (tests make it fail); nullptr restores std::thread.
void SetUploadThreadStart(UploadThreadStart start);

// Runs body on a detached upload thread if one of the kMaxUploadsInFlight slots is free. Returns
// false, after logging "<what> dropped: ...", when no slot is free or no thread could be started.
// The slot is given back when body returns or throws.
bool LaunchUpload(const char* what, std::function<void()> body);

// Uploads started and not yet finished.
int UploadsInFlight();
