/*
 * Tests the markup helpers. decode_entities turns named and numeric character references into
 * UTF-16. find_element and parse_element locate whole elements in wide text, either
 * null-terminated or bounded by a count. markup_text_nodes strips markup down to its text. Most
 * checks are case tables run in loops that print the input on failure. A randomized test truncates
 * or mutates a sample page, runs every scanner on GuardedBlock copies, and asserts that each
 * returned pointer stays within its input.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <random>
#include <string>
#include <vector>

#include "core/entities.h"
#include "core/markup.h"
#include "core/text.h"
#include "core/tests/support/guarded_block.h"

using testing_support::GuardedBlock;

namespace {

// The output is sized to the input length plus one, on the premise that decoding never lengthens
// text. It is prefilled with '#' so that units the decoder never wrote stay non-zero.
std::wstring decoded(const std::wstring& text) {
    std::vector<wchar_t> out(text.size() + 1, L'#');
    EXPECT_TRUE(decode_entities(text.c_str(), out.data()));
    return std::wstring(out.data());
}

}  // namespace

// The loop checks four things for each of the 254 rows: its stored length matches its text, the
// text starts with '&' and ends with ';', it decodes to its own character, and it is not before
// the previous row once ASCII letters are lowered.
TEST(EntityTable, HoldsTheHtml4ReferencesInFoldedOrder) {
    int count = 0;
    const EntityRow* rows = entity_table(&count);
    ASSERT_EQ(count, 254);
    for (int i = 0; i < count; ++i) {
        const std::wstring text = rows[i].text;
        EXPECT_EQ(int(text.size()), rows[i].length) << i;
        EXPECT_EQ(text.front(), L'&');
        EXPECT_EQ(text.back(), L';');
        // Every row decodes to its own character.
        EXPECT_EQ(decoded(text), std::wstring(1, rows[i].character)) << i;
        if (i == 0) continue;
        std::wstring a = rows[i - 1].text, b = text;
        for (auto& c : a) c = to_lower_ascii(c);
        for (auto& c : b) c = to_lower_ascii(c);
        EXPECT_LE(a, b) << "rows " << i - 1 << " and " << i;
    }
    // The whole HTML 4 set, apos and the old name.
    EXPECT_EQ(decoded(L"&divide;&times;&zwnj;&zwj;&lrm;&rlm;&apos;"), L"\u00F7\u00D7\u200C\u200D\u200E\u200F'");
    EXPECT_EQ(decoded(L"&brkbar;&brvbar;"), L"\u00A6\u00A6");
}

// A numeric value at or above 0x10000 becomes a surrogate pair. 65536 minus 0x10000 is 0, giving
// D800 and DC00, and 0x10FFFF gives DBFF and DFFF. Any larger value, including the overflowing
// decimal, becomes FFFD. Among the named rows, "&notit;" decodes only its "not" prefix, a name
// that may drop ';', and keeps "it;".
TEST(DecodeEntities, EveryKindOfReference) {
    struct Case {
        const wchar_t* input;
        const wchar_t* expected;
    } cases[] = {
        {L"&amp;lt;", L"&lt;"},                            // one pass, no double decoding
        {L"&Auml;&auml;", L"\u00C4\u00E4"},
        {L"&AUML;", L"&AUML;"},                             // case must match a row exactly
        {L"&#8217;&#x2019;&#X2019;&#x3c;", L"\u2019\u2019\u2019<"},
        {L"&#8217 x&#x3C-", L"\u2019 x<-"},                // numeric without ';'
        {L"&#; &#x; &#xg;", L"&#; &#x; &#xg;"},             // no digits
        {L"&#0;&#xD800;&#xdfff;", L"\uFFFD\uFFFD\uFFFD"},    // zero and surrogates
        {L"&#65;&#065;&#x41;&#x0041;", L"AAAA"},
        {L"&#150;&#x80;&#x9F;", L"\u2013\u20AC\u0178"},     // the windows-1252 numbers
        {L"&#65535;", L"\uFFFF"},
        {L"&#65536;", L"\xD800\xDC00"},                     // beyond one unit: a surrogate pair
        {L"&#1114111;&#x1F600;", L"\xDBFF\xDFFF\xD83D\xDE00"},
        {L"&#1114112;&#x110000;", L"\uFFFD\uFFFD"},          // beyond Unicode
        {L"&#99999999999999999999999;", L"\uFFFD"},
        {L"&bogus; &amp &lt3 &gt", L"&bogus; & <3 >"},      // unknown name; legacy without ';'
        {L"&copy2015 &ampx &nbspx", L"\u00A92015 &x \u00A0x"},
        {L"&euro &hellip &apos", L"&euro &hellip &apos"},   // only legacy names may drop ';'
        {L"&&amp;;", L"&&;"},
        {L"&not;&notin;&notit;", L"\u00AC\u2209\u00ACit;"}, // prefixes of other names
        {L"&sup1;&sup;&supe;&sup3;&sup2x", L"\u00B9\u2283\u2287\u00B3\u00B2x"},
        {L"&zeta;&Zeta;&yuml;&Yuml;", L"\u03B6\u0396\u00FF\u0178"},
        {L"&euro;&nbsp;&quot;&apos;", L"\u20AC\u00A0\"'"},
        {L"&1; &; & x &", L"&1; &; & x &"},
        {L"", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(decoded(c.input), c.expected) << c.input;
}

TEST(DecodeEntities, WorksInPlaceAndRefusesNull) {
    wchar_t text[] = L"a&lt;b&#8217;&#128512;c&#65536&#x10000&ampd";
    // Decoding in place works because each reference is at least as long as what it produces. For
    // example, "&#128512;" is 9 units and yields 2.
    ASSERT_TRUE(decode_entities(text, text));
    EXPECT_STREQ(text, L"a<b\u2019\xD83D\xDE00" L"c\xD800\xDC00\xD800\xDC00&d");
    wchar_t out[4];
    EXPECT_FALSE(decode_entities(nullptr, out));
    EXPECT_FALSE(decode_entities(L"x", nullptr));
}

TEST(FindElement, NestedElementsOfTheSameName) {
    const wchar_t* text = L"<ul><li>a<li>b</li></li><li>c</li></ul>";
    const wchar_t *start, *end, *content_start, *content_end;
    // The first <li> is paired with the outer </li>, not the inner one, so same-name nesting is
    // counted. Start is 4 units in, after "<ul>".
    ASSERT_TRUE(find_element(text, -1, L"li", &start, &end, &content_start, &content_end));
    EXPECT_EQ(start - text, 4);
    // end and content_end point at the last unit, which is why end + 1 is taken.
    EXPECT_EQ(std::wstring(start, end + 1), L"<li>a<li>b</li></li>");
    EXPECT_EQ(std::wstring(content_start, content_end + 1), L"a<li>b</li>");
}

TEST(FindElement, CasesOfMatchingAndFailure) {
    struct Case {
        const wchar_t* text;
        const wchar_t* tag;
        const wchar_t* element;  // null: not found
        const wchar_t* content;
    } cases[] = {
        {L"<bodyx>no</bodyx><body>yes</body>", L"body", L"<body>yes</body>", L"yes"},
        {L"<body\n>t</body>", L"body", nullptr, nullptr},                      // line break after the name
        {L"<BODY>t</BODY>", L"body", nullptr, nullptr},                        // case-sensitive
        {L"<!-- <body>c</body> --><body>t</body>", L"body", L"<body>t</body>", L"t"},
        {L"<![CDATA[<body>c</body>]]><body>t</body>", L"body", L"<body>t</body>", L"t"},
        {L"<!-- a -- b -- --><x>t</x>", L"x", L"<x>t</x>", L"t"},              // "--" inside a comment
        {L"<x a='1'>u<!-- </x> -->v<![CDATA[</x>]]></x>", L"x", L"<x a='1'>u<!-- </x> -->v<![CDATA[</x>]]></x>",
         L"u<!-- </x> -->v<![CDATA[</x>]]>"},                                   // content keeps them, end tag after
        {L"<x title=\"<!-- > -->\">t</x>", L"x", L"<x title=\"<!-- > -->\">t</x>", L"t"},
        {L"<p>x<br>y</p>", L"p", nullptr, nullptr},                            // unclosed tag inside
        {L"<a><b></a></b>", L"a", nullptr, nullptr},                           // crossed end tags
        {L"<a>text</ab>", L"a", nullptr, nullptr},                             // end name longer
        {L"<a>text</a  >", L"a", L"<a>text</a  >", L"text"},
        {L"<a>text", L"a", nullptr, nullptr},                                  // unclosed at the end
        {L"<a", L"a", nullptr, nullptr},
        {L"<!-- <a></a>", L"a", nullptr, nullptr},                             // comment never ends
        {L"<a></a>", L"a", L"<a></a>", L""},
        {L"<a><b/><c x='y'/></a>", L"a", L"<a><b/><c x='y'/></a>", L"<b/><c x='y'/>"},
        {L"x < y <a>1</a>", L"a", L"<a>1</a>", L"1"},
    };
    for (const Case& c : cases) {
        const wchar_t *start = nullptr, *end = nullptr, *cs = nullptr, *ce = nullptr;
        const bool found = find_element(c.text, -1, c.tag, &start, &end, &cs, &ce);
        // Found must agree with whether the table expects an element. When it is absent, the
        // output pointers are not examined.
        ASSERT_EQ(found, c.element != nullptr) << c.text;
        if (!found) continue;
        EXPECT_EQ(std::wstring(start, end + 1), c.element) << c.text;
        EXPECT_EQ(std::wstring(cs, ce + 1), c.content) << c.text;
    }
}

TEST(FindElement, SelfClosingCountLimitAndBadArguments) {
    const wchar_t* text = L"<r><img src='a'/></r>";
    // cs and ce start out non-null, so the later null checks show that a self-closing element
    // clears its content pointers.
    const wchar_t *start, *end, *cs = text, *ce = text;
    ASSERT_TRUE(find_element(text, -1, L"img", &start, &end, &cs, &ce));
    EXPECT_EQ(std::wstring(start, end + 1), L"<img src='a'/>");
    EXPECT_EQ(cs, nullptr);
    EXPECT_EQ(ce, nullptr);

    // The text is exactly 21 units. A count of 20 drops the final '>' of "</r>", so the element
    // can no longer close.
    EXPECT_TRUE(find_element(text, 21, L"r", nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(find_element(text, 20, L"r", nullptr, nullptr, nullptr, nullptr));  // end tag cut off
    EXPECT_FALSE(find_element(nullptr, -1, L"r", nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(find_element(text, -1, L"", nullptr, nullptr, nullptr, nullptr));
}

TEST(ParseElement, ReadsNameExtentAndSelfClosing) {
    MarkupElement e;
    // The leading "xx" is skipped up to the first '<'. Blanks may follow '<', and the name may
    // contain '-' and digits.
    ASSERT_TRUE(parse_element(L"xx<  item-1 a=b>v</item-1>", -1, &e));
    EXPECT_EQ(std::wstring(e.name, e.name_length), L"item-1");
    EXPECT_FALSE(e.closes_itself);
    EXPECT_EQ(std::wstring(e.content_start, e.content_end + 1), L"v");

    ASSERT_TRUE(parse_element(L"<br/>", -1, &e));
    EXPECT_TRUE(e.closes_itself);
    EXPECT_EQ(std::wstring(e.name, e.name_length), L"br");

    EXPECT_FALSE(parse_element(L"</a>", -1, &e));   // an end tag
    EXPECT_FALSE(parse_element(L"< >x</>", -1, &e));  // no name
    EXPECT_FALSE(parse_element(L"no tag", -1, &e));
}

TEST(ParseElement, DeepNestingFailsWithoutExhaustingTheStack) {
    auto nested = [](int depth) {
        std::wstring s;
        for (int i = 0; i < depth; ++i) s += L"<d>";
        s += L"x";
        for (int i = 0; i < depth; ++i) s += L"</d>";
        return s;
    };
    MarkupElement e;
    // kMaxElementNesting levels still parse, with end at the last unit. 200000 levels must fail
    // outright, which the test name ties to not exhausting the stack.
    const std::wstring fits = nested(kMaxElementNesting);
    ASSERT_TRUE(parse_element(fits.c_str(), -1, &e));
    EXPECT_EQ(e.end, fits.c_str() + fits.size() - 1);
    const std::wstring deep = nested(200000);
    EXPECT_FALSE(parse_element(deep.c_str(), -1, &e));
}

// Truncated and mutated markup, each in a block that ends at an inaccessible page:
// no scan may read past the count or the terminator, and the decoder's output never
// outgrows its input.
TEST(MarkupRobustness, MutatedInputsStayInsideTheirBuffers) {
    const std::wstring page =
        L"<?xml version=\"1.0\"?><!DOCTYPE html><html><head><title>T&amp;C &#8217;s</title>"
        L"<!-- note -- here --><![CDATA[ <body> ]]></head><body class=\"x\"><ul><li>a<li>b</li></li>"
        L"<li><img src='i.png'/>&eacute;&#233;&#x41;&bogus</li></ul><p>x<br>y</p></body></html>";
    const wchar_t pool[] = L"<>/!-[]&#;x0 \"'";
    // A fixed seed makes every failing round reproducible.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 3000; ++round) {
        std::wstring s = page;
        // Every third round truncates to a random length from 0 to the full size. Other rounds
        // overwrite 1 to 8 random units with characters from pool.
        if (round % 3 == 0) {
            s.resize(rng() % (s.size() + 1));
        } else {
            const int edits = 1 + int(rng() % 8);
            for (int k = 0; k < edits && !s.empty(); ++k)
                s[rng() % s.size()] = pool[rng() % (sizeof(pool) / sizeof(pool[0]) - 1)];
        }
        // Counted: no terminator at all after the counted units.
        GuardedBlock counted(s.data(), s.size() * sizeof(wchar_t));
        const wchar_t* text = counted.as<wchar_t>();
        const int count = int(s.size());
        for (const wchar_t* tag : {L"li", L"body", L"img", L"p", L"title"}) {
            const wchar_t *start = nullptr, *end = nullptr, *cs = nullptr, *ce = nullptr;
            if (find_element(text, count, tag, &start, &end, &cs, &ce)) {
                // ce >= cs - 1 allows empty content, where the content end falls one unit before
                // its start, as in "<a></a>".
                ASSERT_TRUE(start >= text && end < text + count && start < end);
                if (cs) {
                    ASSERT_TRUE(cs > start && ce < end && ce >= cs - 1);
                }
            }
        }
        MarkupElement e;
        if (parse_element(text, count, &e)) {
            ASSERT_TRUE(e.end < text + count);
        }

        // The decoder gets a separate terminated copy because it reads up to the terminator rather
        // than a count. Decoding it in place must not make it longer.
        GuardedBlock terminated((s.size() + 1) * sizeof(wchar_t));
        wchar_t* t = terminated.as<wchar_t>();
        std::copy(s.begin(), s.end(), t);
        t[s.size()] = 0;
        ASSERT_TRUE(decode_entities(t, t));
        ASSERT_LE(std::wcslen(t), s.size());
    }
}

// The cases expect a '\n' between the text of different elements unless a blank is already at the
// boundary. A comment between two runs joins them with nothing, and an unterminated tag, comment
// or CDATA drops everything from that point on.
TEST(MarkupTextNodes, KeepsTextNodesOnly) {
    struct Case {
        const wchar_t* markup;
        const wchar_t* text;
    } cases[] = {
        {L"<?xml version=\"1.0\"?><a><b>one</b><c>two</c></a>", L"one\ntwo"},        // elements kept apart
        {L"<a> one </a><b>two</b>", L" one two"},                                  // blanks already part
        {L"<t>A &amp; B &#x41;&lt;</t>", L"A & B A<"},
        {L"<t><![CDATA[<b>&amp;</b>]]></t><u>x</u>", L"<b>&amp;</b>\nx"},          // CDATA as written
        {L"<!DOCTYPE r [ <!ENTITY e \"v\"> ]><r>x<!-- <y>z</y> -->w</r>", L"xw"},           // a comment joins
        {L"<a title='1>2' b=\"<\">x</a>", L"x"},                                    // quoted '>'
        {L"x<a", L"x"},                                                             // unterminated tag
        {L"x<!-- y", L"x"},
        {L"x<![CDATA[y", L"x"},
        {L"", L""},
    };
    for (const Case& c : cases) {
        // The working copy includes the terminator. The check below confirms that the call writes
        // a new one at the returned length.
        std::vector<wchar_t> work(c.markup, c.markup + wcslen(c.markup) + 1);
        const int length = markup_text_nodes(work.data(), int(wcslen(c.markup)));
        EXPECT_EQ(std::wstring(work.data(), length), c.text) << c.markup;
        EXPECT_EQ(work[length], 0);
    }
    // A null buffer gives length 0 whatever count is passed.
    EXPECT_EQ(markup_text_nodes(nullptr, 3), 0);
}
