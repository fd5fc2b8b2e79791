// Time values: the 64-bit millisecond clock, file times, seconds since 1900 (as the
// index files keep them) and their display.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

// Milliseconds since system start; keeps rising across the 49.7-day wrap of the
// 32-bit tick count. Safe from any thread.
int64_t tick64();
// The same from a given 32-bit tick reading (the clock's wrap logic, exposed for tests).
int64_t tick64_from(uint32_t tick);

// Extends 32-bit tick readings to 64 bits: a reading below the previous one counts a
// wrap of the 32-bit count. The state (wrap count and last reading) changes in one
// atomic step, so threads racing near the wrap count it once; a reading that lags
// the latest by less than 2^31 ms is a late reading of a racing thread, not a wrap.
// Readings must come at least every 24 days.
class TickExtender {
public:
    TickExtender() = default;
    TickExtender(const TickExtender&) = delete;
    TickExtender& operator=(const TickExtender&) = delete;
    virtual ~TickExtender() = default;

    int64_t extend(uint32_t tick);

private:
    // Bit 63: a reading was seen; bits 32-62: wraps; bits 0-31: the latest reading.
    std::atomic<uint64_t> state_{0};
};

FILETIME now_file_time();
uint64_t file_time_value(const FILETIME& ft);
FILETIME file_time_from_value(uint64_t value);

// Seconds since 1900-01-01 00:00 UTC. False for times before 1900; a value that does
// not fit in 32 bits becomes 0xFFFFFFFF.
bool file_time_to_seconds_1900(const FILETIME& ft, uint32_t* seconds);
FILETIME seconds_1900_to_file_time(uint64_t seconds);
FILETIME unix_seconds_to_file_time(int64_t seconds);

// Year/month/day in the order of the user's long-date picture, then " hh:mm"
// (and ":ss"). out needs 32 units. Returns the length, or -1.
int format_date_time(const SYSTEMTIME& time, bool with_seconds, bool from_utc, wchar_t* out);
int format_file_date_time(const FILETIME& time, bool with_seconds, wchar_t* out);
// The date order of a long-date picture: "ymd", "dmy", "mdy"... (exposed for tests).
void date_order_from_picture(const wchar_t* picture, char order[4]);
// The formatting of format_date_time with a given order (no time zone change).
int format_date_time_in_order(const SYSTEMTIME& time, bool with_seconds, const char* order, wchar_t* out);

// Milliseconds since the user's last input, or -1 when unknown.
int64_t idle_milliseconds();
