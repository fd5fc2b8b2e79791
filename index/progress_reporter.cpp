/*
 * Reports builder progress to a window, at most once per interval. due compares tick64 with the
 * time of the last due report. post formats the decoded UiText with the drive letter and the count
 * into a 128-unit heap buffer and posts it. Once the post succeeds, the buffer belongs to the
 * receiving window.
 */
#include "index/progress_reporter.h"

#include <cstdio>
#include <cstdlib>

#include "core/clock.h"
#include "core/ui_text.h"
#include "core/window_messages.h"

const char kNameBuildProgressText[] =
    "755aaff83a97c93798d46f7c06143d9ef46b2b0263289a0ed2c40aa32641431fc93d05db9a7a291be8b0bf50f6eb2da864469b21d3ff"
    "080a42f87b26a064f5823921c1bf525d61fab89f2f3c26cf9d43d4660b5543eb7ac5b7bb";
const char kNameSegmentProgressText[] =
    "755aaff83a97c93798d46f7c06143d9ef46b2b0263289a0ed2c4098325c14c9fc83d05db9a7a291be8b0bf50f6ef2da5644a9b8dd3d3"
    "0a0246787be6b224f58273218fbf0a5de1f8d89e0f35e6cb1d46d4320bfb43c3783db28be3890c884e66b8040ba27a4041dc787b3f16"
    "96a08d61";
const char kContentSegmentProgressText[] =
    "755aaff83a97c93798d46f7c06143d9ef46b2b0263289a0ed2c409e32741499fd83da3dba67b611b88b43f5af6e8ada3640f9b05d3d7"
    "0a1247f87ae6b7a4d2826821b5bf0a5db9f8189f2f3c66cf9d4dd47b0b5d43db78edb2dbeb4910484566a90451a2224091de287b9f1f"
    "d6a08d6f44957b7eb386eaf8268f598d926b";

bool ProgressReporter::due(bool force) {
    int64_t now = tick64();
    // last_ starts at 0, so the first report is due once tick64 reaches the interval.
    if (!force && now - last_ < interval_ms_) return false;
    last_ = now;
    return true;
}

void ProgressReporter::post(int64_t count) const {
    if (!window_) return;
    UiText format(format_);
    constexpr int kUnits = 128;
    auto* text = static_cast<wchar_t*>(std::malloc(kUnits * sizeof(wchar_t)));
    if (!text) return;
    _snwprintf(text, kUnits, format.get(), letter_, static_cast<long long>(count));
    // A text longer than 127 units is cut. The last unit is set to 0 so that even a cut text ends
    // with a terminator.
    text[kUnits - 1] = 0;
    // The buffer is freed only when the post fails, since a posted text is freed by its receiver.
    if (!PostMessageW(window_, MSG_SET_TEXT, 0, reinterpret_cast<LPARAM>(text))) std::free(text);
}
