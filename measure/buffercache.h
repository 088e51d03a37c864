#pragma once
// Full-length buffers of finished measurements, kept for the next measurement
// on the same thread (internal; not installed).
//
// A measurement object lives for one run and needs a handful of buffers of the
// recording's length (1.2 MB each for a five-minute single lead). Fresh memory
// of that size comes from the system page by page, and touching it costs a page
// fault per 4 KB: about half of a single-lead run, and the part that swings
// with the machine's load. The buffers a finished object gives back here are
// handed to the next object of the same thread instead, already mapped. Every
// buffer is handed out zero-filled at the requested size, exactly as a new
// vector would be, so no result can depend on the cache.
//
// Bounded: buffers below kMinCachedBytes are left to the allocator (it keeps
// those itself), and at most kMaxCachedBytes stay cached per thread; they are
// freed when the thread ends.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace z8meas {

inline constexpr std::size_t kMinCachedBytes = 128 * 1024;
inline constexpr std::size_t kMaxCachedBytes = 24 * 1024 * 1024;

// Sizes v to n zeros, reusing a cached buffer when v's own capacity is too small.
void TakeZeroed(std::vector<std::int32_t>& v, std::size_t n);
void TakeZeroed(std::vector<float>& v, std::size_t n);

// Gives v's buffer to the cache (or frees it); v is left empty.
void Release(std::vector<std::int32_t>& v);
void Release(std::vector<float>& v);

}  // namespace z8meas
