// OpenDocument text, spreadsheets and presentations: all of the body is in content.xml,
// in reading order (a presentation's speaker notes sit inside their slide).
#include "extract/textorcv/converters.h"
#include "extract/textorcv/package_text.h"
#include "extract/textorcv/zip_archive.h"

namespace {

const char* const kParagraphs[] = {"p", "h", nullptr};
const char* const kCells[] = {"table-cell", "covered-table-cell", nullptr};
const char* const kRows[] = {"table-row", nullptr};
const char* const kTabs[] = {"tab", nullptr};
const char* const kBreaks[] = {"line-break", nullptr};
const char* const kSpaces[] = {"s", nullptr};
// Tracked changes keep deleted text apart from the body.
const char* const kSkipped[] = {"tracked-changes", nullptr};
const PackageTextRules kRules = {kParagraphs, kParagraphs, kCells, kRows, kTabs, kBreaks, kSpaces, "c", kSkipped};

}  // namespace

bool opendocument_to_text(const wchar_t* path, TextSink* sink) {
    ZipArchive zip;
    return zip.open(path) && package_part_text(&zip, "content.xml", &kRules, sink);
}
