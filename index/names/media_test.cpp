// The media test: whether a gif or tif picture has several frames (decoded through
// the platform's imaging component, WIC) and whether a ".dat" file is a video CD
// track (a RIFF file of form "CDXA").
#include <windows.h>
#include <wincodec.h>

#include <cstring>

#include "core/files.h"
#include "core/locks.h"
#include "core/text.h"
#include "index/names/extensions.h"
#include "index/names/name_maintenance.h"
#include "index/names/name_records.h"

namespace {

// Which test a record's name calls for.
enum MediaKind { kNotMedia = 0, kPicture, kDiscVideo };

// Compares the extension without regard to case, so "PIC.TIFF" is a picture. A name without an
// extension has n = 0, which matches no word.
MediaKind media_kind(const wchar_t* name, int length) {
    const wchar_t* extension = nullptr;
    int n = name_extension(name, length, &extension);
    auto is = [&](const wchar_t* word) {
        return n == text_length(word) && text_compare_n_nocase(extension, word, n) == 0;
    };
    if (is(L"gif") || is(L"tif") || is(L"tiff")) return kPicture;
    if (is(L"dat")) return kDiscVideo;
    return kNotMedia;
}

// Checks for "RIFF" at byte 0, skips the 4-byte size, and expects form "CDXA" followed by the
// chunk id "fmt " at byte 8. The result is false when 16 bytes cannot be read.
bool is_disc_video(const wchar_t* path) {
    FileHandle file;
    if (!file.open(nullptr, path, FileHandle::kRead)) return false;
    uint8_t head[16];
    if (!file_read_at(file.handle, 0, head, 16)) return false;
    return std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "CDXAfmt ", 8) == 0;
}

}  // namespace

// Returns -1 when COM, the factory, the decoder or the frame count fails. CoUninitialize runs only
// when CoInitializeEx succeeded, which keeps the calls balanced on a thread already in another
// apartment mode.
int picture_frame_count(const wchar_t* path) {
    HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    bool uninit = SUCCEEDED(init);
    int frames = -1;
    IWICImagingFactory* factory = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                   reinterpret_cast<void**>(&factory)))) {
        IWICBitmapDecoder* decoder = nullptr;
        if (SUCCEEDED(factory->CreateDecoderFromFilename(path, nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                         &decoder))) {
            UINT count = 0;
            if (SUCCEEDED(decoder->GetFrameCount(&count))) frames = int(count);
            decoder->Release();
        }
        factory->Release();
    }
    if (uninit) CoUninitialize();
    return frames;
}

bool media_test(DriveIndex* drive, CRITICAL_SECTION* index_lock, int32_t n, const wchar_t* path) {
    if (!drive || !path) return false;
    MediaKind kind;
    {
        ScopedLock lock(index_lock);
        // The drive may have closed its files since the caller looked.
        if (!drive->files.is_open()) return false;
        RecordView view;
        RecordSummary summary;
        wchar_t name[kPathUnits];
        if (!read_record_with_name(n, drive->files.record_table.handle, drive->files.name_store.handle, &view, name,
                                   &summary) ||
            (summary.flags & kSummaryMediaChecked) || view.is_folder())
            return false;
        kind = media_kind(name, view.name_length);
        if (kind == kNotMedia) return false;
    }
    DWORD attributes = GetFileAttributesW(path);
    // A missing path or a folder returns false without marking the record, so it can be tested
    // again later.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    // Decoding runs outside the lock: a large picture takes a while.
    bool disc_video = kind == kDiscVideo && is_disc_video(path);
    bool multi_frame = kind == kPicture && picture_frame_count(path) > 1;

    ScopedLock lock(index_lock);
    if (!drive->files.is_open()) return false;
    RecordView view;
    RecordSummary summary;
    HANDLE table = drive->files.record_table.handle;
    HANDLE store = drive->files.name_store.handle;
    // The record may have changed meanwhile; its flags byte is rewritten as it is now.
    if (!read_record(n, table, store, &view, &summary) || (summary.flags & kSummaryMediaChecked)) return false;
    // Both media bits are cleared and then set from this test, so a stale bit from an earlier
    // state is dropped.
    uint8_t flags = uint8_t((view.flags & ~(kRecordMultiFrame | kRecordDiscVideo)) |
                            (multi_frame ? kRecordMultiFrame : 0) | (disc_video ? kRecordDiscVideo : 0));
    // The record's flags byte sits one byte after record_pos in the name store. It is written only
    // when it changes.
    if (flags != view.flags && !file_write_at(store, view.record_pos + 1, &flags, 1)) return false;
    // The checked mark is set even when neither bit is set, so a single-frame picture is not
    // decoded again.
    summary.flags |= kSummaryMediaChecked;
    return write_summary(table, n, summary, true, false);
}
