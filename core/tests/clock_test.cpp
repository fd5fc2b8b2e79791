// The 64-bit tick clock, file time conversions and the date display.
#include <gtest/gtest.h>

#include <string>

#include "core/clock.h"

TEST(Tick64, KeepsRisingAcrossTheWrap) {
    TickExtender clock;
    const uint32_t readings[] = {0xFFFFF000u, 0xFFFFFFF0u, 0x00000010u, 0x00001000u, 0xFFFFF000u, 0x00000005u};
    const int64_t expected[] = {0xFFFFF000ll, 0xFFFFFFF0ll, 0x100000010ll, 0x100001000ll, 0x1FFFFF000ll,
                                0x200000005ll};
    // The fifth reading is a full 49.7-day turn later, the sixth the second wrap.
    for (int i = 0; i < 6; ++i) {
        if (i == 4) {
            // Keep the readings within half a turn of each other, as a running program does.
            EXPECT_EQ(clock.extend(0x80000000u), 0x180000000ll);
        }
        EXPECT_EQ(clock.extend(readings[i]), expected[i]) << i;
    }
}

TEST(Tick64, LateReadingOfARacingThreadIsNoWrap) {
    TickExtender clock;
    EXPECT_EQ(clock.extend(1000), 1000);
    EXPECT_EQ(clock.extend(990), 990);    // read before the 1000 of another thread
    EXPECT_EQ(clock.extend(1010), 1010);  // no wrap was counted
    // Around the wrap: a late reading from before it keeps the old turn.
    EXPECT_EQ(clock.extend(0x80000000u), 0x80000000ll);
    EXPECT_EQ(clock.extend(0xFFFFFFF0u), 0xFFFFFFF0ll);
    EXPECT_EQ(clock.extend(0x10), 0x100000010ll);
    EXPECT_EQ(clock.extend(0xFFFFFFF8u), 0xFFFFFFF8ll);
    EXPECT_EQ(clock.extend(0x20), 0x100000020ll);
}

TEST(Tick64, FollowsTheSystemTick) {
    int64_t a = tick64();
    // Waits on the system tick itself: a sleep may end before the tick, which some
    // systems update only every 10 to 16 ms, has moved as far.
    ULONGLONG start = GetTickCount64();
    while (GetTickCount64() - start < 20) Sleep(5);
    int64_t b = tick64();
    EXPECT_GE(b, a + 10);
    EXPECT_LT(b - int64_t(GetTickCount64()), 1000);
    EXPECT_EQ(tick64_from(GetTickCount()) >> 32, b >> 32);
}

TEST(FileTimes, SecondsSince1900) {
    // 1900-01-01 00:00 UTC and later points from the system's own conversion.
    SYSTEMTIME st{};
    FILETIME ft;
    st.wYear = 1900, st.wMonth = 1, st.wDay = 1;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    uint32_t seconds = 1;
    ASSERT_TRUE(file_time_to_seconds_1900(ft, &seconds));
    EXPECT_EQ(seconds, 0u);
    EXPECT_EQ(file_time_value(seconds_1900_to_file_time(0)), file_time_value(ft));

    st.wYear = 2024, st.wMonth = 2, st.wDay = 29, st.wHour = 13, st.wMinute = 14, st.wSecond = 15;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    ASSERT_TRUE(file_time_to_seconds_1900(ft, &seconds));
    EXPECT_EQ(seconds, 3918201255u);
    EXPECT_EQ(file_time_value(seconds_1900_to_file_time(seconds)), file_time_value(ft));
    EXPECT_EQ(file_time_value(unix_seconds_to_file_time(1709212455)), file_time_value(ft));

    // Before 1900: false. After 2036-02-07 06:28:15: the largest value.
    EXPECT_FALSE(file_time_to_seconds_1900(file_time_from_value(file_time_value(seconds_1900_to_file_time(0)) - 10000000),
                                           &seconds));
    ASSERT_TRUE(file_time_to_seconds_1900(seconds_1900_to_file_time(0x100000005ull), &seconds));
    EXPECT_EQ(seconds, 0xFFFFFFFFu);
    ASSERT_TRUE(file_time_to_seconds_1900(seconds_1900_to_file_time(0xFFFFFFFEull), &seconds));
    EXPECT_EQ(seconds, 0xFFFFFFFEu);
    EXPECT_EQ(file_time_value(unix_seconds_to_file_time(0)), 116444736000000000ull);
}

TEST(FileTimes, Now) {
    FILETIME a = now_file_time();
    FILETIME sys;
    GetSystemTimeAsFileTime(&sys);
    EXPECT_LE(file_time_value(a), file_time_value(sys));
    EXPECT_LT(file_time_value(sys) - file_time_value(a), 10000000ull);
}

TEST(DateDisplay, OrderFromLongDatePicture) {
    struct Case {
        const wchar_t* picture;
        const char* order;
    } cases[] = {
        {L"dddd, MMMM d, yyyy", "mdy"},
        {L"d MMMM yyyy", "dmy"},
        {L"dddd, d. MMMM yyyy", "dmy"},
        {L"yyyy'\u5E74'M'\u6708'd'\u65E5'", "ymd"},
        {L"yyyy\u5E74M\u6708d\u65E5", "ymd"},
        {L"'de' d 'de' MMMM", "ymd"},  // no year: the default order
        {L"'day' MMMM dd yyyy", "mdy"},  // quoted letters do not count
        {L"ddd MMM yy", "ymd"},        // the weekday is not the day
        {L"dddd d MMMM yyyy", "dmy"},
        {L"MMMM d, yyyy 'dddd'", "mdy"},
        {L"", "ymd"},
    };
    for (const Case& c : cases) {
        char order[4];
        date_order_from_picture(c.picture, order);
        EXPECT_STREQ(order, c.order) << c.picture;
    }
    char order[4];
    date_order_from_picture(nullptr, order);
    EXPECT_STREQ(order, "ymd");
}

TEST(DateDisplay, FormatInOrder) {
    SYSTEMTIME t{};
    t.wYear = 2024, t.wMonth = 3, t.wDay = 5, t.wHour = 7, t.wMinute = 8, t.wSecond = 9;
    wchar_t out[32];
    EXPECT_EQ(format_date_time_in_order(t, false, "ymd", out), 16);
    EXPECT_STREQ(out, L"2024/03/05 07:08");
    EXPECT_EQ(format_date_time_in_order(t, true, "dmy", out), 19);
    EXPECT_STREQ(out, L"05/03/2024 07:08:09");
    format_date_time_in_order(t, true, "mdy", out);
    EXPECT_STREQ(out, L"03/05/2024 07:08:09");
}

TEST(DateDisplay, UsesTheUsersLongDateOrder) {
    wchar_t picture[100] = {};
    GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SLONGDATE, picture, 100);
    char order[4];
    date_order_from_picture(picture, order);
    SYSTEMTIME t{};
    t.wYear = 2023, t.wMonth = 12, t.wDay = 24, t.wHour = 23, t.wMinute = 59, t.wSecond = 58;
    wchar_t expected[32], out[32];
    format_date_time_in_order(t, true, order, expected);
    EXPECT_GT(format_date_time(t, true, false, out), 0);
    EXPECT_STREQ(out, expected);

    // From UTC: the same instant as the system's local time shows it.
    SYSTEMTIME local;
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &t, &local));
    format_date_time_in_order(local, false, order, expected);
    format_date_time(t, false, true, out);
    EXPECT_STREQ(out, expected);
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&t, &ft));
    format_file_date_time(ft, false, out);
    EXPECT_STREQ(out, expected);
}

// The idle time is the tick count since the system's last input: read between two
// tick readings it lies between the two differences, and -1 only when the system
// cannot say. A sign slip or a wrong base (a stale tick, milliseconds of the wrong
// clock) falls outside.
TEST(IdleTime, IsTheTicksSinceTheLastInput) {
    LASTINPUTINFO info{};
    info.cbSize = sizeof info;
    if (!GetLastInputInfo(&info)) {
        EXPECT_EQ(idle_milliseconds(), -1);
        return;
    }
    DWORD before = GetTickCount();
    int64_t idle = idle_milliseconds();
    DWORD after = GetTickCount();
    LASTINPUTINFO again{};
    again.cbSize = sizeof again;
    ASSERT_TRUE(GetLastInputInfo(&again));
    if (again.dwTime != info.dwTime) GTEST_SKIP() << "input arrived during the test";
    EXPECT_GE(idle, int64_t(DWORD(before - info.dwTime)));
    EXPECT_LE(idle, int64_t(DWORD(after - info.dwTime)));
    EXPECT_LE(idle, int64_t(GetTickCount64()));
}
