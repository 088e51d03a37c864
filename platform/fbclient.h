#pragma once
// What the engine connection, its statements and the engine's settings share
// of the client library: its master interface, the status of a call turned
// into an FbError, and the archive's day numbers in the engine's dates.
// Private to the platform layer's Firebird sources.

#include <firebird/Interface.h>

#include <chrono>
#include <cmath>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/fbdatabase.h"

namespace z8::fbclient {

using namespace Firebird;

inline constexpr unsigned kDialect = SQL_DIALECT_V6;
inline constexpr unsigned kCharsetUtf8 = 4;           // CS_UTF8
inline constexpr std::int64_t kTicksPerDay = 864000000;  // ISC_TIME counts 1/10000 s
inline constexpr unsigned kBlobChunk = 32768;
inline constexpr std::size_t kMaxVarchar = 32765;

inline IMaster* Master() {
  static IMaster* master = fb_get_master_interface();
  return master;
}

inline IUtil* Util() { return Master()->getUtilInterface(); }

// One status vector per call site, checked after the call.
class Status {
 public:
  Status() : raw_(Master()->getStatus()), wrapper_(raw_) {}
  ~Status() { raw_->dispose(); }
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;

  CheckStatusWrapper* get() { return &wrapper_; }
  bool Failed() const { return (wrapper_.getState() & IStatus::STATE_ERRORS) != 0; }
  void Reset() { wrapper_.init(); }

  FbError Error(std::string operation, std::string object) {
    char text[2048] = {};
    Util()->formatStatus(text, sizeof(text) - 1, &wrapper_);
    // The status vector is pairs of kind and value up to isc_arg_end; a
    // message's parameters (texts, numbers) follow their code as pairs too.
    std::vector<long> codes;
    std::vector<std::string> arguments;
    std::vector<long> systemErrors;
    for (const intptr_t* v = wrapper_.getErrors(); v && v[0] != isc_arg_end; v += 2) {
      if (v[0] == isc_arg_gds) {
        codes.push_back(static_cast<long>(v[1]));
      } else if (v[0] == isc_arg_unix) {
        systemErrors.push_back(static_cast<long>(v[1]));
      } else if (v[0] == isc_arg_string) {
        arguments.emplace_back(reinterpret_cast<const char*>(v[1]));
      } else if (v[0] == isc_arg_cstring) {  // length, then the text
        arguments.emplace_back(reinterpret_cast<const char*>(v[2]), static_cast<std::size_t>(v[1]));
        ++v;
      }
    }
    return FbError(std::move(operation), std::move(object), text, std::move(codes), std::move(arguments),
                   std::move(systemErrors));
  }
  void Check(std::string_view operation, std::string_view object) {
    if (Failed()) throw Error(std::string(operation), std::string(object));
  }
  // The object's name is built only on failure (a statement's excerpt, say).
  template <typename Name, typename = std::enable_if_t<std::is_invocable_r_v<std::string, Name>>>
  void Check(std::string_view operation, Name&& name) {
    if (Failed()) throw Error(std::string(operation), name());
  }

 private:
  IStatus* raw_;
  CheckStatusWrapper wrapper_;
};

inline std::string Upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

// The first line of a statement, short enough for an error text.
inline std::string Excerpt(std::string_view sql) {
  std::size_t start = sql.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  sql.remove_prefix(start);
  std::string line(sql.substr(0, sql.find_first_of("\r\n")));
  if (line.size() > 80) line = line.substr(0, 77) + "...";
  return line;
}

inline ISC_DATE DayZero() {
  static const ISC_DATE zero = Util()->encodeDate(1899, 12, 30);
  return zero;
}

inline void SplitDateTime(double value, ISC_DATE* date, ISC_TIME* time) {
  double whole = std::trunc(value);
  std::int64_t ticks = std::llround(std::fabs(value - whole) * static_cast<double>(kTicksPerDay));
  if (ticks >= kTicksPerDay) {
    ticks -= kTicksPerDay;
    whole += 1;
  }
  *date = static_cast<ISC_DATE>(static_cast<std::int64_t>(DayZero()) + static_cast<std::int64_t>(whole));
  *time = static_cast<ISC_TIME>(ticks);
}

inline double JoinDateTime(ISC_DATE date, ISC_TIME time) {
  double day = static_cast<double>(static_cast<std::int64_t>(date) - static_cast<std::int64_t>(DayZero()));
  double fraction = static_cast<double>(time) / static_cast<double>(kTicksPerDay);
  return day < 0 ? day - fraction : day + fraction;
}

template <typename T>
T Load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void Store(unsigned char* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

inline std::int64_t Pow10(int n) {
  std::int64_t r = 1;
  while (n-- > 0) r *= 10;
  return r;
}

// A conflict the engine reports after waiting out the lock time-out: the
// other transaction still holds the row (one that committed meanwhile is
// reported as soon as it commits, with the same codes).
inline void NoteLockWait(FbError& e, std::chrono::steady_clock::time_point start) {
  if (!e.HasCode(isc_update_conflict)) return;
  const auto waited = std::chrono::steady_clock::now() - start;
  if (waited >= z8::servertiming::kLockWaitedOut) e.MarkLockWaitedOut();
}

}  // namespace z8::fbclient
