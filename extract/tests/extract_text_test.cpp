/*
 * Checks extract_text and text_route_of: which route each extension takes, the text each
 * in-process type gives, binary content under text extensions, refused arguments and missing
 * files. The helper extract hands over a buffer one unit longer than capacity, filled with '#',
 * and expects that extra unit untouched, so no route may write past capacity. Text is kept only on
 * success, and then exactly length units of it.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "core/tests/support/test_support.h"
#include "extract/extract_text.h"
#include "extract/tests/fixtures.h"

using extract_fixtures::read_fixture;
using testing_support::ScratchDir;
using testing_support::write_file;

namespace {

struct Extracted {
    bool ok = false;
    int length = -1;
    std::wstring text;
};

// in_process_only defaults to true, so a route that needs another process makes the call fail
// rather than queue the file.
Extracted extract(const std::wstring& path, bool in_process_only = true, int capacity = 8192) {
    std::vector<wchar_t> out(capacity + 1, L'#');
    Extracted r;
    r.ok = extract_text(path.c_str(), in_process_only, out.data(), capacity, &r.length);
    if (r.ok) r.text.assign(out.data(), r.length);
    EXPECT_EQ(out[capacity], L'#');
    return r;
}

}  // namespace

// Only the last extension counts, in any case: a dot in a folder name or a trailing .bak sends the
// file to kTextor, and an extension that only begins like a known one (.cppx, .docx) does not take
// that one's route. Empty and null paths give kNone.
TEST(ExtractText, RouteByExtension) {
    struct Case {
        const wchar_t* path;
        TextRoute route;
    } cases[] = {
        {L"C:\\a\\notes.txt", TextRoute::kPlainText},  {L"C:\\a\\NOTES.TXT", TextRoute::kPlainText},
        {L"page.htm", TextRoute::kHtml},               {L"page.HTML", TextRoute::kHtml},
        {L"page.ShTm", TextRoute::kHtml},              {L"page.shtml", TextRoute::kHtml},
        {L"saved.mht", TextRoute::kWebArchive},        {L"letter.Eml", TextRoute::kMail},
        {L"a.gif", TextRoute::kNoText},                {L"a.TIF", TextRoute::kNoText},
        {L"a.tiff", TextRoute::kNoText},               {L"a.dat", TextRoute::kNoText},
        {L"a.mp3", TextRoute::kNoText},                {L"a.rtf", TextRoute::kRtf},
        {L"a.doc", TextRoute::kTextor},                {L"a.pdf", TextRoute::kTextor},
        {L"C:\\dir.txt\\README", TextRoute::kTextor},  {L"a.html.bak", TextRoute::kTextor},
        {L"feed.xml", TextRoute::kXml},                {L"FEED.XML", TextRoute::kXml},
        {L"README.md", TextRoute::kPlainText},         {L"data.CSV", TextRoute::kPlainText},
        {L"x.log", TextRoute::kPlainText},             {L"x.ini", TextRoute::kPlainText},
        {L"x.json", TextRoute::kPlainText},            {L"x.c", TextRoute::kPlainText},
        {L"x.cpp", TextRoute::kPlainText},             {L"x.h", TextRoute::kPlainText},
        {L"x.hpp", TextRoute::kPlainText},             {L"x.cs", TextRoute::kPlainText},
        {L"x.java", TextRoute::kPlainText},            {L"x.js", TextRoute::kPlainText},
        {L"x.ts", TextRoute::kPlainText},              {L"x.py", TextRoute::kPlainText},
        {L"x.rs", TextRoute::kPlainText},              {L"x.go", TextRoute::kPlainText},
        {L"x.sh", TextRoute::kPlainText},              {L"x.bat", TextRoute::kPlainText},
        {L"x.ps1", TextRoute::kPlainText},             {L"x.css", TextRoute::kPlainText},
        {L"x.docx", TextRoute::kTextor},               {L"x.cppx", TextRoute::kTextor},
        {L"", TextRoute::kNone},                       {nullptr, TextRoute::kNone},
    };
    for (const Case& c : cases) EXPECT_EQ(int(text_route_of(c.path)), int(c.route)) << (c.path ? c.path : L"null");
}

TEST(ExtractText, InProcessTypesGiveTheirText) {
    ScratchDir dir;
    struct Case {
        const wchar_t* name;
        std::string bytes;
        const wchar_t* starts;  // expected start of the text
    } cases[] = {
        {L"utf16be.txt", std::string("\xFE\xFF\0H\0i\x20\xAC", 8), L"Hi\u20AC"},
        {L"utf8.txt", "K\xC3\xB6ln", L"K\u00F6ln"},
        {L"page.shtml", "<html><body><p>Hi &amp; bye</p></body></html>", L"Hi & bye\n"},
        {L"saved.mht", read_fixture("archive.mht"), L"Saved page\n"},
        {L"mail.eml", read_fixture("mail.eml"), L"Subject: Minutes\r\n"},
        {L"notes.md", "# Title\n\nK\xC3\xB6ln", L"# Title\n\nK\u00F6ln"},
        {L"main.cpp", "int main() { return 0; }", L"int main() { return 0; }"},
        {L"feed.xml", read_fixture("feed.xml"), L"River survey\nSpring & summer\nDepth <b>1.4</b> m\nM\u00FCller\nhttp://example.org/a\n"},
        {L"utf16.xml", std::string("<\0a\0>\0x\0<\0/\0a\0>\0", 16), L"x"},
        {L"empty.txt", "", L""},
    };
    for (const Case& c : cases) {
        const std::wstring path = dir.file(c.name);
        ASSERT_TRUE(write_file(path, c.bytes));
        const Extracted r = extract(path);
        ASSERT_TRUE(r.ok) << c.name;
        EXPECT_EQ(r.text.substr(0, wcslen(c.starts)), c.starts) << c.name;
    }
    // Without a mark and not valid UTF-8: the ANSI code page.
    const std::string latin = "caf\xE9";
    ASSERT_TRUE(write_file(dir.file(L"ansi.txt"), latin));
    wchar_t expected[8] = {};
    MultiByteToWideChar(CP_ACP, 0, latin.data(), int(latin.size()), expected, 8);
    EXPECT_EQ(extract(dir.file(L"ansi.txt")).text, expected);
}

// A transport stream named .ts, or any binary file under a text extension, gives no
// text rather than noise; a .txt file is read as it always was.
TEST(ExtractText, BinaryFilesUnderTextExtensionsGiveNoText) {
    ScratchDir dir;
    const std::string stream("\x47\x40\x00\x10\x00\x00\xB0\x0D\x00\x01", 10);
    ASSERT_TRUE(write_file(dir.file(L"clip.ts"), stream));
    // The same bytes pass under .txt below but fail here under .ts.
    EXPECT_FALSE(extract(dir.file(L"clip.ts")).ok);
    ASSERT_TRUE(write_file(dir.file(L"clip.txt"), stream));
    EXPECT_TRUE(extract(dir.file(L"clip.txt")).ok);
}

TEST(ExtractText, NoTextTypesSucceedWithoutReadingTheFile) {
    // The folder does not exist and capacity is only 4, yet the .gif call succeeds with zero
    // length, so the no-text route never opens the file.
    const Extracted r = extract(L"Z:\\no\\such\\folder\\picture.gif", true, 4);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.length, 0);
    EXPECT_EQ(r.text, L"");
}

TEST(ExtractText, QueuedTypesRefuseInProcessOnly) {
    ScratchDir dir;
    const std::wstring path = dir.file(L"report.doc");
    ASSERT_TRUE(write_file(path, "not a real document"));
    wchar_t out[8] = {L'#'};
    int length = 42;
    // The document route cannot run in-process, so the call is refused and leaves both the '#' in
    // out and the 42 in length as they were.
    EXPECT_FALSE(extract_text(path.c_str(), true, out, 8, &length));
    EXPECT_EQ(out[0], L'#');
    EXPECT_EQ(length, 42);
}

// Every bad argument is refused before out or length is written. After that, a missing file fails
// on each in-process route rather than giving empty text.
TEST(ExtractText, BadArgumentsAndUnreadableFiles) {
    wchar_t out[8] = {L'#'};
    int length = 42;
    EXPECT_FALSE(extract_text(nullptr, true, out, 8, &length));
    EXPECT_FALSE(extract_text(L"", true, out, 8, &length));
    EXPECT_FALSE(extract_text(L"a.gif", true, nullptr, 8, &length));
    EXPECT_FALSE(extract_text(L"a.gif", true, out, 0, &length));
    EXPECT_EQ(out[0], L'#');
    EXPECT_EQ(length, 42);
    ScratchDir dir;
    for (const wchar_t* name : {L"missing.txt", L"missing.htm", L"missing.mht", L"missing.eml", L"missing.xml", L"missing.md"})
        EXPECT_FALSE(extract(dir.file(name)).ok) << name;
}
