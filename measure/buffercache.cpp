#include "measure/buffercache.h"

#include <algorithm>

namespace z8meas {
namespace {

template <typename T>
class Cache {
 public:
  void Take(std::vector<T>& v, std::size_t n) {
    if (v.capacity() < n && n * sizeof(T) >= kMinCachedBytes) {
      // The smallest cached buffer that holds n values, so that a large one
      // stays for a larger request.
      auto best = buffers_.end();
      for (auto it = buffers_.begin(); it != buffers_.end(); ++it)
        if (it->capacity() >= n && (best == buffers_.end() || it->capacity() < best->capacity())) best = it;
      if (best != buffers_.end()) {
        std::vector<T> own;
        own.swap(v);
        v.swap(*best);
        bytes_ -= v.capacity() * sizeof(T);
        buffers_.erase(best);
        Release(own);
      }
    }
    v.assign(n, T{});
  }

  void Release(std::vector<T>& v) {
    const std::size_t size = v.capacity() * sizeof(T);
    if (size >= kMinCachedBytes) {
      // Room is made by dropping the smallest buffers first: a recording of the
      // same length comes next far more often than a shorter one.
      while (!buffers_.empty() && bytes_ + size > kMaxCachedBytes) {
        auto smallest = std::min_element(buffers_.begin(), buffers_.end(),
                                         [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
        if (smallest->capacity() * sizeof(T) > size) break;
        bytes_ -= smallest->capacity() * sizeof(T);
        buffers_.erase(smallest);
      }
      if (bytes_ + size <= kMaxCachedBytes) {
        v.clear();
        buffers_.push_back(std::move(v));
        bytes_ += size;
      }
    }
    std::vector<T>().swap(v);
  }

 private:
  std::vector<std::vector<T>> buffers_;
  std::size_t bytes_ = 0;
};

// One cache per thread: the measurement workers never share a buffer.
thread_local Cache<std::int32_t> intCache;
thread_local Cache<float> floatCache;

}  // namespace

void TakeZeroed(std::vector<std::int32_t>& v, std::size_t n) { intCache.Take(v, n); }
void TakeZeroed(std::vector<float>& v, std::size_t n) { floatCache.Take(v, n); }
void Release(std::vector<std::int32_t>& v) { intCache.Release(v); }
void Release(std::vector<float>& v) { floatCache.Release(v); }

}  // namespace z8meas
