// Time values: the 64-bit millisecond clock, file time conversions, the date display
// in the user's long-date order and the user's idle time.
#include "core/clock.h"

#include <cwchar>

namespace {

// Set once a reading is stored, so an all-zero state means no reading yet, not a reading of 0.
constexpr uint64_t kSeen = uint64_t(1) << 63;
constexpr uint64_t kTicksPerSecond = 10000000;        // file times count 100 ns
constexpr uint64_t kSeconds1601To1900 = 9435484800;   // 109,207 days
constexpr int64_t kSeconds1601To1970 = 11644473600;   // 134,774 days

// tick64 and tick64_from share this state, so readings given to tick64_from move the live clock
// too.
TickExtender g_clock;

}  // namespace

int64_t TickExtender::extend(uint32_t tick) {
    uint64_t s = state_.load();
    for (;;) {
        if (!(s & kSeen)) {
            // The first reading is taken as is, with no wraps; a failed exchange reloads s, and
            // the loop decides again from the state another thread stored.
            if (state_.compare_exchange_weak(s, kSeen | tick)) return tick;
            continue;
        }
        uint32_t last = uint32_t(s);
        int64_t wraps = int64_t((s >> 32) & 0x7FFFFFFF);
        // Modular distance decides: last 0x10 and tick 0xFFFFFFF0 give 0xFFFFFFE0, at least 2^31,
        // so the reading is behind; being numerically larger, it predates the latest wrap, so with
        // one wrap counted it yields 0xFFFFFFF0.
        if (uint32_t(tick - last) >= 0x80000000u) {
            // Behind the latest reading: a racing thread's late reading, from before
            // the latest wrap when it is numerically larger.
            if (tick > last && wraps > 0) --wraps;
            // A late reading is answered without being stored, so the stored reading never moves
            // back.
            return (wraps << 32) + tick;
        }
        // Ahead of the latest: last 0xFFFFFFF0 and tick 0x10 are 0x20 apart, and the smaller tick
        // means a wrap, so the result becomes 2^32 + 0x10.
        if (tick < last) ++wraps;
        uint64_t next = kSeen | (uint64_t(wraps & 0x7FFFFFFF) << 32) | tick;
        // A failed exchange refreshes s and reruns the whole decision, so a wrap seen by two
        // racing threads is stored once.
        if (state_.compare_exchange_weak(s, next)) return (wraps << 32) + tick;
    }
}

int64_t tick64_from(uint32_t tick) { return g_clock.extend(tick); }

int64_t tick64() { return g_clock.extend(GetTickCount()); }

FILETIME now_file_time() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return ft;
}

uint64_t file_time_value(const FILETIME& ft) { return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

FILETIME file_time_from_value(uint64_t value) {
    FILETIME ft;
    ft.dwLowDateTime = DWORD(value);
    ft.dwHighDateTime = DWORD(value >> 32);
    return ft;
}

bool file_time_to_seconds_1900(const FILETIME& ft, uint32_t* seconds) {
    uint64_t since_1601 = file_time_value(ft) / kTicksPerSecond;
    if (since_1601 < kSeconds1601To1900) return false;
    uint64_t since_1900 = since_1601 - kSeconds1601To1900;
    if (seconds) *seconds = since_1900 > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(since_1900);
    return true;
}

FILETIME seconds_1900_to_file_time(uint64_t seconds) {
    return file_time_from_value((seconds + kSeconds1601To1900) * kTicksPerSecond);
}

FILETIME unix_seconds_to_file_time(int64_t seconds) {
    int64_t since_1601 = seconds + kSeconds1601To1970;
    if (since_1601 < 0) since_1601 = 0;  // before 1601: the earliest file time
    return file_time_from_value(uint64_t(since_1601) * kTicksPerSecond);
}

void date_order_from_picture(const wchar_t* picture, char order[4]) {
    wchar_t p[101] = {};
    for (int i = 0; picture && i < 100 && picture[i]; ++i) p[i] = picture[i];
    // Quoted text and the weekday pictures (runs of three or more "d") say nothing
    // about the order.
    bool quoted = false;
    for (int i = 0; p[i]; ++i) {
        if (p[i] == L'\'') {
            quoted = !quoted;
            p[i] = L' ';
        } else if (quoted) {
            p[i] = L' ';
        }
    }
    // Runs of "d": "d" and "dd" are the day and stay, while longer runs are blanked; so in "dddd,
    // MMMM d, yyyy" the first kept M, d and y sit at 6, 11 and 14, giving "mdy".
    for (int i = 0; p[i];) {
        int run = 0;
        while (p[i + run] == L'd') ++run;
        if (run >= 3) {
            for (int k = 0; k < run; ++k) p[i + k] = L' ';
        }
        i += run ? run : 1;
    }
    int at[3] = {-1, -1, -1};  // y, M, d
    const wchar_t letters[3] = {L'y', L'M', L'd'};
    // Only uppercase M counts as the month, so lowercase m (minutes) is ignored; each letter keeps
    // its first position.
    for (int i = 0; p[i]; ++i) {
        for (int k = 0; k < 3; ++k) {
            if (p[i] == letters[k] && at[k] < 0) at[k] = i;
        }
    }
    // An empty picture (null input or a failed locale read), or one lacking any of the three
    // letters, falls back to "ymd".
    if (at[0] < 0 || at[1] < 0 || at[2] < 0) {
        order[0] = 'y', order[1] = 'm', order[2] = 'd', order[3] = 0;
        return;
    }
    const char names[3] = {'y', 'm', 'd'};
    int index[3] = {0, 1, 2};
    for (int a = 0; a < 3; ++a) {
        for (int b = a + 1; b < 3; ++b) {
            if (at[index[b]] < at[index[a]]) {
                int t = index[a];
                index[a] = index[b];
                index[b] = t;
            }
        }
    }
    for (int k = 0; k < 3; ++k) order[k] = names[index[k]];
    order[3] = 0;
}

int format_date_time_in_order(const SYSTEMTIME& time, bool with_seconds, const char* order, wchar_t* out) {
    if (!out || !order) return -1;
    wchar_t part[3][8];
    for (int k = 0; k < 3; ++k) {
        if (order[k] == 'y') {
            // The year is unpadded, while month and day get two digits, so month 3 prints "03".
            std::swprintf(part[k], 8, L"%u", unsigned(time.wYear));
        } else {
            std::swprintf(part[k], 8, L"%02u", unsigned(order[k] == 'm' ? time.wMonth : time.wDay));
        }
    }
    int n = with_seconds ? std::swprintf(out, 32, L"%ls/%ls/%ls %02u:%02u:%02u", part[0], part[1], part[2],
                                         unsigned(time.wHour), unsigned(time.wMinute), unsigned(time.wSecond))
                         : std::swprintf(out, 32, L"%ls/%ls/%ls %02u:%02u", part[0], part[1], part[2],
                                         unsigned(time.wHour), unsigned(time.wMinute));
    return n < 0 ? -1 : n;
}

int format_date_time(const SYSTEMTIME& time, bool with_seconds, bool from_utc, wchar_t* out) {
    if (!out) return -1;
    SYSTEMTIME shown = time;
    if (from_utc && !SystemTimeToTzSpecificLocalTime(nullptr, &time, &shown)) return -1;
    wchar_t picture[100] = {};
    if (!GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SLONGDATE, picture, 100)) picture[0] = 0;
    char order[4];
    date_order_from_picture(picture, order);
    return format_date_time_in_order(shown, with_seconds, order, out);
}

int format_file_date_time(const FILETIME& time, bool with_seconds, wchar_t* out) {
    SYSTEMTIME utc;
    // The file time is read as UTC and shifted to local time by format_date_time.
    if (!out || !FileTimeToSystemTime(&time, &utc)) return -1;
    return format_date_time(utc, with_seconds, true, out);
}

int64_t idle_milliseconds() {
    LASTINPUTINFO info{};
    info.cbSize = sizeof info;
    if (!GetLastInputInfo(&info)) return -1;
    // The unsigned 32-bit difference stays right across a wrap: last input at 0xFFFFFF00 and a
    // tick of 0x100 give 0x200, which is 512 ms.
    return int64_t(DWORD(GetTickCount() - info.dwTime));
}
