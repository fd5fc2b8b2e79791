// Progress of index work, one way for every builder: a text for a progress window
// and a count for the caller's callback, at most once per interval by one clock
// (tick64).
//
// The text is a user-interface text (core/ui_text.h) formatted with the drive letter
// and the count, posted as MSG_SET_TEXT (core/window_messages.h) with wParam 0 and
// lParam a heap text (malloc) that the receiver frees with free(); when the post
// fails the reporter frees it. Posting (not sending) keeps the builder from waiting
// on a window thread that may itself wait for the builder.
#pragma once

#include <windows.h>

#include <cstdint>

class ProgressReporter {
public:
    // encoded_format: a UiText constant taking %c (the drive letter) and %I64d (the
    // count). letter 0 shows as "?".
    ProgressReporter(HWND window, int interval_ms, const char* encoded_format, wchar_t letter)
        : window_(window), interval_ms_(interval_ms), format_(encoded_format), letter_(letter ? letter : L'?') {}

    // True when a report is due (always with force); a due report starts the next
    // interval.
    bool due(bool force = false);
    // Posts the text with count to the window, when there is one.
    void post(int64_t count) const;

private:
    HWND window_;
    int interval_ms_;
    const char* format_;
    wchar_t letter_;
    int64_t last_ = 0;
};

// The texts of the builders (UiText constants).
// "Indexing the names of drive %c: %I64d entries"
extern const char kNameBuildProgressText[];
// "Indexing the words of the names on drive %c: %I64d names"
extern const char kNameSegmentProgressText[];
// "Indexing the text of the documents on drive %c: %I64d documents"
extern const char kContentSegmentProgressText[];
