#include "index/work_file.h"

bool WorkFile::create(const wchar_t* folder, const wchar_t* work_name, const wchar_t* final_name) {
    discard();
    committed_ = false;
    if (!work_path.join_path(folder, work_name) || !final_path.join_path(folder, final_name)) return false;
    return file.open(open_access_security(), work_path.c_str(), FileHandle::kReadWrite, true);
}

bool WorkFile::write(const void* data, int length) {
    if (!file.is_open() || length < 0) return false;
    return length == 0 || file_write(file.handle, data, length) == length;
}

bool WorkFile::commit() {
    if (!file.is_open()) return false;
    // The data must be on disk before the name changes, or a crash could leave an
    // empty final file.
    bool ok = FlushFileBuffers(file.handle) != 0;
    file.close();
    ok = ok && replace_file(work_path.c_str(), final_path.c_str());
    if (!ok) {
        discard();
        return false;
    }
    committed_ = true;
    return true;
}

void WorkFile::discard() {
    file.close();
    if (!committed_ && work_path.length > 0) DeleteFileW(work_path.c_str());
    work_path.clear();
    final_path.clear();
}
