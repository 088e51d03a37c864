#pragma once
// Dates as the archive and the exchange file carry them: a floating count of
// days since 30 December 1899 (day 0, the empty date); the fraction is the time
// of day. Calendar arithmetic is proleptic Gregorian, valid for any year 1..9999.

#include <chrono>
#include <cstdint>
#include <string>

namespace z8 {

struct DateParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, msec = 0;
};

// Whole-day number of a calendar date; throws std::invalid_argument for an impossible date.
double EncodeDate(int year, int month, int day);
// Fraction of a day for a time of day; throws std::invalid_argument when out of range.
double EncodeTime(int hour, int minute, int second, int msec = 0);
// Calendar parts of a day number, the time rounded to the nearest millisecond.
DateParts DecodeDateTime(double dateTime);
bool IsValidDate(int year, int month, int day);
// The local date and time of one reading of the system clock, to the millisecond.
double LocalDayNumber(std::chrono::system_clock::time_point when);
// The current local date and time: one reading of the system clock.
double Now();
// Today's date without time.
double Today();

// A day number by a date or time pattern of the resource table: dd, mm, yyyy,
// yy, hh, nn and ss (any case), where an "mm" that follows an hour means
// minutes (as "hh:mm:ss"); every other character stands as it is.
std::string FormatDayNumber(const std::string& pattern, double dateTime);

}  // namespace z8
