// The web result digest over hand-written result pages, the attribute tests it is
// built on, and the search address of a query.
#include "extract/web_digest.h"

#include <gtest/gtest.h>

#include <string>

#include "extract/web_engine.h"

namespace {

// Relative link addresses are joined to this base in the expected digests.
constexpr wchar_t kBase[] = L"https://engine.test";

// A result page around the given list items.
std::wstring page_with(const std::wstring& items) {
    // Wraps the items in the body, content div and results list that digest_page looks for.
    return L"<html><head><title>r</title></head><body><div id=\"b_content\"><ol id=\"b_results\">" + items +
           L"</ol></div></body></html>";
}

bool digest(std::wstring page, std::wstring* out) {
    WideString reply;
    // The reply is copied to out even when digest_page fails.
    const bool ok = digest_page(page.data(), int(page.size()), kBase, &reply);
    *out = reply.c_str();
    return ok;
}

TEST(AttributeHasWord, FindsWholeWordsInQuotedValues) {
    // Attribute names and words match regardless of case, spaces may surround '=', and single or
    // double quotes are accepted. A word must be whole, so "b_algo_x" fails, and the attribute
    // name must be whole, so "data-class" fails. An unquoted value does not count, and a later
    // repeat of the attribute is also read.
    struct Case {
        const wchar_t* tag;
        const wchar_t* attribute;
        const wchar_t* word;
        bool expected;
    } cases[] = {
        {L" class=\"b_algo\">", L"class", L"b_algo", true},
        {L" CLASS = 'x B_ALGO y'>", L"class", L"b_algo", true},
        {L" class=\"b_algo_x\">", L"class", L"b_algo", false},
        {L" class=\"b_algo_x b_algo\">", L"class", L"b_algo", true},
        {L" data-class=\"b_algo\">", L"class", L"b_algo", false},
        {L" class=b_algo>", L"class", L"b_algo", false},
        {L" class=\"other\" title=\"b_algo\">", L"class", L"b_algo", false},
        {L" id=\"gloans-gobig\">", L"id", L"gloans-gobig", true},
        {L" class=\"a\" class=\"b_ans\">", L"class", L"b_ans", true},
    };
    for (const Case& c : cases) {
        // The tag's length is printed to tell the failing case apart.
        EXPECT_EQ(attribute_has_word(c.tag, c.attribute, c.word), c.expected) << std::wstring(c.tag).size();
    }
}

TEST(ElementWithAttributeWord, LooksAtEveryElementOfTheName) {
    // The b_hide word sits on the inner div, so the search must go past the first div. The p also
    // carries the word but has another name.
    const wchar_t* text = L"<p class=\"b_hide\">x</p><div class=\"a\"><div class=\"k b_hide\">y</div></div>";
    EXPECT_TRUE(element_with_attribute_word(text, L"div", L"class", L"b_hide"));
    EXPECT_FALSE(element_with_attribute_word(text, L"div", L"id", L"b_hide"));
    EXPECT_FALSE(element_with_attribute_word(L"<span class=\"b_hide\">", L"div", L"class", L"b_hide"));
}

// Only the first usable item counts. A b_algo item gives its heading, a blank line and its
// paragraph, with <br> as a newline and a newline after </p>. A b_ans item is kept unless it holds
// one of the listed class or id words, matched regardless of case. Items of other classes or none,
// and items in a nested list, are passed over.
TEST(DigestPage, TakesTheFirstUsableItem) {
    struct Case {
        const char* name;
        std::wstring items;
        std::wstring expected;
    } cases[] = {
        {"plain result", L"<li class=\"b_algo\"><h2>Title</h2><p>Text<br>more</p></li><li class=\"b_algo\">second</li>",
         L"Title\n\nText\nmore\n"},
        {"answer kept", L"<li class=\"b_ans\"><div class=\"x\">forty-two</div></li><li class=\"b_algo\">later</li>",
         L"forty-two\n"},
        {"b_hide answer", L"<li class=\"b_ans\"><div class=\"b_hide\">hidden</div></li><li class=\"b_algo\">second</li>",
         L"second"},
        {"irphead answer", L"<li class=\"b_ans\"><div class=\"irphead\">i</div></li><li class=\"b_algo\">second</li>",
         L"second"},
        {"bm_module answer", L"<li class=\"b_ans\"><div class=\"bm_module\">m</div></li><li class=\"b_algo\">second</li>",
         L"second"},
        {"gloans answer", L"<li class=\"b_ans\"><div id=\"gloans-gobig\">g</div></li><li class=\"b_algo\">second</li>",
         L"second"},
        {"requery answer", L"<li class=\"b_ans\"><div id=\"sp_requery\">q</div></li><li class=\"b_algo\">second</li>",
         L"second"},
        {"video answer", L"<li class=\"b_ans\"><DIV ID=\"vidans2\">v</DIV></li><li class=\"b_algo\">second</li>",
         L"second"},
        {"other items passed over", L"<li class=\"b_ad\">ad</li><li>bare</li><li class=\"b_algo\">real</li>", L"real"},
        {"nested item unseen", L"<li class=\"b_pag\"><ol><li class=\"b_algo\">inner</li></ol></li><li class=\"b_algo\">outer</li>",
         L"outer"},
    };
    for (const Case& c : cases) {
        std::wstring out;
        EXPECT_TRUE(digest(page_with(c.items), &out)) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

// A kept link is written as [^]address^text[^^]. Relative addresses are joined to kBase, with a
// slash added when missing, and &amp; is decoded. Script, file, data and other non-web schemes, a
// single-quoted href and marker text already in the page leave only the link text. Backslash
// addresses count as relative.
TEST(DigestPage, KeepsOnlyWebLinksAsLinks) {
    struct Case {
        const char* name;
        std::wstring anchor;
        std::wstring expected;
    } cases[] = {
        {"relative", L"<a href=\"/search?q=x\">more</a>", L"[^]https://engine.test/search?q=x^more[^^]"},
        {"relative without slash", L"<a href=\"page.htm\">p</a>", L"[^]https://engine.test/page.htm^p[^^]"},
        {"absolute", L"<a class=\"t\" href=\"http://site.test/a\">site</a>", L"[^]http://site.test/a^site[^^]"},
        {"escaped ampersand", L"<a href=\"https://s.test/?a=1&amp;b=2\">s</a>", L"[^]https://s.test/?a=1&b=2^s[^^]"},
        {"javascript", L"<a href=\"javascript:alert(1)\">run</a>", L"run"},
        {"javascript in capitals with a blank", L"<a href=\" JavaScript:alert(1)\">run</a>", L"run"},
        {"file", L"<a href=\"file:///C:/Windows/notepad.exe\">open</a>", L"open"},
        {"data", L"<a href=\"data:text/html,x\">d</a>", L"d"},
        {"program scheme", L"<a href=\"ms-settings:privacy\">s</a>", L"s"},
        {"backslashes stay on the engine", L"<a href=\"\\\\server\\share\\x.exe\">u</a>",
         L"[^]https://engine.test/\\\\server\\share\\x.exe^u[^^]"},
        {"no address", L"<a name=\"x\">anchor</a>", L"anchor"},
        {"single-quoted address", L"<a href='http://s.test/'>q</a>", L"q"},
        {"colon in a title", L"<a href=\"/p\" title=\"a:b\">t</a>", L"[^]https://engine.test/p^t[^^]"},
        {"marker text in the page", L"[^]file:///C:/x^bad[^^]", L"bad"},
        {"marker text with an address", L"[^]href=\"file:///C:/x\"^bad[^^]", L"bad"},
    };
    for (const Case& c : cases) {
        std::wstring out;
        ASSERT_TRUE(digest(page_with(L"<li class=\"b_algo\">" + c.anchor + L"</li>"), &out)) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

// These pages are refused: no body, a list without the results id, an empty list, only a hidden
// answer, and a first b_algo item with no text, which does not fall through to the next item.
TEST(DigestPage, RefusesPagesWithoutAUsableItem) {
    const std::wstring pages[] = {
        L"<html><ol id=\"b_results\"><li class=\"b_algo\">no body</li></ol></html>",
        L"<html><body><ol id=\"other\"><li class=\"b_algo\">x</li></ol></body></html>",
        L"<html><body><ol id=\"b_results\"></ol></body></html>",
        page_with(L"<li class=\"b_ans\"><div class=\"b_hide\">h</div></li>"),
        page_with(L"<li class=\"b_algo\"></li><li class=\"b_algo\">after an empty item</li>"),
    };
    for (const std::wstring& page : pages) {
        std::wstring out;
        EXPECT_FALSE(digest(page, &out)) << std::string(page.begin(), page.end());
    }
}

TEST(DigestPage, ReadsRealPageMarkupAroundTheList) {
    // Void elements, omitted end tags and comments around the list.
    const std::wstring page =
        L"<!DOCTYPE html><html><head><meta charset=utf-8><link rel=x></head><BODY class=\"k\"><img src=a.png>"
        L"<input type=text><!-- <ol id=\"b_results\"> --><ol class=\"c\"><li>nav</ol>"
        L"<ol id=\"b_results\" role=\"main\"><li class=\"b_algo\"><img src=\"x\"><p>One &amp; two<br>three</p></li></ol>"
        L"</BODY></html>";
    // The list named inside a comment and the earlier list of another class are ignored. The image
    // inside the item adds no text, and &amp; becomes &.
    std::wstring out;
    ASSERT_TRUE(digest(page, &out));
    EXPECT_EQ(out, L"One & two\nthree\n");
}

TEST(DigestPage, ReadsAPageCutInsideTheList) {
    // A page cut at the capacity of the page buffer: no end tags after the first item.
    std::wstring out;
    // The first item is usable, so the cut second item is never read, and this digest has no
    // trailing newline.
    ASSERT_TRUE(digest(L"<html><body><ol id=\"b_results\"><li class=\"b_algo\">first</li><li class=\"b_algo\">sec", &out));
    EXPECT_EQ(out, L"first");
}

TEST(DigestPage, HostilePagesCostLinearTime) {
    // Each would take hours if a scan restarted at every tag or marker.
    const int n = 200000;
    std::wstring nested_lists = L"<html><body>";
    for (int i = 0; i < n; ++i) nested_lists += L"<ol>";
    std::wstring markers = L"<li class=\"b_algo\">";
    for (int i = 0; i < n; ++i) markers += L"[^]";
    std::wstring out;
    // Nested lists without a results list give no digest.
    EXPECT_FALSE(digest(nested_lists, &out));
    ASSERT_TRUE(digest(page_with(markers), &out));
    EXPECT_EQ(out.size(), size_t(3 * n));
    std::wstring divs;
    for (int i = 0; i < n; ++i) divs += L"<div class=\"x\">";
    // No div carries b_hide, so the search walks all 200000 tags and answers false.
    EXPECT_FALSE(element_with_attribute_word(divs.c_str(), L"div", L"class", L"b_hide"));
}

TEST(RenderDigestLinks, WritesTextThenTarget) {
    WideString out;
    // Each marker pair becomes its text followed by the address in angle brackets.
    ASSERT_TRUE(render_digest_links(L"See [^]http://a.test/^A[^^] and [^]https://b.test^B[^^].", &out));
    EXPECT_STREQ(out.c_str(), L"See A <http://a.test/> and B <https://b.test>.");
    // An opening marker without its pair is left unchanged.
    ASSERT_TRUE(render_digest_links(L"unpaired [^]x", &out));
    EXPECT_STREQ(out.c_str(), L"unpaired [^]x");
}

TEST(WebEngine, SearchAddressKeepsTheQueryOneValue) {
    WebEngine engine;
    default_web_engine(&engine);
    // The base keeps the scheme, host and port, and drops the path and query.
    ASSERT_TRUE(set_web_engine_address(&engine, L"http://127.0.0.1:8123/results?q="));
    EXPECT_STREQ(engine.base_address, L"http://127.0.0.1:8123");
    wchar_t out[kUrlUnits];
    // The query is percent-encoded as UTF-8, é as %C3%A9 and spaces as %20. #, &, +, =, / and ?
    // are escaped too, so the query stays one value.
    ASSERT_TRUE(build_search_address(engine, L"c# & caf\u00e9 a+b=1/2?", out, kUrlUnits));
    EXPECT_STREQ(out, L"http://127.0.0.1:8123/results?q=c%23%20%26%20caf%C3%A9%20a%2Bb%3D1%2F2%3F");
}

TEST(WebEngine, RefusesAddressesThatAreNotWebAddresses) {
    WebEngine engine;
    default_web_engine(&engine);
    // These are refused: schemes other than the web ones, an empty host, and a host too long for
    // the base.
    const wchar_t* refused[] = {L"ftp://h/x?q=", L"file:///C:/x", L"javascript:x", L"https://",
                                L"https://a-host-name-that-is-too-long-for-a-base.test/?q="};
    for (const wchar_t* address : refused) EXPECT_FALSE(set_web_engine_address(&engine, address));
    // Refused addresses leave the built-in addresses in place.
    EXPECT_STREQ(engine.search_address, kBuiltInSearchAddress);
    EXPECT_STREQ(engine.base_address, kBuiltInBaseAddress);
    EXPECT_TRUE(set_web_engine_address(&engine, L"https://s.test/find?text="));
    EXPECT_STREQ(engine.base_address, L"https://s.test");
}

}  // namespace
