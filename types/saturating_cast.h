// Conversions of values read from the simulator's memory (or computed from them) that stay defined
// whatever the value: out of range they saturate, where a plain cast would be undefined behaviour.
// Header-only, in the lowest module, so that every module may use it.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// Truncates toward zero; beyond the int32 range gives its nearest end; NaN gives 0.
inline std::int32_t SaturatingInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// Beyond the int32 range gives its nearest end.
inline std::int32_t SaturatingInt32(std::int64_t value) {
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// Beyond the largest float gives the infinity of its sign; NaN stays NaN.
inline float SaturatingFloat(double value) {
    const double largest = std::numeric_limits<float>::max();
    if (value > largest) return std::numeric_limits<float>::infinity();
    if (value < -largest) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}
