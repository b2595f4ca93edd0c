// The trace upload: the job made on the worker thread from the tracker's snapshot, and the JSON
// document the delivery thread builds, keeps in the outbox and posts.
#include "service/trace_upload.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "types/saturating_cast.h"

namespace {

double RoundToThousandths(double value) {
    // std::round rounds halves away from zero; -0.0004 comes out as -0.0, which is kept.
    return std::round(value * 1000.0) / 1000.0;
}

}  // namespace

std::int32_t LapTimeMilliseconds(float lapTime) {
    const float milliseconds = lapTime * 1000.0f;  // single precision, as the simulator's value
    // Converting a value that is not finite or out of range is undefined; keep it well defined.
    // An infinite time is no time at all.
    if (!std::isfinite(milliseconds)) return 0;
    return SaturatingInt32(milliseconds);
}

std::string BuildTraceBody(const TraceUploadJob& job) {
    nlohmann::json document = nlohmann::json::object();
    // The default object type keeps its keys in byte order, so the text lists them sorted.
    document["subsession_id"] = job.subsessionId;
    document["lap_number"] = job.lapNumber;
    document["lap_time_ms"] = LapTimeMilliseconds(job.lapTime);

    nlohmann::json points = nlohmann::json::array();
    points.get_ref<nlohmann::json::array_t&>().reserve(job.points.size());
    for (const TracePoint& point : job.points) {
        points.push_back({RoundToThousandths(point.x), RoundToThousandths(point.y),
                          RoundToThousandths(point.speed)});
    }
    document["points"] = std::move(points);
    return document.dump();
}

std::unique_ptr<TraceUploadJob> MakeTraceUploadJob(std::vector<TracePoint> snapshot,
                                                   std::int64_t subsessionId,
                                                   std::int32_t lapNumber, float lapTime) {
    if (snapshot.empty()) return nullptr;
    auto job = std::make_unique<TraceUploadJob>();
    job->subsessionId = subsessionId;
    job->lapNumber = lapNumber;
    job->lapTime = lapTime;
    job->points = std::move(snapshot);  // the snapshot is already a private copy
    return job;
}
