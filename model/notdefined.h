#pragma once
// The marker of a value that could not be measured or was never stored.
// Floating values at or above it count as undefined as well.

namespace z8 {
inline constexpr int NotDefined = 999999999;
inline constexpr double NotDefinedF = 999999999.0;

inline constexpr bool IsNotDefined(int v) { return v == NotDefined; }
inline constexpr bool IsNotDefined(double v) { return v >= NotDefinedF; }
}  // namespace z8

using z8::NotDefined;
