/*
 * Tests the HTML text extractor and its helpers on wide and 8-bit input: stripping markup with
 * html_to_text, locating and removing elements, mapping charset names and meta elements to code
 * pages, decoding raw page bytes, and reading whole files. Each helper in the anonymous namespace
 * wraps one raw-buffer call into a std::wstring or value and checks its boolean result with
 * EXPECT, so a failing row of a table still reports its input. Most tests are tables run through
 * one helper, with the input streamed into the failure message. File tests read pages through the
 * extract_fixtures paths.
 */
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

// Converts a wide HTML string and returns the text html_to_text stored, using the length it
// reports rather than the '#' filler.
std::wstring strip(const std::wstring& html) {
    // html_to_text takes a non-const pointer, so it gets a writable copy; the pushed zero is what
    // the -1 length below relies on to find the end.
    std::vector<wchar_t> work(html.begin(), html.end());
    work.push_back(0);
    // One unit past the markup leaves room for a terminator even when the text is as long as its
    // source; the '#' filler shows any unit that was not written.
    std::vector<wchar_t> out(html.size() + 1, L'#');
    int length = -1;
    // A length of -1 means the input runs to its zero terminator.
    EXPECT_TRUE(html_to_text(work.data(), -1, out.data(), int(out.size()), &length));
    return std::wstring(out.data(), length);
}

// Returns an empty string when no text was handed back; the buffer the call allocates belongs to
// the caller and is released with std::free.
std::wstring decode_html_bytes(const std::string& bytes) {
    wchar_t* text = nullptr;
    int length = -1;
    // The -1 start value for length is overwritten on success; on failure text stays null and the
    // result below is empty.
    EXPECT_TRUE(html_bytes_to_text(reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()), &text, &length));
    std::wstring result = text ? std::wstring(text, length) : L"";
    std::free(text);
    return result;
}

// Gives 0 when no usable charset is declared in the meta elements the function considers.
uint16_t meta_code_page(const std::string& html) {
    return html_meta_code_page(reinterpret_cast<const uint8_t*>(html.data()), int(html.size()));
}

}  // namespace

// Each row pairs markup with the exact text expected, including the tabs for cells and the line
// breaks that blocks and breaks leave behind.
TEST(HtmlToText, TagsBreaksReferencesAndFolding) {
    struct Case {
        const wchar_t* html;
        const wchar_t* text;
    } cases[] = {
        {L"a<p>b</p>c", L"a\nb\nc"},
        {L"a<P>b</P>c", L"a\nb\nc"},                            // names in any case
        {L"<td>1<td>2", L"\t1\t2"},
        {L"<pre>x</pre>", L"x\n"},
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
        {L"caf&eacute; &#8212; &bogus; &#x41;&times", L"caf\u00E9 \u2014 &bogus; A\u00D7"},
        {L"a<b", L"a"},                                           // an unclosed tag ends the text
        {L"a<td class", L"a"},
        {L"<table><tr><td>1<table><tr><td>2<td>3</table><td>4</table>", L"\t1\n\n\t2\t3\n\t4\n"},
        {L"a<p><p><p><p>b", L"a\n\nb"},                          // three blank lines become one
        {L"<p>\n  \n<p>a\n\n\nb\n \t\n", L"a\n\nb\n"},            // leading and trailing blanks go
        {L"&nbsp;&nbsp;<br>text<br>\u3000<br>&nbsp;", L"text\n"},  // no-break spaces are blank
        {L"a\r\n\r\n\r\n\r\nb", L"a\r\n\r\nb"},
        {L"a\n\r\n\r\n\rb", L"a\n\r\n\rb"},                       // LF CR is one break
        {L"a\r\r\r\rb", L"a\r\rb"},                               // CR CR is two breaks
        {L"", L""},
    };
    // The markup is streamed into the failure message so a failing row can be identified.
    for (const Case& c : cases) EXPECT_EQ(strip(c.html), c.text) << c.html;
}

// Words of adjacent blocks never join; words of inline elements do.
TEST(HtmlToText, BlockElementsEndALineInEitherCase) {
    // Rows compare block and inline elements in mixed letter case; only exact block names end a
    // line.
    struct Case {
        const wchar_t* html;
        const wchar_t* text;
    } cases[] = {
        {L"<div>Version</div><div>Changes</div>", L"Version\nChanges\n"},  // one break between blocks
        {L"<DIV>Version</DIV><Div>Changes</dIV>", L"Version\nChanges\n"},
        {L"<ul><li>Home<li>Introduction</ul><UL><LI>Documentation</LI></UL>", L"Home\nIntroduction\nDocumentation\n"},
        {L"<dl><dt>Term<dd>Meaning</dl>", L"Term\nMeaning\n"},
        {L"<TABLE><TR><TH>Name<TH>Size<TR><TD>a<TD>1</TABLE>", L"\tName\tSize\n\ta\t1\n"},
        {L"<title>Table of Contents</title><h2>1. Introduction</h2><H3>1.1. Version</H3>",
         L"Table of Contents\n\n1. Introduction\n\n1.1. Version\n"},
        {L"<section>a</section><article>b</article><header>c</header><footer>d</footer><nav>e</nav>"
         L"<aside>f</aside><main>g</main><figure>h<figcaption>i</figcaption></figure><address>j</address>",
         L"a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n"},
        {L"<blockquote>q</blockquote><pre>p</pre><caption>c</caption><form>f</form><fieldset><legend>l"
         L"</legend></fieldset><select><option>o1<option>o2</select><details><summary>s</summary></details>",
         L"q\np\nc\nf\nl\no1\no2\ns\n"},
        {L"<thead><tr><td>h</thead><tbody><tr><td>b</tbody><tfoot><tr><td>f</tfoot><ol><li>x</ol>",
         L"\th\n\n\tb\n\n\tf\nx\n"},
        {L"a<b>bold</b><I>it</I><span>s</span><EM>e</EM><strong>s</strong><code>c</code><A href=x>l</A>z",
         L"aboldits" L"esclz"},                                                // inline elements join
        {L"x<divx>y<Lix>z<sections>w", L"xyzw"},                              // longer names are other tags
    };
    // Same loop as the first table, with the markup as the failure message.
    for (const Case& c : cases) EXPECT_EQ(strip(c.html), c.text) << c.html;
}

// The text "abcdef\n" is 7 units long; each capacity checks cutting, exact fit and spare room.
TEST(HtmlToText, OutputAtAndPastTheCapacity) {
    const std::wstring text = L"<p>abcdef</p>";  // gives "abcdef\n": 7 units
    // Capacities 1 and 6 cut the text, 7 fits it with no terminator, and 8 and 20 leave room for
    // one.
    for (int capacity : {1, 6, 7, 8, 20}) {
        std::vector<wchar_t> work(text.begin(), text.end());
        work.push_back(0);
        // Two spare '#' units: the first must hold the terminator or stay untouched, the second
        // shows nothing was written past it.
        std::vector<wchar_t> out(capacity + 2, L'#');
        int length = -1;
        // Here the input length is passed explicitly instead of -1.
        ASSERT_TRUE(html_to_text(work.data(), int(text.size()), out.data(), capacity, &length));
        // For capacity 6 the result is 6 units and out[6] keeps its '#'; for capacity 8 it is 7
        // units and out[7] must be 0.
        const int expected = capacity < 7 ? capacity : 7;
        EXPECT_EQ(length, expected) << capacity;
        EXPECT_EQ(std::wstring(out.data(), expected), std::wstring(L"abcdef\n", expected));
        if (expected < capacity) EXPECT_EQ(out[expected], 0) << capacity;
        else EXPECT_EQ(out[capacity], L'#') << capacity;  // no terminator without room
        // The unit after the capacity must never be touched, whatever the capacity.
        EXPECT_EQ(out[capacity + 1], L'#');
    }
}

// A null input, a null output or a zero capacity must each fail before anything is written.
TEST(HtmlToText, BadArgumentsLeaveTheOutputAlone) {
    wchar_t text[] = L"<p>x";
    wchar_t out[4] = {L'#', L'#', L'#', L'#'};
    // A sentinel value that no successful call would report, so an unexpected write to the length
    // shows up.
    int length = 77;
    EXPECT_FALSE(html_to_text(nullptr, -1, out, 4, &length));
    EXPECT_FALSE(html_to_text(text, -1, nullptr, 4, &length));
    EXPECT_FALSE(html_to_text(text, -1, out, 0, &length));
    // None of the failed calls may have touched the output or the length.
    EXPECT_EQ(out[0], L'#');
    EXPECT_EQ(length, 77);
    // With a null length pointer the conversion still runs and terminates its output.
    EXPECT_TRUE(html_to_text(text, -1, out, 4, nullptr));  // the length is optional
    EXPECT_STREQ(out, L"x");
}

// find_html_element reports the offset of the opening '<' and the span through the closing tag's
// '>', or through the end of the text when the element never closes.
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
        // The -5 sentinels are overwritten when an element is found.
        int start = -5, length = -5;
        const bool found = find_html_element(c.text, c.tag, &start, &length);
        EXPECT_EQ(found, c.start >= 0) << c.text;
        if (found) {
            EXPECT_EQ(start, c.start) << c.text;
            EXPECT_EQ(length, c.length) << c.text;
        }
        // Each byte is widened unchanged, so the wide overload must report the same offsets and
        // spans as the 8-bit one.
        std::wstring wide(c.text, c.text + strlen(c.text));
        std::wstring wide_tag(c.tag, c.tag + strlen(c.tag));
        int wstart = -5, wlength = -5;
        EXPECT_EQ(find_html_element(wide.c_str(), wide_tag.c_str(), &wstart, &wlength), found) << c.text;
        if (found) {
            EXPECT_EQ(wstart, start);
            EXPECT_EQ(wlength, length);
        }
    }

    // Holds a closed element, a self-closed one, a comment and an unclosed upper-case element, 44
    // bytes in all.
    char text[] = "a<style>x</style>b<style/>c<!--d-->e<STYLE>f";
    // The result is the remaining length: the three style elements go, the unclosed one running to
    // the end, leaving the 12 bytes "abc<!--d-->e".
    EXPECT_EQ(remove_elements(text, "style"), 12);
    EXPECT_STREQ(text, "abc<!--d-->e");
    // remove_spans drops the comment by its two markers, leaving 4 bytes.
    EXPECT_EQ(remove_spans(text, "<!--", "-->"), 4);
    EXPECT_STREQ(text, "abce");
    wchar_t wtext[] = L"1<?a?>2<?b";
    // The unclosed "<?b" is removed through the end, leaving 2 units.
    EXPECT_EQ(remove_spans(wtext, L"<?", L"?>"), 2);
    EXPECT_STREQ(wtext, L"12");
}

// Names are matched regardless of case, spacing and surrounding quotes; unknown, empty and null
// names give 0.
TEST(Charset, CodePagesByName) {
    struct Case {
        const char* name;
        uint16_t code_page;
    } cases[] = {
        {"utf-8", 65001},       {"UTF-8", 65001},         {"utf8", 65001},        {"shift-jis", 932},
        {"Shift_JIS", 932},     {"sjis", 932},            {"euc-kr", 949},        {"ks_c_5601-1987", 949},
        {"GB2312", 936},        {"gbk", 936},             {"gb18030", 54936},     {"big5", 950},
        {"johab", 1361},        {"JOHAB", 1361},          {"windows-1251", 1251}, {"CP1251", 1251},
        {"koi8-r", 20866},      {"KOI8-U", 21866},        {"iso-8859-5", 28595},  {"iso-8859-1", 1252},
        {"us-ascii", 1252},     {"latin2", 28592},        {"euc-jp", 20932},      {"iso-2022-jp", 50220},
        {"utf-16", 1200},       {"UTF-16BE", 1201},       {"utf-32", 12000},      {"UTF-32BE", 12001},       {"x-mac-cyrillic", 10007}, {" \"utf-8\" ", 65001},
        {"ibm037", 37},         {"cp875", 875},           // not in the table: the platform's charset information
        {"utf-8x", 0},          {"no-such-charset", 0},   {"utf 8", 0},           {"", 0},
        {nullptr, 0},
    };
    // A code page this system cannot convert counts as unknown.
    for (const Case& c : cases) {
        // The expectation follows the test machine: a code page the system cannot convert is
        // expected as 0.
        const bool convertible = is_wide_code_page(c.code_page) || IsValidCodePage(c.code_page);
        // A null name is printed as "null" since streaming a null char pointer is not allowed.
        EXPECT_EQ(charset_code_page(c.name), convertible ? c.code_page : 0) << (c.name ? c.name : "null");
    }
    // Only the first 4 characters are read, so the ';' is not part of the name.
    EXPECT_EQ(charset_code_page_n("big5;", 4), 950);
}

// Rows cover both forms of the meta element, quoting, upper case, the first usable declaration
// winning, and declarations hidden in comments, scripts or after the head.
TEST(Charset, MetaElementOfTheHead) {
    struct Case {
        const char* html;
        uint16_t code_page;
    } cases[] = {
        {"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\"></head>", 936},
        {"<HEAD><META CONTENT='text/html; CHARSET=Big5'></HEAD>", 950},
        {"<head><meta charset=\"gb2312\"></head>", 936},                     // quoted
        {"<head><meta charset='euc-kr'></head>", 949},
        {"<head><meta charset = \"Shift_JIS\" /></head>", 932},
        {"<head><meta http-equiv=Content-Type content='text/html; charset=\"koi8-r\"'></head>", 20866},
        {"<head><meta charset=utf-16></head>", 65001},                       // read as 8-bit: not UTF-16
        {"<head><meta charset=bogus><meta charset=windows-1251></head>", 1251},
        {"<head><meta name=charset-note content=x></head>", 0},
        {"<head><meta charset=shift-jis><meta charset=gb2312></head>", 932},  // the first one counts
        {"<head><meta name=a><meta content=\"charset=euc-kr\"></head>", 949},
        {"<head><meta name=a>charset=gb2312</meta></head>", 0},              // only up to its '>'
        {"<head><!-- <meta charset=gb2312> --><script>'<meta charset=gb2312>'</script></head>", 0},
        {"<head><style>x{}</style></head><meta charset=gb2312>", 0},         // outside the head
        {"<meta charset=gb2312><body>", 936},                                // no head: before the body
        {"<body><meta charset=gb2312>", 0},
        {"<head><meta charset=latin1></head>", 1252},
        {"<head><meta charset=gb2312", 936},                                 // cut at the end
    };
    // Each page is read as 8-bit bytes; the code page is expected or 0.
    for (const Case& c : cases) EXPECT_EQ(meta_code_page(c.html), c.code_page) << c.html;
}

// Decoding picks the charset from a byte-order mark, a meta element, or from the bytes themselves.
TEST(HtmlBytesToText, CharsetFromMetaMarkOrDetection) {
    // Charset from the meta element: GB2312 bytes.
    EXPECT_NE(decode_html_bytes(read_fixture("legacy-gb2312.html")).find(L"<p>\u6CB3\u6D41\u8C03\u67E5"), std::wstring::npos);

    // A page per family of charsets, named in either form of meta element.
    struct Family {
        // The name written into the meta element.
        const char* charset;
        // The encoded body bytes that follow the markup.
        std::string bytes;
        // The text those bytes must decode to.
        const wchar_t* text;
    } families[] = {
        {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0", L"\u041F\u0440\u0438\u0432\u0435\u0442 \u043C\u0438\u0440"},
        {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", L"\u041F\u0440\u0438\u0432\u0435\u0442"},
        {"Shift_JIS", "\x93\xFA\x96\x7B\x8C\xEA", L"\u65E5\u672C\u8A9E"},
        {"euc-kr", "\xC7\xD1\xB1\xB9\xBE\xEE", L"\uD55C\uAD6D\uC5B4"},
        {"gbk", "\xD6\xD0\xCE\xC4", L"\u4E2D\u6587"},
        {"big5", "\xA4\xA4\xA4\xE5", L"\u4E2D\u6587"},
    };
    // Each family is tried with a quoted meta inside a head and with the http-equiv form before a
    // body with no head.
    for (const Family& f : families) {
        const std::string quoted = std::string("<head><meta charset=\"") + f.charset + "\"></head>";
        const std::string content = std::string("<meta http-equiv=Content-Type content=\"text/html; charset=") +
                                    f.charset + "\"><body>";
        // The markup prefix is plain ASCII, so its expected text is taken from ansi() and only the
        // body depends on the declared charset.
        EXPECT_EQ(decode_html_bytes(quoted + f.bytes), ansi(quoted) + f.text) << f.charset;
        EXPECT_EQ(decode_html_bytes(content + f.bytes), ansi(content) + f.text) << f.charset;
    }

    // UTF-16 without a byte-order mark, told by its zero bytes, in both byte orders.
    const std::wstring page = L"<html><body><p>\u041F\u0440\u0438\u0432\u0435\u0442, K\u00F6ln</p></body></html>";
    // Builds the page as UTF-16 and UTF-32 in both byte orders; every character of the page fits
    // in one unit, so each unit is one code point.
    std::string le, be, le32, be32;
    for (wchar_t c : page) {
        // UTF-16 little-endian: low byte first, then high byte.
        le += char(c & 0xFF), le += char(c >> 8);
        be += char(c >> 8), be += char(c & 0xFF);
        // UTF-32 pads each code point with two zero high bytes, placed after the low bytes for
        // little-endian and before them for big-endian.
        le32 += char(c & 0xFF), le32 += char(c >> 8), le32 += std::string(2, '\0');
        be32 += std::string(2, '\0'), be32 += char(c >> 8), be32 += char(c & 0xFF);
    }
    EXPECT_EQ(decode_html_bytes(le), page);
    EXPECT_EQ(decode_html_bytes(be), page);
    // And UTF-32, with a character beyond the first plane.
    EXPECT_EQ(decode_html_bytes(le32), page);
    EXPECT_EQ(decode_html_bytes(be32), page);
    // Four little-endian bytes of one code point beyond the first plane must come back as the
    // two-unit surrogate pair.
    EXPECT_EQ(decode_html_bytes(le32 + std::string("\x00\xF6\x01\x00", 4)), page + L"\xD83D\xDE00");

    // UTF-8 without any declaration.
    EXPECT_EQ(decode_html_bytes("<p>K\xC3\xB6ln \xE2\x82\xAC</p>"), L"<p>K\u00F6ln \u20AC</p>");

    // A byte-order mark wins over the meta element.
    EXPECT_EQ(decode_html_bytes("\xEF\xBB\xBF<head><meta charset=gb2312></head>\xC3\xB6"),
              L"<head><meta charset=gb2312></head>\u00F6");
    // The length is given explicitly because the bytes contain zeros; the mark itself is not part
    // of the text.
    EXPECT_EQ(decode_html_bytes(std::string("\xFF\xFE<\0p\0>\0\xAC\x20", 10)), L"<p>\u20AC");
    EXPECT_EQ(decode_html_bytes(std::string("\xFE\xFF\0<\0p\0>\x20\xAC", 10)), L"<p>\u20AC");

    // The out parameters start null and zero so a failed call can be seen leaving them alone.
    wchar_t* text = nullptr;
    int length = 0;
    EXPECT_FALSE(html_bytes_to_text(nullptr, 3, &text, &length));
    // Zero bytes of input fail just as a null pointer does, and the text pointer stays null.
    EXPECT_FALSE(html_bytes_to_text(reinterpret_cast<const uint8_t*>("x"), 0, &text, &length));
    EXPECT_EQ(text, nullptr);
}

// Reads, decodes and strips a whole page, covering entities, nested tables, preformatted text and
// no-break spaces together.
TEST(HtmlFileToText, ReadsARealPage) {
    wchar_t out[4096];
    int length = 0;
    // The buffer of 4096 units is larger than the expected text, so nothing is cut.
    ASSERT_TRUE(html_file_to_text(fixture_path("article.html").c_str(), out, 4096, &length));
    const std::wstring text(out, length);
    EXPECT_EQ(text,
              L"Field notes \u2013 the river survey\n\n"
              L"River survey, spring\n\n"
              L"The survey covered twelve stations along the lower river & its delta.\n"
              L"Water was clear at most stations\u2014except after rain.\n\n"
              L"Stations\n\n"
              L"\tStation\tDepth (m)\tNotes\n\n"
              L"\tNorth ford\t1.4\t\n\n\tinner a\tinner b\n\n"
              L"\tMill\u00A0weir\t2.9\tcaf\u00E9 on the bank\n\n"
              L"Temperatures ranged from 9\u00B0C to 14\u00B0C.\n\n"
              L"Samples sealed <p> labels intact\n\n"
              L"Photographs archived\n\n"
              L"raw   data   kept\n\n"
              L"\u00A9 2019 The survey team \u2014 M\u00FCller, \u00D8stergaard, \u6C34\u8D28\n");

    // This page declares its charset only in a meta element.
    ASSERT_TRUE(html_file_to_text(fixture_path("legacy-gb2312.html").c_str(), out, 4096, &length));
    EXPECT_EQ(std::wstring(out, length), L"\u6C34\u8D28\u62A5\u544A\n\n\u6CB3\u6D41\u8C03\u67E5\uFF1A\u6C34\u8D28\u826F\u597D\u3002\n\n\u6E29\u5EA6 9\u00B0C\n");
}

// A missing or empty file, a null output and a zero capacity each fail without touching out or
// length.
TEST(HtmlFileToText, MissingEmptyAndBadArguments) {
    testing_support::ScratchDir dir;
    // Only the first unit holds '#'; that is the unit the failed calls must leave alone.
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
    // A valid file and buffer succeed and terminate the text.
    EXPECT_TRUE(html_file_to_text(dir.file(L"one.html").c_str(), out, 8, &length));
    EXPECT_STREQ(out, L"x\n");
}
