/*
 * Defines the built-in tables the header declares. Each category gathers its words, trigger
 * extension texts and tab recipes from anonymous-namespace arrays into one kCategories row, and
 * every count beside a table is taken with COUNT_OF, so adding an entry to an array updates its
 * count. The six labels meant for other files have external linkage; the category labels and
 * per-category arrays are reached only through kCategories.
 */
#include "search/tab_data.h"

// Valid only on a real array: given a pointer it would divide the pointer's size, which is why the
// counts are taken where the arrays are defined.
#define COUNT_OF(a) int(sizeof(a) / sizeof((a)[0]))

const char* const kLabelNames = "725ab1f81e97c93728d40f768607";                  // "Names: "
const char* const kLabelContent = "7f5aadf81297413748d58f7c8612bdb0f46b";        // "Content: "
const char* const kLabelBrowse = "7e5a97f81697593728d4ef7d0601bdbd";             // "Browse: "
const char* const kLabelFolders = "7a5aadf81a97c13748d50f7f4613bdb0f46b";        // "Folders: "
const char* const kLabelType = "685a81f86a97c937b8d04f75";                       // "Type: "
const char* const kLabelRelated = "6e5ab9f81a97e93758d4ef7d8616bdbdf43f2b1863489a0ed7f400233601";  // "Related types: "

namespace {

// Labels of the categories, reached through the label field of kCategories or, for kLabelMedia,
// through a tab's label too.
const char* const kLabelPictures = "6c5aa1f82697413748d40f7fc6163d94f4712baa";      // "Pictures: "
const char* const kLabelDocuments = "785aadf826974937c8d5ef7d0614bd97f4382b9e6208";  // "Documents: "
const char* const kLabelVideo = "6a5aa1f83a97c937e8d50f768607";                     // "Video: "
const char* const kLabelMusic = "715a99f86697a93728d50f768607";                     // "Music: "
const char* const kLabelAnimations = "7d5aaff80e97893708d5cf7fc6153d9af4252b0c62609826";  // "Animations: "
const char* const kLabelMultiPage =
    "715a99f81a97413788d5ef7486133d9df42c2b2062089aa6d6540b0323014f1fde3d29dbd67b811988b4";  // "Multi-page pictures: "
const char* const kLabelMedia = "715ab9f83a97a93708d54f7506163d99f4272b206344";       // "Media files"
const char* const kLabelArchives = "7d5a97f82697a13788d58f7fc6163d94f4712baa";        // "Archives: "
const char* const kLabelPrograms = "6c5a97f81697d93738d46f7dc6143d94f4712baa";        // "Programs: "
const char* const kLabelSource = "6f5aadf87e97713728d5ef7d86073d9cf4242b22631c98f6d2c4";  // "Source code: "
const char* const kLabelVideoCd = "6a5aa1f83a97c937e8d54f75461fbd8ff4712baa";         // "Video CD: "

// Each group's count in kRelatedGroups is the literal 2, not COUNT_OF, and must change with its
// array.
const wchar_t* const kGroupDoc[] = {L".doc", L".docx"};
const wchar_t* const kGroupPpt[] = {L".ppt", L".pptx"};
const wchar_t* const kGroupXls[] = {L".xls", L".xlsx"};
const wchar_t* const kGroupJpg[] = {L".jpg", L".jpeg"};
const wchar_t* const kGroupTif[] = {L".tif", L".tiff"};
const wchar_t* const kGroupWmf[] = {L".wmf", L".emf"};

// 1. Pictures (words only): all pictures, photos, screenshots and drawings, camera raw.
const wchar_t* const kPictureWords[] = {L"picture", L"pictures", L"photo", L"photos", L"image", L"images",
                                        L"pic", L"pics"};
// Fields in order: extensions, animated, disc_video, word_trigger_only, label; a nullptr label
// means the category label followed by the list. Pictures has no triggers, so only its words lead
// here, as four tabs: all pictures, then JPEG, then PNG/GIF/BMP, then camera raw.
const CategoryTab kPictureTabs[] = {
    {L".jpg .jpeg .png .gif .bmp .tif .tiff .webp .heic .psd", false, false, false, nullptr},
    {L".jpg .jpeg", false, false, false, nullptr},
    {L".png .gif .bmp", false, false, false, nullptr},
    {L".raw .cr2 .nef .dng .arw .orf", false, false, false, nullptr},
};

// 2. Documents.
const wchar_t* const kDocumentWords[] = {L"document", L"documents", L"docs", L"office"};
// A trigger is compared with the whole extension text, so ".docs" triggers this category while
// ".doc" alone does not match it.
const wchar_t* const kDocumentTriggers[] = {L".docs"};
const CategoryTab kDocumentTabs[] = {
    {L".doc .docx .xls .xlsx .ppt .pptx .pdf .odt .ods .odp .rtf .txt", false, false, false, nullptr},
};

// 3. Video, with the video-CD reading of data files.
const wchar_t* const kVideoWords[] = {L"video", L"videos", L"movie", L"movies", L"film", L"films"};
const wchar_t* const kVideoTriggers[] = {L".video", L".movie"};
// The only tab sets disc_video and also lists .dat.
const CategoryTab kVideoTabs[] = {
    {L".avi .mp4 .mkv .mov .wmv .mpg .mpeg .flv .webm .m4v .rm .rmvb .vob .dat", false, true, false, nullptr},
};

// 4. Audio.
const wchar_t* const kAudioWords[] = {L"music", L"song", L"songs", L"audio", L"sound", L"sounds"};
const wchar_t* const kAudioTriggers[] = {L".mp3"};
const CategoryTab kAudioTabs[] = {
    {L".mp3 .wma .wav .flac .ogg .m4a .aac .ape .mid .midi", false, false, false, nullptr},
};

// 5. Animations.
const wchar_t* const kAnimationWords[] = {L"animation", L"animations", L"animated", L"gifs"};
const wchar_t* const kAnimationTriggers[] = {L".gif"};
// Reached by a word, all three tabs are made; by the ".gif" trigger only the last two, both with
// animated set, since the first is word_trigger_only.
const CategoryTab kAnimationTabs[] = {
    {L".gif", false, false, true, nullptr},
    {L".gif", true, false, false, nullptr},
    {L".gif .webp .png .tif .tiff", true, false, false, nullptr},
};

// 6. Multi-page pictures (faxes, scans).
const wchar_t* const kMultiPageWords[] = {L"fax", L"faxes", L"multipage", L"scans"};
const wchar_t* const kMultiPageTriggers[] = {L".fax"};
const CategoryTab kMultiPageTabs[] = {
    {L".tif .tiff", true, false, false, nullptr},
};

// 7. Media files of every kind (words only).
const wchar_t* const kMediaWords[] = {L"media", L"multimedia"};
// With a label of its own, this tab shows kLabelMedia instead of the category label plus this long
// list; it sets both animated and disc_video.
const CategoryTab kMediaTabs[] = {
    {L".mp3 .wma .wav .avi .mp4 .mkv .wmv .mpg .mpeg .mov .flv .swf .gif .dat", true, true, false, kLabelMedia},
};

// 8. Archives.
const wchar_t* const kArchiveWords[] = {L"archive", L"archives", L"compressed", L".archive"};
// Archives and the three categories after it set current_when_dotted, so their first tab becomes
// current when a trigger such as ".zip" is typed.
const wchar_t* const kArchiveTriggers[] = {L".zip", L".rar"};
const CategoryTab kArchiveTabs[] = {
    {L".zip .rar .7z .tar .gz .tgz .bz2 .xz .cab", false, false, false, nullptr},
};

// 9. Programs.
const wchar_t* const kProgramWords[] = {L"program", L"programs", L"application", L"applications",
                                        L"app", L"apps", L"software", L".program"};
const wchar_t* const kProgramTriggers[] = {L".exe"};
const CategoryTab kProgramTabs[] = {
    {L".exe .msi .bat .cmd .com .lnk", false, false, false, nullptr},
};

// 10. Source code.
const wchar_t* const kSourceWords[] = {L"code", L"source", L"sources"};
const wchar_t* const kSourceTriggers[] = {L".src", L".code"};
const CategoryTab kSourceTabs[] = {
    {L".c .cpp .cc .cxx .h .hpp .cs .java .py .js .ts .go .rs", false, false, false, nullptr},
    {L".htm .html .css .xml .json .php", false, false, false, nullptr},
};

// 11. Video CD data files.
const wchar_t* const kVideoCdWords[] = {L"vcd", L"videocd"};
const wchar_t* const kVideoCdTriggers[] = {L".dat"};
// Two tabs over the same extension, the second with disc_video set, like the video tab that also
// takes .dat.
const CategoryTab kVideoCdTabs[] = {
    {L".dat", false, false, false, nullptr},
    {L".dat", false, true, false, nullptr},
};

}  // namespace

// Matched first or last in the text; the count is exported since an extern array's size is unknown
// to other files.
const wchar_t* const kFolderWords[] = {L"folder", L"folders", L"dir", L"directory", L"directories"};
const int kFolderWordCount = COUNT_OF(kFolderWords);

// Must keep the order the header documents.
const RelatedGroup kRelatedGroups[] = {
    {kGroupDoc, 2}, {kGroupPpt, 2}, {kGroupXls, 2}, {kGroupJpg, 2}, {kGroupTif, 2}, {kGroupWmf, 2},
};
const int kRelatedGroupCount = COUNT_OF(kRelatedGroups);

// .wmf and .emf form a related group yet are listed here, so typing either searches that extension
// alone.
const wchar_t* const kUnexpanded[] = {L".wmf", L".emf"};
const int kUnexpandedCount = COUNT_OF(kUnexpanded);

// Rows follow the numbered sections above. The two words_only rows (pictures, media) pass nullptr
// and 0 for triggers; each other row has a trigger list.
const Category kCategories[] = {
    {true, kPictureWords, COUNT_OF(kPictureWords), nullptr, 0, kPictureTabs, COUNT_OF(kPictureTabs), kLabelPictures,
     false},
    {false, kDocumentWords, COUNT_OF(kDocumentWords), kDocumentTriggers, COUNT_OF(kDocumentTriggers), kDocumentTabs,
     COUNT_OF(kDocumentTabs), kLabelDocuments, false},
    {false, kVideoWords, COUNT_OF(kVideoWords), kVideoTriggers, COUNT_OF(kVideoTriggers), kVideoTabs,
     COUNT_OF(kVideoTabs), kLabelVideo, false},
    {false, kAudioWords, COUNT_OF(kAudioWords), kAudioTriggers, COUNT_OF(kAudioTriggers), kAudioTabs,
     COUNT_OF(kAudioTabs), kLabelMusic, false},
    {false, kAnimationWords, COUNT_OF(kAnimationWords), kAnimationTriggers, COUNT_OF(kAnimationTriggers),
     kAnimationTabs, COUNT_OF(kAnimationTabs), kLabelAnimations, false},
    {false, kMultiPageWords, COUNT_OF(kMultiPageWords), kMultiPageTriggers, COUNT_OF(kMultiPageTriggers),
     kMultiPageTabs, COUNT_OF(kMultiPageTabs), kLabelMultiPage, false},
    {true, kMediaWords, COUNT_OF(kMediaWords), nullptr, 0, kMediaTabs, COUNT_OF(kMediaTabs), kLabelMedia, false},
    {false, kArchiveWords, COUNT_OF(kArchiveWords), kArchiveTriggers, COUNT_OF(kArchiveTriggers), kArchiveTabs,
     COUNT_OF(kArchiveTabs), kLabelArchives, true},
    {false, kProgramWords, COUNT_OF(kProgramWords), kProgramTriggers, COUNT_OF(kProgramTriggers), kProgramTabs,
     COUNT_OF(kProgramTabs), kLabelPrograms, true},
    {false, kSourceWords, COUNT_OF(kSourceWords), kSourceTriggers, COUNT_OF(kSourceTriggers), kSourceTabs,
     COUNT_OF(kSourceTabs), kLabelSource, true},
    {false, kVideoCdWords, COUNT_OF(kVideoCdWords), kVideoCdTriggers, COUNT_OF(kVideoCdTriggers), kVideoCdTabs,
     COUNT_OF(kVideoCdTabs), kLabelVideoCd, true},
};
const int kCategoryCount = COUNT_OF(kCategories);

// Stored without the dot and in lower case, unlike the dotted trigger and tab texts.
const wchar_t* const kKnownExtensions[] = {
    L"txt", L"doc", L"docx", L"xls", L"xlsx", L"ppt", L"pptx", L"pdf", L"rtf", L"odt", L"ods", L"odp",
    L"htm", L"html", L"mht", L"xml", L"csv", L"json", L"eml", L"msg", L"chm", L"epub", L"tex", L"log",
    L"ini", L"cfg", L"jpg", L"jpeg", L"png", L"gif", L"bmp", L"tif", L"tiff", L"webp", L"ico", L"svg",
    L"psd", L"wmf", L"emf", L"mp3", L"wav", L"wma", L"flac", L"ogg", L"m4a", L"aac", L"mid", L"avi",
    L"mp4", L"mkv", L"mov", L"wmv", L"mpg", L"mpeg", L"flv", L"webm", L"swf", L"exe", L"msi", L"dll",
    L"sys", L"bat", L"cmd", L"lnk", L"reg", L"zip", L"rar", L"7z", L"tar", L"gz", L"bz2", L"xz",
    L"cab", L"iso", L"cpp", L"hpp", L"cs", L"java", L"py", L"js", L"css", L"php", L"sql", L"dat",
    L"bak", L"tmp",
};
const int kKnownExtensionCount = COUNT_OF(kKnownExtensions);
