#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/tests/support/test_support.h"
#include "extract/charset.h"
#include "extract/html_elements.h"
#include "extract/html_text.h"
#include "extract/tests/fixtures.h"

using extract_fixtures::ansi;
using extract_fixtures::fixture_path;
using extract_fixtures::read_fixture;

namespace {

std::wstring strip(const std::wstring& html) {
    std::vector<wchar_t> work(html.begin(), html.end());
    work.push_back(0);
    std::vector<wchar_t> out(html.size() + 1, L'#');
    int length = -1;
    EXPECT_TRUE(html_to_text(work.data(), -1, out.data(), int(out.size()), &length));
    return std::wstring(out.data(), length);
}

std::wstring decode_html_bytes(const std::string& bytes) {
    wchar_t* text = nullptr;
    int length = -1;
    EXPECT_TRUE(html_bytes_to_text(reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()), &text, &length));
    std::wstring result = text ? std::wstring(text, length) : L"";
    std::free(text);
    return result;
}

uint16_t meta_code_page(const std::string& html) {
    return html_meta_code_page(reinterpret_cast<const uint8_t*>(html.data()), int(html.size()));
}

}  // namespace

TEST(HtmlToText, TagsBreaksReferencesAndFolding) {
    struct Case {
        const wchar_t* html;
        const wchar_t* text;
    } cases[] = {
        {L"a<p>b</p>c", L"a\nb\nc"},
        {L"a<P>b</P>c", L"abc"},                                  // upper-case names give no break
        {L"<td>1<td>2", L"\t1\t2"},
        {L"<pre>x</pre>", L"x"},
        {L"z<p class=intro>a<br/>b<hr>c<h3>d</h3>e<tr>f", L"z\na\nb\nc\nd\ne\nf"},
        {L"x<param>y<tdx>z<h7>w<h1x>v<brick>u<p-x>t", L"xyzwvut"},   // longer names are other tags
        {L"x<!-- y", L"x"},
        {L"a<!-- b -- c <p> -->d", L"ad"},                        // "--" inside a comment
        {L"a<?php echo '<p>'; ?>b<?x", L"ab"},
        {L"x<script>y", L"x"},
        {L"<scripts>z</scripts>", L"z"},
        {L"a<script>var s = '</p><p>' + \"<td>\";</script>b", L"ab"},
        {L"a<SCRIPT type='x'>if (a<b) w('<br>');</Script>b", L"ab"},
        {L"a<script>x</script >b", L"a"},                         // a closing tag with a space is none
        {L"a<script src='x.js'/>b", L"ab"},
        {L"a<style>p:after { content: '<br>' }</style>b", L"ab"},
        {L"&lt;p&gt; stays text", L"<p> stays text"},            // references decoded after the tags
        {L"&amp;lt;", L"&lt;"},
        {L"caf&eacute; &#8212; &bogus; &#x41;", L"caf\u00E9 \u2014 &bogus; &#x41;"},
        {L"a<b", L"a"},                                           // an unclosed tag ends the text
        {L"a<td class", L"a"},
        {L"<table><tr><td>1<table><tr><td>2<td>3</table><td>4</table>", L"\t1\n\t2\t3\t4"},
        {L"a<p><p><p><p>b", L"a\n\nb"},                          // three blank lines become one
        {L"<p>\n  \n<p>a\n\n\nb\n \t\n", L"a\n\nb\n"},            // leading and trailing blanks go
        {L"&nbsp;&nbsp;<br>text<br>\u3000<br>&nbsp;", L"text\n"},  // no-break spaces are blank
        {L"a\r\n\r\n\r\n\r\nb", L"a\r\n\r\nb"},
        {L"a\n\r\n\r\n\rb", L"a\n\r\n\rb"},                       // LF CR is one break
        {L"a\r\r\r\rb", L"a\r\rb"},                               // CR CR is two breaks
        {L"", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(strip(c.html), c.text) << c.html;
}

TEST(HtmlToText, OutputAtAndPastTheCapacity) {
    const std::wstring text = L"<p>abcdef</p>";  // gives "abcdef\n": 7 units
    for (int capacity : {1, 6, 7, 8, 20}) {
        std::vector<wchar_t> work(text.begin(), text.end());
        work.push_back(0);
        std::vector<wchar_t> out(capacity + 2, L'#');
        int length = -1;
        ASSERT_TRUE(html_to_text(work.data(), int(text.size()), out.data(), capacity, &length));
        const int expected = capacity < 7 ? capacity : 7;
        EXPECT_EQ(length, expected) << capacity;
        EXPECT_EQ(std::wstring(out.data(), expected), std::wstring(L"abcdef\n", expected));
        if (expected < capacity) EXPECT_EQ(out[expected], 0) << capacity;
        else EXPECT_EQ(out[capacity], L'#') << capacity;  // no terminator without room
        EXPECT_EQ(out[capacity + 1], L'#');
    }
}

TEST(HtmlToText, BadArgumentsLeaveTheOutputAlone) {
    wchar_t text[] = L"<p>x";
    wchar_t out[4] = {L'#', L'#', L'#', L'#'};
    int length = 77;
    EXPECT_FALSE(html_to_text(nullptr, -1, out, 4, &length));
    EXPECT_FALSE(html_to_text(text, -1, nullptr, 4, &length));
    EXPECT_FALSE(html_to_text(text, -1, out, 0, &length));
    EXPECT_EQ(out[0], L'#');
    EXPECT_EQ(length, 77);
    EXPECT_TRUE(html_to_text(text, -1, out, 4, nullptr));  // the length is optional
    EXPECT_STREQ(out, L"x");
}

TEST(HtmlElements, FindAndRemoveInWideAndEightBitText) {
    struct Case {
        const char* text;
        const char* tag;
        int start;  // -1: not found
        int length;
    } cases[] = {
        {"<scripts>a</scripts><script>b</script>", "script", 20, 18},
        {"x<SCRIPT>b</sCrIpT>", "script", 1, 18},
        {"<script src=a/>b", "script", 0, 15},
        {"<script>never closed", "script", 0, 20},
        {"<script", "script", 0, 7},                      // no '>' and no word unit after the name
        {"<scriptx", "script", -1, 0},                    // no '>' and a word unit: no element
        {"<script>x</script >y</script>", "script", 0, 29},
        {"<script>x</style></script>", "script", 0, 26},
        {"<head><meta a=1></head>", "head", 0, 23},
        {"<header>x</header>", "head", -1, 0},
        {"", "script", -1, 0},
    };
    for (const Case& c : cases) {
        int start = -5, length = -5;
        const bool found = find_html_element(c.text, c.tag, &start, &length);
        EXPECT_EQ(found, c.start >= 0) << c.text;
        if (found) {
            EXPECT_EQ(start, c.start) << c.text;
            EXPECT_EQ(length, c.length) << c.text;
        }
        std::wstring wide(c.text, c.text + strlen(c.text));
        std::wstring wide_tag(c.tag, c.tag + strlen(c.tag));
        int wstart = -5, wlength = -5;
        EXPECT_EQ(find_html_element(wide.c_str(), wide_tag.c_str(), &wstart, &wlength), found) << c.text;
        if (found) {
            EXPECT_EQ(wstart, start);
            EXPECT_EQ(wlength, length);
        }
    }

    char text[] = "a<style>x</style>b<style/>c<!--d-->e<STYLE>f";
    EXPECT_EQ(remove_elements(text, "style"), 12);
    EXPECT_STREQ(text, "abc<!--d-->e");
    EXPECT_EQ(remove_spans(text, "<!--", "-->"), 4);
    EXPECT_STREQ(text, "abce");
    wchar_t wtext[] = L"1<?a?>2<?b";
    EXPECT_EQ(remove_spans(wtext, L"<?", L"?>"), 2);
    EXPECT_STREQ(wtext, L"12");
}

TEST(Charset, CodePagesByName) {
    struct Case {
        const char* name;
        uint16_t code_page;
    } cases[] = {
        {"utf-8", 65001}, {"UTF-8", 65001}, {"shift-jis", 932}, {"Shift-JIS", 932}, {"euc-kr", 949},
        {"GB2312", 936},  {"big5", 950},    {"johab", 1361},    {"JOHAB", 1361},    {"utf8", 0},
        {"utf-8x", 0},    {"iso-8859-1", 0}, {"", 0},           {nullptr, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(charset_code_page(c.name), c.code_page) << (c.name ? c.name : "null");
    EXPECT_EQ(charset_code_page_n("big5;", 4), 950);
}

TEST(Charset, MetaElementOfTheHead) {
    struct Case {
        const char* html;
        uint16_t code_page;
    } cases[] = {
        {"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\"></head>", 936},
        {"<HEAD><META CONTENT='text/html; CHARSET=Big5'></HEAD>", 950},
        {"<head><meta charset=\"gb2312\"></head>", 0},                       // quoted: empty name
        {"<head><meta charset=shift-jis><meta charset=gb2312></head>", 932},  // the first one counts
        {"<head><meta name=a><meta content=\"charset=euc-kr\"></head>", 949},
        {"<head><meta name=a>charset=gb2312</meta></head>", 0},              // only up to its '>'
        {"<head><!-- <meta charset=gb2312> --><script>'<meta charset=gb2312>'</script></head>", 0},
        {"<head><style>x{}</style></head><meta charset=gb2312>", 0},         // outside the head
        {"<meta charset=gb2312>", 0},                                        // no head at all
        {"<head><meta charset=latin1></head>", 0},
        {"<head><meta charset=gb2312", 936},                                 // cut at the end
    };
    for (const Case& c : cases) EXPECT_EQ(meta_code_page(c.html), c.code_page) << c.html;
}

TEST(HtmlBytesToText, CharsetFromMetaMarkOrDetection) {
    // Charset from the meta element: GB2312 bytes.
    EXPECT_NE(decode_html_bytes(read_fixture("legacy-gb2312.html")).find(L"<p>\u6CB3\u6D41\u8C03\u67E5"), std::wstring::npos);

    // The same bytes with a quoted charset fall back to the automatic rule (not UTF-8: ANSI).
    const std::string gb = "<head><meta charset=\"gb2312\"></head>\xCB\xAE\xD6\xCA";
    EXPECT_EQ(decode_html_bytes(gb), ansi(gb));

    // UTF-8 without any declaration.
    EXPECT_EQ(decode_html_bytes("<p>K\xC3\xB6ln \xE2\x82\xAC</p>"), L"<p>K\u00F6ln \u20AC</p>");

    // A byte-order mark wins over the meta element.
    EXPECT_EQ(decode_html_bytes("\xEF\xBB\xBF<head><meta charset=gb2312></head>\xC3\xB6"),
              L"<head><meta charset=gb2312></head>\u00F6");
    EXPECT_EQ(decode_html_bytes(std::string("\xFF\xFE<\0p\0>\0\xAC\x20", 10)), L"<p>\u20AC");
    EXPECT_EQ(decode_html_bytes(std::string("\xFE\xFF\0<\0p\0>\x20\xAC", 10)), L"<p>\u20AC");

    wchar_t* text = nullptr;
    int length = 0;
    EXPECT_FALSE(html_bytes_to_text(nullptr, 3, &text, &length));
    EXPECT_FALSE(html_bytes_to_text(reinterpret_cast<const uint8_t*>("x"), 0, &text, &length));
    EXPECT_EQ(text, nullptr);
}

TEST(HtmlFileToText, ReadsARealPage) {
    wchar_t out[4096];
    int length = 0;
    ASSERT_TRUE(html_file_to_text(fixture_path("article.html").c_str(), out, 4096, &length));
    const std::wstring text(out, length);
    EXPECT_EQ(text,
              L"Field notes \u2013 the river survey\n\n"
              L"River survey, spring\n\n"
              L"The survey covered twelve stations along the lower river & its delta.\n"
              L"Water was clear at most stations\u2014except after rain.\n\n"
              L"Stations\n\n"
              L"\tStation\tDepth (m)\tNotes\n\n"
              L"\tNorth ford\t1.4\t\n\tinner a\tinner b\n\n"
              L"\tMill\u00A0weir\t2.9\tcaf\u00E9 on the bank\n\n"
              L"Temperatures ranged from 9\u00B0C to 14\u00B0C.\n\n"
              L"Samples sealed <p> labels intact\n"
              L"Photographs archived\n\n"
              L"raw   data   kept\n\n"
              L"\u00A9 2019 The survey team \u2014 M\u00FCller, \u00D8stergaard, \u6C34\u8D28\n");

    ASSERT_TRUE(html_file_to_text(fixture_path("legacy-gb2312.html").c_str(), out, 4096, &length));
    EXPECT_EQ(std::wstring(out, length), L"\u6C34\u8D28\u62A5\u544A\n\n\u6CB3\u6D41\u8C03\u67E5\uFF1A\u6C34\u8D28\u826F\u597D\u3002\n\n\u6E29\u5EA6 9\u00B0C\n");
}

TEST(HtmlFileToText, MissingEmptyAndBadArguments) {
    testing_support::ScratchDir dir;
    wchar_t out[8] = {L'#'};
    int length = 5;
    EXPECT_FALSE(html_file_to_text(dir.file(L"missing.html").c_str(), out, 8, &length));
    ASSERT_TRUE(testing_support::write_file(dir.file(L"empty.html"), ""));
    EXPECT_FALSE(html_file_to_text(dir.file(L"empty.html").c_str(), out, 8, &length));
    ASSERT_TRUE(testing_support::write_file(dir.file(L"one.html"), "<p>x</p>"));
    EXPECT_FALSE(html_file_to_text(dir.file(L"one.html").c_str(), nullptr, 8, &length));
    EXPECT_FALSE(html_file_to_text(dir.file(L"one.html").c_str(), out, 0, &length));
    EXPECT_EQ(out[0], L'#');
    EXPECT_EQ(length, 5);
    EXPECT_TRUE(html_file_to_text(dir.file(L"one.html").c_str(), out, 8, &length));
    EXPECT_STREQ(out, L"x\n");
}
