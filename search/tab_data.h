// The built-in data that the interpretation of a typed text uses: tab labels, the
// folder words, the related-extension groups, the extension texts that are not
// expanded, the category table and the known extension names.
#pragma once

// Tab labels (stored user-interface texts, see core/ui_text.h). A label is followed
// by the text, extension list or query words it names.
extern const char* const kLabelNames;
extern const char* const kLabelContent;
extern const char* const kLabelBrowse;
extern const char* const kLabelFolders;
extern const char* const kLabelType;
extern const char* const kLabelRelated;

// Words that, first or last in the text, ask for folders ("photos folder").
extern const wchar_t* const kFolderWords[];
extern const int kFolderWordCount;

// Extensions that belong together, in this order: .doc/.docx, .ppt/.pptx,
// .xls/.xlsx, .jpg/.jpeg, .tif/.tiff, .wmf/.emf.
struct RelatedGroup {
    const wchar_t* const* members;
    int count;
};
extern const RelatedGroup kRelatedGroups[];
extern const int kRelatedGroupCount;

// Extension texts that are searched as typed, without their group's relatives.
extern const wchar_t* const kUnexpanded[];
extern const int kUnexpandedCount;

// One tab of a category's recipe.
struct CategoryTab {
    const wchar_t* extensions;
    bool animated;
    bool disc_video;
    bool word_trigger_only;   // made only when a word triggered the category
    const char* label;        // a label of its own instead of the category label + list
};

// A category: the words and the extension texts that trigger it, and its tabs.
struct Category {
    bool words_only;              // tried only when the text has no extension tokens
    const wchar_t* const* words;
    int word_count;
    const wchar_t* const* triggers;   // the whole extension text must equal one
    int trigger_count;
    const CategoryTab* tabs;
    int tab_count;
    const char* label;
    bool current_when_dotted;     // the first tab becomes current for a trigger ".x"
};
extern const Category kCategories[];
extern const int kCategoryCount;

// Extension names (without the dot) that a text of bare names may consist of.
extern const wchar_t* const kKnownExtensions[];
extern const int kKnownExtensionCount;
