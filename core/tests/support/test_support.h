// Helpers shared by the test programs: scratch folders and whole-file I/O.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "core/buffers.h"

namespace testing_support {

// The texts of a StringList, in order (null items as empty texts).
std::vector<std::wstring> list_items(const StringList& list);

// A fresh folder under the system temporary folder, deleted with its content when
// the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::wstring& path() const { return path_; }
    // path() + "\" + name
    std::wstring file(const std::wstring& name) const;

private:
    std::wstring path_;
};

bool write_file(const std::wstring& path, const std::string& bytes);
// The text in the bytes of a code page (CP_ACP, CP_UTF8...), without a terminator.
std::string code_page_bytes(UINT code_page, const std::wstring& text);
std::string read_file(const std::wstring& path);
bool file_exists(const std::wstring& path);
// Deletes a folder tree (files first); quiet when it is missing.
void remove_tree(const std::wstring& path);
// Makes link a folder link to target: a folder symbolic link where the system allows
// it, else a junction. False when neither works.
bool make_folder_link(const std::wstring& link, const std::wstring& target);
// Removes a Unix symbolic link that Wine shows as a folder link (Wine's own calls
// cannot remove one). False when that is not possible here.
bool remove_unix_link(const std::wstring& link);

}  // namespace testing_support
