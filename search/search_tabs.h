// Search tabs: the readings of what the user typed. Before a search starts, the
// result list turns the typed text into one or more tabs, each a complete
// description of one search (query words, extension filter, flags); the search runs
// for the current tab only, and choosing another tab runs its search without reading
// the text again.
//
// Interpretation of a text t (file-name mode or content mode):
//   1. empty t: no tabs
//   2. first tab, always: query words t. In file-name mode a drive path ("C:",
//      "c:\Windows") gives a browse tab and nothing else.
//   3. file-name mode: t holds "\" or its first or last word is a folder word ->
//      a folders-only tab (the folder word removed, "\" -> blank); it is current
//      and interpretation ends
//   4. t is cut at " ,;\t\r\n"; tokens ".x" (also as typed for file dialogs, "*.x")
//      with 1 to 5 extension characters form the extension text E, the other tokens
//      the word text W. A lone "*" is dropped; "*" and "?" inside a word separate
//      words ("a*b" -> "a b"): no file name holds them
//   5. E: an extension-filter tab (E, W); then one with the related extensions of
//      E's groups (.doc/.docx, .jpg/.jpeg ...) in front of E
//   6. categories (pictures, documents, video, audio, animations ...): the first
//      whose word is W's first or last word (E empty), or whose trigger list holds E
//   7. no category, no E, every word a known extension name ("jpg png"): one
//      extension tab ".jpg .png" without query words; interpretation ends at once
//   8. later tabs equal to earlier ones are removed
// Two tabs are equal when their five flags, extension lists and query words are
// equal (labels are ignored).
#pragma once

#include "core/buffers.h"

class SearchJob;

struct SearchTab {
    bool browse;              // list everything below the folder named by the query
    bool extension_filter;    // the extension list is the job's extension filter
    bool folders_only;
    bool animated_pictures;   // media options; reach the job only with the filter on
    bool disc_video;
    wchar_t* extensions;      // owned; blank-separated, normally with dots (".jpg .jpeg")
    wchar_t* label;           // owned; shown on the tab
    wchar_t* query_words;     // owned; matched by the gram pass (may be null/empty)
    bool path_query;          // the query words were read from a path (true_match.h)
    // Per-tab view state of the result list.
    int first_visible;
    int selected;
};

// Frees the three texts and zeroes the tab.
void release_tab(SearchTab* tab);
bool tabs_equal(const SearchTab& a, const SearchTab& b);

// One entry of the user's file-type list, as far as a file-type search needs it.
struct FileTypeChoice {
    const wchar_t* display_name;
    const wchar_t* extensions;
    bool animation;
    bool video;
};

enum TabMode {
    kTabsInterpret = -1,   // clear the list and interpret the text
    kTabsFileType = 0,     // one tab from a file-type entry
    kTabsKeep = 1,         // keep the list and the current tab (the user chose a tab)
};

class SearchTabList {
public:
    GrowArray<SearchTab> tabs{0, 10};
    int current = -1;

    SearchTabList() = default;
    SearchTabList(const SearchTabList&) = delete;
    SearchTabList& operator=(const SearchTabList&) = delete;
    virtual ~SearchTabList() { clear(); }

    void clear();
    // Makes the tab list for a search; true when at least one tab exists (an empty
    // list means no search starts). file_type is used by kTabsFileType only.
    bool make_tabs(int mode, const wchar_t* text, bool file_name_mode, const FileTypeChoice* file_type = nullptr);

    const SearchTab* current_tab() const {
        return (current >= 0 && current < tabs.count) ? &tabs.data[current] : nullptr;
    }
    int count() const { return tabs.count; }

    // Appends a zeroed tab; null when memory runs out.
    SearchTab* add_tab();
    // Removes every later tab equal to an earlier one; the current index moves back
    // by one for each removed tab at or before it (never below 0).
    void remove_duplicates();

private:
    void interpret(const wchar_t* text, bool file_name_mode);
};

// The job's search from a tab: query words, browse and folders-only options, and
// with the extension filter on the extension list and the two media options. The
// last pass: 2 with query words (0 with browse), else 1 with the extension filter,
// else 0.
bool tab_to_job(const SearchTab& tab, bool file_name_mode, SearchJob* job);

// Interpretation helpers (exposed for the ranking and the tests).
// A drive path: a letter, ":", then the end of the text or "\" and anything.
bool is_drive_path_text(const wchar_t* text);
// A token ".x" whose rest is 1 to 5 extension token characters (A-Z a-z 0-9 and
// "~!@#$%^&-_+=").
bool is_extension_token(const wchar_t* token, int length);
