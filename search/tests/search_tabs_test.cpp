/*
 * Checks how typed search text becomes a list of search tabs, and how a tab becomes a search job.
 * `make_tabs` is driven in three modes (interpret the text, use a file-type choice, keep the
 * current tabs) and fills a `SearchTabList` with the tabs and a current index. Each tab is reduced
 * to a `TabView` of flag letters, extension list and words so whole lists can be compared in one
 * expectation. Separate tests pin the labels, duplicate removal with the current index, the
 * extension-token rule and the passes and filters that `tab_to_job` sets.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/search_job.h"
#include "search/search_tabs.h"

namespace {

// A tab as the tests write it: flags as letters (b browse, e extension filter,
// f folders only, a animated pictures, v disc video, p query read as a path),
// extension list, query words.
struct TabView {
    // Flag letters in the fixed order that view appends them, for example "ea" for an extension
    // filter with animated pictures.
    std::wstring flags;
    std::wstring extensions;
    std::wstring words;

    // Labels are left out of the comparison, so the cases pin only what a tab searches; labels are
    // checked on their own further down.
    bool operator==(const TabView& o) const {
        return flags == o.flags && extensions == o.extensions && words == o.words;
    }
};

// gtest uses this to print mismatching views; each wide character is narrowed by plain conversion,
// which keeps the ASCII texts of the cases readable.
std::ostream& operator<<(std::ostream& out, const TabView& t) {
    auto narrow = [](const std::wstring& w) { return std::string(w.begin(), w.end()); };
    return out << "{" << narrow(t.flags) << " | " << narrow(t.extensions) << " | " << narrow(t.words) << "}";
}

// Null extensions or words become empty strings, so a default tab views as {"" | "" | ""}.
TabView view(const SearchTab& tab) {
    TabView v;
    if (tab.browse) v.flags += L'b';
    if (tab.extension_filter) v.flags += L'e';
    if (tab.folders_only) v.flags += L'f';
    if (tab.animated_pictures) v.flags += L'a';
    if (tab.disc_video) v.flags += L'v';
    if (tab.path_query) v.flags += L'p';
    v.extensions = tab.extensions ? tab.extensions : L"";
    v.words = tab.query_words ? tab.query_words : L"";
    return v;
}

// names is true for file-name mode and false for content mode; current is the expected selected
// tab, -1 when no tab is made.
struct Case {
    const wchar_t* text;
    bool names;
    std::vector<TabView> tabs;
    int current;
};

// In every non-empty case the first tab is the text as typed with no flags, and rule-made tabs
// follow. For example, "report .doc" gives the plain tab, a ".doc" filter with "report" left as
// words, and the related group ".docx .doc", with tab 2 current.
TEST(SearchTabs, InterpretsTypedTexts) {
    const std::vector<Case> cases = {
        {L"", true, {}, -1},
        // Drive paths browse in file-name mode and are plain text in content mode.
        {L"C:", true, {{L"b", L"", L"C:"}}, 0},
        {L"c:\\Windows", true, {{L"b", L"", L"c:\\Windows"}}, 0},
        {L"C:", false, {{L"", L"", L"C:"}}, 0},
        {L"c:\\Windows", false, {{L"", L"", L"c:\\Windows"}}, 0},
        // Folder rule.
        {L"win\\system32", true, {{L"", L"", L"win\\system32"}, {L"fp", L"", L"win system32"}}, 1},
        {L"photos folder", true, {{L"", L"", L"photos folder"}, {L"f", L"", L"photos"}}, 1},
        {L"Folder old photos", true, {{L"", L"", L"Folder old photos"}, {L"f", L"", L"old photos"}}, 1},
        {L"folder in a folder", true, {{L"", L"", L"folder in a folder"}, {L"f", L"", L"in a"}}, 1},
        {L"folder in a folder", false, {{L"", L"", L"folder in a folder"}}, 0},
        // Extension tokens and their groups.
        {L"report .doc",
         true,
         {{L"", L"", L"report .doc"}, {L"e", L".doc", L"report"}, {L"e", L".docx .doc", L"report"}},
         2},
        {L".JPG,.tif;x", true,
         {{L"", L"", L".JPG,.tif;x"}, {L"e", L".JPG .tif", L"x"}, {L"e", L".jpeg .tiff .JPG .tif", L"x"}}, 2},
        {L"a .doc .docx", true, {{L"", L"", L"a .doc .docx"}, {L"e", L".doc .docx", L"a"}}, 1},
        {L"chart .wmf", true, {{L"", L"", L"chart .wmf"}, {L"e", L".wmf", L"chart"}}, 1},
        {L"x .h#m", true, {{L"", L"", L"x .h#m"}, {L"e", L".h#m", L"x"}}, 1},
        {L"x .html5x", true, {{L"", L"", L"x .html5x"}}, 0},
        {L"x .a/b", true, {{L"", L"", L"x .a/b"}}, 0},
        // Categories by word (the word leaves the query) and by extension text.
        {L"holiday pictures",
         true,
         {{L"", L"", L"holiday pictures"},
          {L"e", L".jpg .jpeg .png .gif .bmp .tif .tiff .webp .heic .psd", L"holiday"},
          {L"e", L".jpg .jpeg", L"holiday"},
          {L"e", L".png .gif .bmp", L"holiday"},
          {L"e", L".raw .cr2 .nef .dng .arw .orf", L"holiday"}},
         0},
        {L"love .mp3", true,
         {{L"", L"", L"love .mp3"}, {L"e", L".mp3", L"love"}, {L"e", L".mp3 .wma .wav .flac .ogg .m4a .aac .ape .mid .midi", L"love"}},
         1},
        {L"Animation", true,
         {{L"", L"", L"Animation"}, {L"e", L".gif", L""}, {L"ea", L".gif", L""}, {L"ea", L".gif .webp .png .tif .tiff", L""}},
         0},
        {L"cat .gif", true,
         {{L"", L"", L"cat .gif"}, {L"e", L".gif", L"cat"}, {L"ea", L".gif", L"cat"}, {L"ea", L".gif .webp .png .tif .tiff", L"cat"}},
         1},
        {L"media", true,
         {{L"", L"", L"media"}, {L"eav", L".mp3 .wma .wav .avi .mp4 .mkv .wmv .mpg .mpeg .mov .flv .swf .gif .dat", L""}},
         0},
        {L"movie night", true,
         {{L"", L"", L"movie night"}, {L"ev", L".avi .mp4 .mkv .mov .wmv .mpg .mpeg .flv .webm .m4v .rm .rmvb .vob .dat", L"night"}},
         0},
        {L"backup .zip", true,
         {{L"", L"", L"backup .zip"}, {L"e", L".zip", L"backup"}, {L"e", L".zip .rar .7z .tar .gz .tgz .bz2 .xz .cab", L"backup"}},
         2},
        {L"code", true,
         {{L"", L"", L"code"},
          {L"e", L".c .cpp .cc .cxx .h .hpp .cs .java .py .js .ts .go .rs", L""},
          {L"e", L".htm .html .css .xml .json .php", L""}},
         0},
        {L".archive 2019", true,
         {{L"", L"", L".archive 2019"}, {L"e", L".zip .rar .7z .tar .gz .tgz .bz2 .xz .cab", L"2019"}},
         1},
        // The category's ".dat" tab equals the extension tab and is shown once.
        {L"x .dat", true, {{L"", L"", L"x .dat"}, {L"e", L".dat", L"x"}, {L"ev", L".dat", L"x"}}, 1},
        // Bare extension names.
        {L"jpg png", true, {{L"", L"", L"jpg png"}, {L"e", L".jpg .png", L""}}, 0},
        {L"JPG .png", true, {{L"", L"", L"JPG .png"}, {L"e", L".png", L"JPG"}}, 1},
        {L"jpg holiday", true, {{L"", L"", L"jpg holiday"}}, 0},
        // Extensions as typed for file dialogs; other wildcards split words.
        {L"*.png", true, {{L"", L"", L"*.png"}, {L"e", L".png", L""}}, 1},
        {L"*.jpg;*.gif", true,
         {{L"", L"", L"*.jpg;*.gif"}, {L"e", L".jpg .gif", L""}, {L"e", L".jpeg .jpg .gif", L""}}, 2},
        {L"report *.doc", true,
         {{L"", L"", L"report *.doc"}, {L"e", L".doc", L"report"}, {L"e", L".docx .doc", L"report"}}, 2},
        {L"* .pdf", true, {{L"", L"", L"* .pdf"}, {L"e", L".pdf", L""}}, 1},
        {L"a*b", true, {{L"", L"", L"a*b"}}, 0},
        {L"a*b *.txt", true, {{L"", L"", L"a*b *.txt"}, {L"e", L".txt", L"a b"}}, 1},
        {L"te?t *", true, {{L"", L"", L"te?t *"}}, 0},
        {L"*.tar.gz", true, {{L"", L"", L"*.tar.gz"}}, 0},
        // Texts without any word.
        {L"   ", true, {{L"", L"", L"   "}}, 0},
        {L",;,", false, {{L"", L"", L",;,"}}, 0},
    };
    for (const Case& c : cases) {
        // Failures carry the case text and its mode, since one loop runs every case.
        SCOPED_TRACE(std::string(c.text, c.text + wcslen(c.text)) + (c.names ? " (names)" : " (content)"));
        SearchTabList list;
        // make_tabs reports success exactly when tabs are expected; among these cases only the
        // empty text gives false.
        EXPECT_EQ(list.make_tabs(kTabsInterpret, c.text, c.names), !c.tabs.empty());
        std::vector<TabView> got;
        for (int i = 0; i < list.count(); ++i) got.push_back(view(list.tabs[i]));
        EXPECT_EQ(got, c.tabs);
        EXPECT_EQ(list.current, c.current);
    }
}

// The first tab's label shows the mode and the text ("Names:" or "Content:"), an extension tab
// gets "Type:", its group gets "Related types:", and a category gets its own name.
TEST(SearchTabs, LabelsNameWhatTheTabSearches) {
    SearchTabList list;
    ASSERT_TRUE(list.make_tabs(kTabsInterpret, L"report .doc", true));
    ASSERT_EQ(list.count(), 3);
    EXPECT_STREQ(list.tabs[0].label, L"Names: report .doc");
    EXPECT_STREQ(list.tabs[1].label, L"Type: .doc");
    EXPECT_STREQ(list.tabs[2].label, L"Related types: .docx .doc");
    ASSERT_TRUE(list.make_tabs(kTabsInterpret, L"report", false));
    EXPECT_STREQ(list.tabs[0].label, L"Content: report");
    ASSERT_TRUE(list.make_tabs(kTabsInterpret, L"media", true));
    EXPECT_STREQ(list.tabs[1].label, L"Media files");
}

// In file-type mode a single tab is built from the choice: its extensions and animated flag give
// "ea", its name becomes the label, the typed text becomes the words, and it is current.
TEST(SearchTabs, FileTypeAndKeepModes) {
    SearchTabList list;
    FileTypeChoice anim{L"Anim", L".gif", true, false};
    ASSERT_TRUE(list.make_tabs(kTabsFileType, L"cat", true, &anim));
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(view(list.tabs[0]), (TabView{L"ea", L".gif", L"cat"}));
    EXPECT_STREQ(list.tabs[0].label, L"Anim");
    EXPECT_EQ(list.current, 0);

    ASSERT_TRUE(list.make_tabs(kTabsInterpret, L"report .doc", true));
    list.current = 1;
    // Keep mode leaves the tabs and the current index as they were and ignores the text.
    EXPECT_TRUE(list.make_tabs(kTabsKeep, L"ignored", true));
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(list.current, 1);
    // File-type mode without a choice makes no tabs and reports failure.
    EXPECT_FALSE(list.make_tabs(kTabsFileType, L"x", true, nullptr));
}

// Five hand-made tabs with equal labels and repeated extension lists; the first of each duplicate
// stays and order is kept.
TEST(SearchTabs, DuplicatesGoAndTheCurrentTabFollows) {
    SearchTabList list;
    const wchar_t* lists[] = {L".a", L".b", L".a", L".c", L".b"};
    for (const wchar_t* e : lists) {
        SearchTab* tab = list.add_tab();
        ASSERT_NE(tab, nullptr);
        tab->extension_filter = true;
        tab->extensions = _wcsdup(e);
        tab->label = _wcsdup(L"label differs");
    }
    // Index 3 is ".c"; removing the ".a" at index 2 moves it to 2, and the current index must
    // follow it there.
    list.current = 3;   // ".c", after one removed tab
    list.remove_duplicates();
    ASSERT_EQ(list.count(), 3);
    EXPECT_STREQ(list.tabs[0].extensions, L".a");
    EXPECT_STREQ(list.tabs[1].extensions, L".b");
    EXPECT_STREQ(list.tabs[2].extensions, L".c");
    EXPECT_EQ(list.current, 2);
}

// The table pins the rule from outside. A leading dot is needed and a lone dot fails. A slash, a
// second dot or a non-ASCII letter rejects the token, while punctuation such as # ~ ! % passes.
// ".html5" passes where ".html5x" fails.
TEST(SearchTabs, ExtensionTokens) {
    struct Token {
        const wchar_t* text;
        bool extension;
    } tokens[] = {{L".h#m", true},   {L".html5", true}, {L".html5x", false}, {L".a/b", false}, {L".", false},
                  {L"doc", false},   {L".~!@#$", true}, {L".%^&-_", true},    {L".+=", true},  {L".a.b", false},
                  {L".\x00e9t\x00e9", false}};
    for (const Token& t : tokens) {
        SCOPED_TRACE(std::string(t.text, t.text + wcslen(t.text)));
        EXPECT_EQ(is_extension_token(t.text, int(wcslen(t.text))), t.extension);
    }
}

// tab_to_job is called in file-name mode. Query words give last_pass 2. An active extension filter
// alone gives 1 and copies the list. Extensions with the filter off are ignored (pass 0). A browse
// tab turns "D:" into the folder "D:\" and runs pass 0 alone.
TEST(SearchTabs, TabToJobDecidesThePasses) {
    struct JobCase {
        SearchTab tab;
        int last_pass;
        const wchar_t* extensions;
        const wchar_t* browse_folder;
    };
    SearchTab words{};
    words.query_words = const_cast<wchar_t*>(L"report");
    SearchTab filter_only{};
    filter_only.extension_filter = true;
    filter_only.animated_pictures = true;
    filter_only.extensions = const_cast<wchar_t*>(L".gif");
    SearchTab filter_off{};
    filter_off.extensions = const_cast<wchar_t*>(L".gif");   // not applied: the filter is off
    filter_off.disc_video = true;
    SearchTab browse{};
    browse.browse = true;
    browse.query_words = const_cast<wchar_t*>(L"D:");
    SearchTab nothing{};
    const JobCase cases[] = {
        {words, 2, L"", L""},
        {filter_only, 1, L".gif", L""},
        {filter_off, 0, L"", L""},
        {browse, 0, L"", L"D:\\"},
        {nothing, 0, L"", L""},
    };
    for (const JobCase& c : cases) {
        SearchJob job;
        ASSERT_TRUE(tab_to_job(c.tab, true, &job));
        EXPECT_EQ(job.last_pass, c.last_pass);
        EXPECT_STREQ(job.extensions.c_str(), c.extensions);
        EXPECT_STREQ(job.browse_folder.c_str(), c.browse_folder);
        // The animated-pictures setting reaches the job only together with an active extension
        // filter.
        EXPECT_EQ(job.animated_pictures, c.tab.extension_filter && c.tab.animated_pictures);
        // disc_video stays false in every case here, including filter_off, whose tab sets it while
        // its filter is off.
        EXPECT_FALSE(job.disc_video);
    }
}

}  // namespace
