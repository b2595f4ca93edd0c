// Delivery of the laps: the worker hands each recorded lap's record and trace over (a copy, a
// move of the snapshot and a wake-up: nothing else on its thread), and one delivery thread turns
// them into request bodies, writes them to the outbox (outbox.h) and sends the waiting ones, oldest
// lap first, each lap's record before its trace, with the API key added only at sending time.
//
// Each request runs on a short-lived thread of its own so that the delivery thread can hold it to
// an overall deadline (a service that trickles bytes never holds the queue) and keep writing new
// laps to disk while a send is under way. A request past its deadline is left to end at its own
// time-outs; at most kMaxAbandonedRequests are left at once, after that the sender waits.
//
// Nothing here is ever destroyed: the delivery thread and its request threads are detached, so
// they may still run while the process exits. At exit the program stops the thread
// (StopDelivery), which first writes what was handed over to the outbox; what was not sent goes
// at the next start.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "service/http_request.h"
#include "service/lap_upload.h"
#include "service/trace_upload.h"

// Longer than the sum of a request's own time limits (connect, send, receive), so a request
// that is merely slow is never cut.
constexpr std::int64_t kRequestDeadlineMs = 75000;
constexpr int kMaxAbandonedRequests = 2;

// Opens the outbox under the local data folder and starts the delivery thread, once; later calls
// do nothing. The hand-over functions call it too, so a lap is never lost for a missing start.
void StartDelivery();

// Asks the delivery thread to write what it was handed to the outbox and end, without starting
// another request; waits at most `deadline` for it. True when it ended (or never ran). Hand-overs
// after this are not written. For the program's exit.
bool StopDelivery(std::chrono::milliseconds deadline);

// How the delivery thread sends a request; tests replace it (nullptr restores PostToService).
using DeliveryPost = ServiceOutcome (*)(const ServiceRequest& request);
void SetDeliveryPost(DeliveryPost post);

// The folder the outbox lives in ("<local data folder>\outbox"); empty when there is none.
std::string OutboxFolder();
// The lap journal's path ("<local data folder>\laps.csv"); empty when there is none.
std::string LapJournalPath();

// Hands a lap's parts to the delivery thread. Cheap and never blocks on the disk or the network.
void HandOverLapRecord(const LapRecord& record);
void HandOverTrace(std::unique_ptr<TraceUploadJob> job);

// The worker's two hand-overs. A copy of the record; always true (a hand-over that fails for
// want of memory is logged).
bool StartLapUpload(const LapRecord& record);
// The job made from the worker's copy of the lap's trace (MakeTraceUploadJob). An empty trace
// hands over nothing and returns false.
bool StartTraceUpload(std::vector<TracePoint> points, std::int64_t subsessionId,
                      std::int32_t lapNumber, float lapTime);

// Parts handed over and not yet written or sent directly (for tests and benchmarks).
std::size_t DeliveryBacklog();
