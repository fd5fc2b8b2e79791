// The plain-text list files: reading in every accepted encoding, whole rewrites and
// the add/remove protocol. Every write goes to "<list>.bak" and then replaces the list.
#include <cstdlib>

#include "core/files.h"
#include "core/text.h"

namespace {

// The list's lines one after another, each with its terminator, empty lines kept;
// `count` says how many, so no closing empty entry is needed.
struct ListLines {
    wchar_t* text = nullptr;
    int count = 0;
    ~ListLines() { std::free(text); }

    // False when the file exists but cannot be read; a missing file has no lines.
    bool load(const wchar_t* path) {
        DecodedText decoded(path);
        if (!decoded.text) return !path_exists(path);
        // Splitting never writes past the decoded text's terminator, so its block serves.
        count = split_lines_in_place(decoded.text, decoded.length + 1, false);
        text = decoded.text;
        decoded.text = nullptr;
        return true;
    }
};

bool is_comment(const wchar_t* line) { return line[0] == L';'; }

// Writes the work file completely, then lets it replace the list. A failure leaves
// the list as it was and removes the partial work file.
class ListRewrite {
public:
    ListRewrite(const wchar_t* path, SECURITY_ATTRIBUTES* security) : path_(path), security_(security) {}

    bool begin() {
        if (!path_ || !path_[0]) return false;
        int n = text_length(path_);
        if (n + 4 >= kPathUnits) return false;
        text_copy_n(work_, kPathUnits, path_);
        text_copy_n(work_ + n, kPathUnits - n, L".bak");
        if (!create_folder_tree(path_, security_ ? security_ : open_access_security(), true)) return false;
        ok_ = writer_.open(security_, work_, TextFileWriter::kUtf16Le);
        opened_ = ok_;
        return ok_;
    }
    void line(const wchar_t* text, bool with_break = true) {
        if (ok_) ok_ = writer_.write(text) && (!with_break || writer_.write(L"\r\n", 2));
    }
    bool finish() {
        if (!opened_) return false;
        if (!writer_.close()) ok_ = false;
        if (ok_ && replace_file(work_, path_)) return true;
        DeleteFileW(work_);
        return false;
    }

private:
    const wchar_t* path_;
    SECURITY_ATTRIBUTES* security_;
    wchar_t work_[kPathUnits] = {};
    TextFileWriter writer_;
    bool ok_ = false;
    bool opened_ = false;
};

// Adds or removes entry; `adding` tells which.
bool change_list(const wchar_t* path, const wchar_t* entry, bool adding, SECURITY_ATTRIBUTES* security) {
    if (!path || !entry || !entry[0]) return false;
    ListLines lines;
    if (!lines.load(path)) return false;
    bool present = false;
    const wchar_t* line = lines.text;
    for (int i = 0; i < lines.count; ++i, line += text_length(line) + 1) {
        if (path_equal(line, entry)) present = true;
    }
    if (present == adding) return true;  // nothing changes: no write

    ListRewrite rewrite(path, security);
    if (!rewrite.begin()) return false;
    line = lines.text;
    for (int i = 0; i < lines.count; ++i, line += text_length(line) + 1) {
        if (!adding && path_equal(line, entry)) continue;
        rewrite.line(line);
    }
    if (adding) rewrite.line(entry, false);
    return rewrite.finish();
}

}  // namespace

bool read_text_list(const wchar_t* path, StringList* list, int mode) {
    if (!list) return false;
    list->clear();
    ListLines lines;
    if (!lines.load(path)) return false;
    bool comments = mode != kListEveryLine;
    bool unique = mode == kListUnique || mode == kListUniqueNoSlash;
    wchar_t* line = lines.text;
    for (int i = 0; i < lines.count; ++i) {
        int n = text_length(line);
        wchar_t* next = line + n + 1;
        if (mode == kListUniqueNoSlash && n > 0 && line[n - 1] == L'\\') line[--n] = 0;
        bool keep = n > 0 && !(comments && is_comment(line));
        if (keep && unique) {
            for (int k = 0; k < list->count && keep; ++k) keep = !path_equal(list->items[k], line);
        }
        if (keep && !list->append(line, n)) return false;
        line = next;
    }
    return true;
}

bool write_text_list(const wchar_t* path, const StringList* list, SECURITY_ATTRIBUTES* security) {
    if (!list) return false;
    ListRewrite rewrite(path, security);
    if (!rewrite.begin()) return false;
    for (int i = 0; i < list->count; ++i) {
        if (list->items[i]) rewrite.line(list->items[i]);
    }
    return rewrite.finish();
}

bool text_list_add(const wchar_t* path, const wchar_t* entry, SECURITY_ATTRIBUTES* security) {
    return change_list(path, entry, true, security);
}

bool text_list_remove(const wchar_t* path, const wchar_t* entry, SECURITY_ATTRIBUTES* security) {
    return change_list(path, entry, false, security);
}
