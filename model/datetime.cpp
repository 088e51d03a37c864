/*
 * Converts calendar parts to floating day numbers and back, reads the clock as such a number and
 * prints one by a pattern. The encoders throw on impossible parts; decoding splits the number
 * again. Now and Today both go through LocalDayNumber, which joins the results of the two
 * encoders, and FormatDayNumber works on decoded parts.
 */
#include "model/datetime.h"

#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace z8 {
namespace {

// Days from 1970-01-01 to 1899-12-30.
constexpr std::int64_t kEpochOffset = -25569;
constexpr std::int64_t kMsPerDay = 86400000;

std::int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
  return std::chrono::sys_days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}}
      .time_since_epoch()
      .count();
}

}  // namespace

bool IsValidDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  // The range test must come first, since the casts to unsigned would garble negative parts; ok()
  // then rejects days the month lacks, such as 30 February.
  return std::chrono::year_month_day{std::chrono::year{year}, std::chrono::month{unsigned(month)},
                                     std::chrono::day{unsigned(day)}}
      .ok();
}

double EncodeDate(int year, int month, int day) {
  // Without this check 29 February 2023 would silently count as 1 March.
  if (!IsValidDate(year, month, day)) throw std::invalid_argument("invalid date");
  // Subtracting the negative offset adds 25569, so 1970-01-01 (0 days) becomes 25569.
  return double(DaysFromCivil(year, unsigned(month), unsigned(day)) - kEpochOffset);
}

double EncodeTime(int hour, int minute, int second, int msec) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999)
    throw std::invalid_argument("invalid time");
  return double(((hour * 60 + minute) * 60 + second) * 1000 + msec) / double(kMsPerDay);
}

DateParts DecodeDateTime(double dateTime) {
  // Negative day numbers (before 1899-12-30) keep their time as a positive
  // fraction counted from the day's start, as the original calendar does.
  double whole = std::trunc(dateTime);
  // For example, -1.25 splits into day -1 and fraction 0.25, which is 1899-12-29 at 06:00.
  double frac = std::fabs(dateTime - whole);
  // Rounding can reach a full 86400000 ms, which would decode as hour 24; 1.999999999 therefore
  // becomes day 2 at midnight.
  std::int64_t ms = std::llround(frac * double(kMsPerDay));
  std::int64_t days = std::int64_t(whole);
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    days += dateTime < 0 ? -1 : 1;
  }
  std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days + kEpochOffset}}};
  DateParts p;
  p.year = int(ymd.year());
  p.month = int(unsigned(ymd.month()));
  p.day = int(unsigned(ymd.day()));
  p.hour = int(ms / 3600000);
  p.minute = int(ms / 60000 % 60);
  p.second = int(ms / 1000 % 60);
  p.msec = int(ms % 1000);
  return p;
}

double LocalDayNumber(std::chrono::system_clock::time_point when) {
  // Seconds and milliseconds come from the same reading: taken from two, a
  // reading at a second's turn would come out up to a second early.
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(when).time_since_epoch().count();
  // Keeps the remainder in 0..999 before 1970 too: ms = -1 gives 999, and the next line then
  // divides -1000 exactly to second -1.
  const std::int64_t msOfSecond = ((ms % 1000) + 1000) % 1000;
  const std::time_t seconds = std::time_t((ms - msOfSecond) / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  // tm_year counts from 1900 and tm_mon from 0. A leap second (60) is held at 59 because
  // EncodeTime would throw on it.
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, local.tm_sec < 60 ? local.tm_sec : 59, int(msOfSecond));
}

double Now() { return LocalDayNumber(std::chrono::system_clock::now()); }

double Today() { return std::trunc(Now()); }

std::string FormatDayNumber(const std::string& pattern, double dateTime) {
  const DateParts p = DecodeDateTime(dateTime);
  auto digits = [](int v, int width) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*d", width, v);
    return std::string(buffer);
  };
  auto at = [&](std::size_t i, const char* token) {
    for (std::size_t k = 0; token[k]; ++k)
      if (i + k >= pattern.size() || std::tolower(static_cast<unsigned char>(pattern[i + k])) != token[k])
        return false;
    return true;
  };
  std::string out;
  bool afterHour = false;
  for (std::size_t i = 0; i < pattern.size();) {
    // Must be tested before "yy", or 2024 would print as "2424".
    if (at(i, "yyyy")) {
      out += digits(p.year, 4);
      i += 4;
    } else if (at(i, "yy")) {
      out += digits(p.year % 100, 2);
      i += 2;
    } else if (at(i, "dd")) {
      out += digits(p.day, 2);
      i += 2;
    } else if (at(i, "hh")) {
      out += digits(p.hour, 2);
      // Stays set across other tokens until one "mm" uses it up, so "hh:mm dd.mm" prints minutes
      // first and the month last.
      afterHour = true;
      i += 2;
    } else if (at(i, "nn")) {
      out += digits(p.minute, 2);
      i += 2;
    } else if (at(i, "mm")) {
      out += digits(afterHour ? p.minute : p.month, 2);
      afterHour = false;
      i += 2;
    } else if (at(i, "ss")) {
      out += digits(p.second, 2);
      i += 2;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

}  // namespace z8
