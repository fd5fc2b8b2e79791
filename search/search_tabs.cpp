#include "search/search_tabs.h"

#include <cstdlib>
#include <cstring>

#include "core/text.h"
#include "core/ui_text.h"
#include "search/search_job.h"
#include "search/tab_data.h"

namespace {

// A growing heap text.
class TextBuilder {
public:
    GrowArray<wchar_t> units{0, 64};

    bool add(const wchar_t* text, int length = -1) {
        if (length < 0) length = text_length(text);
        if (length == 0) return true;
        if (!units.grow(length + 1)) return false;
        std::memcpy(units.data + units.count, text, sizeof(wchar_t) * size_t(length));
        units.count += length;
        return true;
    }
    bool add_char(wchar_t c) { return add(&c, 1); }
    int length() const { return units.count; }
    // A heap copy of the text (never null unless memory runs out).
    wchar_t* take() const { return text_dup_n(units.count ? units.data : L"", units.count); }
};

bool is_separator(wchar_t c) { return c && text_find_char(L" ,;\t\r\n", c) != nullptr; }

bool is_extension_char(wchar_t c) { return is_letter(c) || is_digit(c) || (c && text_find_char(L"~!@#$%^&-_+=", c)); }

bool same_nocase(const wchar_t* a, int a_length, const wchar_t* b) {
    return text_length(b) == a_length && text_compare_n_nocase(a, b, a_length) == 0;
}

// The first and the last blank-separated word of a text.
struct Word {
    const wchar_t* start = nullptr;
    int length = 0;
};
void edge_words(const wchar_t* text, Word* first, Word* last) {
    *first = Word();
    *last = Word();
    for (const wchar_t* p = text; p && *p;) {
        while (*p && is_blank(*p)) ++p;
        if (!*p) break;
        const wchar_t* start = p;
        while (*p && !is_blank(*p)) ++p;
        Word w;
        w.start = start;
        w.length = int(p - start);
        if (!first->start) *first = w;
        *last = w;
    }
}

// Index of the list entry equal to the first or the last word (ignoring case), -1 for
// none; *matched gets the word.
int match_edge_word(const wchar_t* text, const wchar_t* const* entries, int count, Word* matched) {
    Word first, last;
    edge_words(text, &first, &last);
    if (!first.start) return -1;
    const Word* words[2] = {&first, &last};
    for (const Word* w : words) {
        for (int i = 0; i < count; ++i) {
            if (same_nocase(w->start, w->length, entries[i])) {
                *matched = *w;
                return i;
            }
        }
    }
    return -1;
}

// The text without every whole-word occurrence of the word (ignoring case), each
// removed with one following blank (or, at the end, the blank before it).
wchar_t* remove_word(const wchar_t* text, const wchar_t* word, int word_length) {
    TextBuilder out;
    const wchar_t* p = text ? text : L"";
    while (*p) {
        if (is_blank(*p)) {
            if (!out.add_char(*p++)) return nullptr;
            continue;
        }
        const wchar_t* start = p;
        while (*p && !is_blank(*p)) ++p;
        int length = int(p - start);
        if (word_length > 0 && length == word_length && text_compare_n_nocase(start, word, length) == 0) {
            if (*p) {
                ++p;
            } else if (out.length() > 0 && is_blank(out.units.data[out.length() - 1])) {
                --out.units.count;
            }
            continue;
        }
        if (!out.add(start, length)) return nullptr;
    }
    return out.take();
}

wchar_t* labelled(const char* label, const wchar_t* text) {
    UiText prefix(label);
    TextBuilder out;
    if (!out.add(prefix.get()) || !out.add(text ? text : L"")) return nullptr;
    return out.take();
}

bool text_equal(const wchar_t* a, const wchar_t* b) { return text_compare(a ? a : L"", b ? b : L"") == 0; }

// The extension text E and the word text W of rule 4 (owned).
struct TabTexts {
    HeapPtr extensions_owner;
    HeapPtr words_owner;
    const wchar_t* extensions = nullptr;
    const wchar_t* words = nullptr;
};

// Rule 2: the text as it stands; in file-name mode a drive path browses and ends.
bool add_first_tab(SearchTabList* list, const wchar_t* text, bool file_name_mode) {
    SearchTab* first = list->add_tab();
    if (!first) return false;
    first->query_words = text_dup(text);
    list->current = 0;
    if (file_name_mode && is_drive_path_text(text)) {
        first->browse = true;
        first->label = labelled(kLabelBrowse, text);
        return false;
    }
    first->label = labelled(file_name_mode ? kLabelNames : kLabelContent, text);
    return first->query_words && first->label;
}

// Rule 3: a text with "\" or a folder word first or last asks for folders; the
// folders-only tab is list->current and ends the interpretation.
bool add_folder_tab(SearchTabList* list, const wchar_t* text) {
    Word folder_word;
    bool by_word = match_edge_word(text, kFolderWords, kFolderWordCount, &folder_word) >= 0;
    bool as_path = text_find_char(text, L'\\') != nullptr;
    if (!by_word && !as_path) return true;
    wchar_t* words = by_word ? remove_word(text, folder_word.start, folder_word.length) : text_dup(text);
    if (!words) return false;
    text_replace_char(words, L'\\', L' ');
    SearchTab* tab = list->add_tab();
    if (!tab) {
        std::free(words);
        return false;
    }
    tab->folders_only = true;
    tab->path_query = as_path;
    tab->query_words = words;
    tab->label = labelled(kLabelFolders, words);
    list->current = list->tabs.count - 1;
    return false;
}

// Rule 4: the tokens between the separators, extension tokens (".ext", also written
// "*.ext") into the extension text, the others into the word text. A lone "*" is
// dropped; "*" and "?" inside a word separate words.
bool split_extensions_and_words(const wchar_t* text, TabTexts* out) {
    TextBuilder extensions, words;
    for (const wchar_t* p = text; *p;) {
        while (*p && is_separator(*p)) ++p;
        if (!*p) break;
        const wchar_t* start = p;
        while (*p && !is_separator(*p)) ++p;
        int length = int(p - start);
        if (length >= 2 && start[0] == L'*' && start[1] == L'.' && is_extension_token(start + 1, length - 1)) {
            ++start;
            --length;
        }
        if (is_extension_token(start, length)) {
            if ((extensions.length() > 0 && !extensions.add_char(L' ')) || !extensions.add(start, length)) return false;
            continue;
        }
        // The word's parts between wildcards, each a word of its own.
        for (const wchar_t* w = start; w < p;) {
            while (w < p && (*w == L'*' || *w == L'?')) ++w;
            const wchar_t* part = w;
            while (w < p && *w != L'*' && *w != L'?') ++w;
            if (w == part) continue;
            if ((words.length() > 0 && !words.add_char(L' ')) || !words.add(part, int(w - part))) return false;
        }
    }
    out->extensions_owner.ptr = extensions.take();
    out->words_owner.ptr = words.take();
    out->extensions = out->extensions_owner.as<wchar_t>();
    out->words = out->words_owner.as<wchar_t>();
    return out->extensions && out->words;
}

// Rule 5.1: the extension-filter tab, list->current.
bool add_extension_tab(SearchTabList* list, const TabTexts& texts) {
    SearchTab* tab = list->add_tab();
    if (!tab) return false;
    tab->extension_filter = true;
    tab->extensions = text_dup(texts.extensions);
    tab->query_words = text_dup(texts.words);
    tab->label = labelled(kLabelType, texts.extensions);
    list->current = list->tabs.count - 1;
    return tab->extensions && tab->query_words && tab->label;
}

// Rule 5.2: the relatives of the extensions' groups (".jpg" -> ".jpeg") in front of
// the extension text, list->current; not for the texts searched as typed.
bool add_related_tab(SearchTabList* list, const TabTexts& texts) {
    const wchar_t* extensions = texts.extensions;
    for (int i = 0; i < kUnexpandedCount; ++i)
        if (text_compare_nocase(extensions, kUnexpanded[i]) == 0) return true;
    TextBuilder related;
    for (int g = 0; g < kRelatedGroupCount; ++g) {
        const RelatedGroup& group = kRelatedGroups[g];
        bool present = false;
        for (int m = 0; m < group.count; ++m)
            if (text_find_word_end(extensions, group.members[m], L' ')) present = true;
        if (!present) continue;
        for (int m = 0; m < group.count; ++m) {
            if (text_find_word_end(extensions, group.members[m], L' ')) continue;
            if ((related.length() > 0 && !related.add_char(L' ')) || !related.add(group.members[m])) return false;
        }
    }
    if (related.length() == 0) return true;
    if (!related.add_char(L' ') || !related.add(extensions)) return false;
    HeapPtr joined(related.take());
    if (!joined.ptr) return false;
    SearchTab* more = list->add_tab();
    if (!more) return false;
    more->extension_filter = true;
    more->extensions = static_cast<wchar_t*>(joined.release());
    more->query_words = text_dup(texts.words);
    more->label = labelled(kLabelRelated, more->extensions);
    list->current = list->tabs.count - 1;
    return more->query_words && more->label;
}

// The tabs of one category's recipe; word is the matched word (null when the
// extension text triggered it), removed from the query words.
bool add_recipe_tabs(SearchTabList* list, const Category& category, const Word* word, const TabTexts& texts) {
    HeapPtr words_owner(word ? remove_word(texts.words, word->start, word->length) : text_dup(texts.words));
    if (!words_owner.ptr) return false;
    bool dotted = word ? word->start[0] == L'.' : texts.extensions[0] == L'.';
    int first_of_recipe = -1;
    for (int i = 0; i < category.tab_count; ++i) {
        const CategoryTab& rule = category.tabs[i];
        if (rule.word_trigger_only && !word) continue;
        SearchTab* tab = list->add_tab();
        if (!tab) return false;
        tab->extension_filter = true;
        tab->animated_pictures = rule.animated;
        tab->disc_video = rule.disc_video;
        tab->extensions = text_dup(rule.extensions);
        tab->query_words = text_dup(words_owner.as<wchar_t>());
        tab->label = rule.label ? labelled(rule.label, nullptr) : labelled(category.label, rule.extensions);
        if (first_of_recipe < 0) first_of_recipe = list->tabs.count - 1;
        if (!tab->extensions || !tab->query_words || !tab->label) return false;
    }
    if (category.current_when_dotted && dotted && first_of_recipe >= 0) list->current = first_of_recipe;
    return true;
}

// Rule 6: the first category whose word is the words' first or last (no extension
// text), or whose trigger list holds the extension text, adds its recipe's tabs.
bool add_category_tabs(SearchTabList* list, const TabTexts& texts, bool* matched) {
    const wchar_t* E = texts.extensions;
    const wchar_t* W = texts.words;
    for (int c = 0; c < kCategoryCount; ++c) {
        const Category& category = kCategories[c];
        Word word;
        bool by_word = !*E;
        if (by_word) {
            if (match_edge_word(W, category.words, category.word_count, &word) < 0) continue;
        } else {
            bool triggered = false;
            for (int i = 0; !category.words_only && i < category.trigger_count && !triggered; ++i)
                triggered = text_compare_nocase(E, category.triggers[i]) == 0;
            if (!triggered) continue;
        }
        *matched = true;
        return add_recipe_tabs(list, category, by_word ? &word : nullptr, texts);
    }
    return true;
}

// Rule 7: words that are all known extension names ("jpg png") become one extension
// tab without query words; interpretation then ends at once.
bool add_bare_extension_tab(SearchTabList* list, const wchar_t* words) {
    TextBuilder names;
    for (const wchar_t* p = words; *p;) {
        const wchar_t* start = p;
        while (*p && *p != L' ') ++p;
        int length = int(p - start);
        const wchar_t* name = start[0] == L'.' ? start + 1 : start;
        int name_length = length - int(name - start);
        bool known = false;
        for (int i = 0; i < kKnownExtensionCount && !known; ++i)
            known = same_nocase(name, name_length, kKnownExtensions[i]);
        if (!known) return true;
        if ((names.length() > 0 && !names.add_char(L' ')) || (start[0] != L'.' && !names.add_char(L'.')) ||
            !names.add(start, length))
            return false;
        if (*p) ++p;
    }
    SearchTab* tab = list->add_tab();
    if (!tab) return false;
    tab->extension_filter = true;
    tab->extensions = names.take();
    tab->query_words = text_dup(L"");
    tab->label = labelled(kLabelType, tab->extensions);
    return false;
}

}  // namespace

void release_tab(SearchTab* tab) {
    if (!tab) return;
    std::free(tab->extensions);
    std::free(tab->label);
    std::free(tab->query_words);
    std::memset(static_cast<void*>(tab), 0, sizeof(*tab));
}

bool tabs_equal(const SearchTab& a, const SearchTab& b) {
    return a.browse == b.browse && a.extension_filter == b.extension_filter && a.folders_only == b.folders_only &&
           a.animated_pictures == b.animated_pictures && a.disc_video == b.disc_video &&
           text_equal(a.extensions, b.extensions) && text_equal(a.query_words, b.query_words);
}

bool is_drive_path_text(const wchar_t* text) {
    return text && is_letter(text[0]) && text[1] == L':' && (text[2] == 0 || text[2] == L'\\');
}

bool is_extension_token(const wchar_t* token, int length) {
    if (!token || length < 2 || length > 6 || token[0] != L'.') return false;
    for (int i = 1; i < length; ++i)
        if (!is_extension_char(token[i])) return false;
    return true;
}

void SearchTabList::clear() {
    for (int i = 0; i < tabs.count; ++i) release_tab(&tabs[i]);
    tabs.free_all();
    current = -1;
}

SearchTab* SearchTabList::add_tab() {
    SearchTab tab;
    std::memset(static_cast<void*>(&tab), 0, sizeof(tab));
    if (!tabs.add(tab)) return nullptr;
    return &tabs[tabs.count - 1];
}

void SearchTabList::remove_duplicates() {
    for (int i = 0; i < tabs.count; ++i) {
        for (int j = i + 1; j < tabs.count;) {
            if (!tabs_equal(tabs[i], tabs[j])) {
                ++j;
                continue;
            }
            release_tab(&tabs[j]);
            std::memmove(static_cast<void*>(&tabs[j]), &tabs[j + 1], sizeof(SearchTab) * size_t(tabs.count - j - 1));
            --tabs.count;
            if (current >= j && current > 0) --current;
        }
    }
}

bool SearchTabList::make_tabs(int mode, const wchar_t* text, bool file_name_mode, const FileTypeChoice* file_type) {
    if (mode == kTabsKeep) return tabs.count > 0;
    clear();
    if (mode == kTabsFileType) {
        if (!file_type) return false;
        SearchTab* tab = add_tab();
        if (!tab) return false;
        tab->extension_filter = true;
        tab->animated_pictures = file_type->animation;
        tab->disc_video = file_type->video;
        tab->extensions = text_dup(file_type->extensions ? file_type->extensions : L"");
        tab->query_words = text_dup(text ? text : L"");
        tab->label = text_dup(file_type->display_name ? file_type->display_name : L"");
        current = 0;
        return true;
    }
    interpret(text, file_name_mode);
    return tabs.count > 0;
}

// The interpretation, one function per rule (search_tabs.h numbers them). Each step
// returns false when interpretation ends there, by its rule or because memory ran
// out; the tabs made up to then stay.
void SearchTabList::interpret(const wchar_t* text, bool file_name_mode) {
    if (!text || !*text) return;
    if (!add_first_tab(this, text, file_name_mode)) return;
    if (file_name_mode && !add_folder_tab(this, text)) return;
    TabTexts texts;
    if (!split_extensions_and_words(text, &texts)) return;
    if (*texts.extensions && (!add_extension_tab(this, texts) || !add_related_tab(this, texts))) return;
    bool category_matched = false;
    if (!add_category_tabs(this, texts, &category_matched)) return;
    if (!category_matched && !*texts.extensions && *texts.words && !add_bare_extension_tab(this, texts.words)) return;
    remove_duplicates();
}

bool tab_to_job(const SearchTab& tab, bool file_name_mode, SearchJob* job) {
    if (!job) return false;
    (void)file_name_mode;
    const wchar_t* words = tab.query_words ? tab.query_words : L"";
    if (!job->query.assign(words)) return false;
    job->browse = tab.browse;
    job->folders_only = tab.folders_only;
    job->path_query = tab.path_query;
    job->browse_folder.clear();
    if (tab.browse) {
        // "C:" names the drive's root.
        bool bare = is_drive_path_text(words) && words[2] == 0;
        if (!job->browse_folder.assign(words, -1, bare ? 1 : 0)) return false;
        if (bare) {
            job->browse_folder.data[2] = L'\\';
            job->browse_folder.data[3] = 0;
            job->browse_folder.length = 3;
        }
    }
    job->extensions.clear();
    job->animated_pictures = false;
    job->disc_video = false;
    if (tab.extension_filter) {
        if (!job->extensions.assign(tab.extensions ? tab.extensions : L"")) return false;
        job->animated_pictures = tab.animated_pictures;
        job->disc_video = tab.disc_video;
    }
    job->last_pass = last_pass_for(*job);
    return true;
}
