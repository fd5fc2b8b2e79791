// extract_document in the test process: the test filter (registered for ".kvxf" and
// found through its persistent handler) drives every rule of the chunk loop, and the
// stand-in converter library the converter call.
#include "extract/textor/extract_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/support/test_support.h"
#include "extract/textor/converter.h"
#include "extract/textor/fault_guard.h"
#include "extract/textor/tests/textor_support.h"

namespace {

using testing_support::ScratchDir;
using testing_support::write_file;

class ExtractDocumentTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_TRUE(textor_testing::register_test_filter());
        // The converter of the test folder, not one beside the test program.
        ASSERT_TRUE(load_converter(textor_testing::testbin().c_str()));
    }
    static void TearDownTestSuite() { textor_testing::unregister_test_filter(); }

    std::wstring document(const std::string& name, const std::string& content) {
        const std::wstring path = scratch.file(std::wstring(name.begin(), name.end()));
        EXPECT_TRUE(write_file(path, content));
        return path;
    }

    struct Result {
        bool ok = false;
        int length = -1;
        std::wstring text;
        bool terminated = false;
    };
    Result extract(const std::wstring& path, int capacity) {
        std::vector<wchar_t> out(size_t(capacity), L'#');
        Result r;
        r.ok = extract_document(path.c_str(), out.data(), capacity, &r.length);
        if (r.ok && r.length >= 0 && r.length <= capacity) {
            r.text.assign(out.data(), size_t(r.length));
            r.terminated = r.length < capacity && out[size_t(r.length)] == 0;
        }
        return r;
    }

    ScratchDir scratch;
};

TEST_F(ExtractDocumentTest, FilterScripts) {
    struct Case {
        const char* script;
        bool ok;
        const wchar_t* text;
    };
    const Case cases[] = {
        // No break, word, sentence, paragraph and chapter breaks; pieces of a chunk;
        // last-text ends a chunk; unavailable embeddings and links and a value chunk
        // are skipped without a break.
        {"chunks", true, L"Alpha beta\r\ngamma\r\ndelta\r\neps'"},
        {"fold", true, L"(x) [ 1 A"},
        {"empty", true, L""},
        // Endless empty answers end the chunk rather than hold Textor.
        {"silent", true, L""},
        {"plain\nsome words here", true, L"some words here"},
        // A filter that fails after some chunks fails the whole document.
        {"badchunk", false, nullptr},
        {"badtext", false, nullptr},
        // Faults inside the filter fail the document, and the process goes on.
        {"throw", false, nullptr},
        {"fault", false, nullptr},
    };
    for (const Case& c : cases) {
        const std::string script = c.script;
        const std::wstring path = document(script.substr(0, script.find('\n')) + ".kvxf", script);
        const Result r = extract(path, 1000);
        EXPECT_EQ(r.ok, c.ok) << script;
        if (c.ok && r.ok) {
            EXPECT_EQ(r.text, c.text) << script;
            EXPECT_TRUE(r.terminated) << script;
        }
    }
}

TEST_F(ExtractDocumentTest, TextIsCutToCapacityLessOne) {
    const std::wstring big = document("big.kvxf", "big");
    Result r = extract(big, 10);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, L"wwwwwwwww");
    EXPECT_TRUE(r.terminated);
    // A sentence break with one unit of room stores CR without LF.
    r = extract(document("tight.kvxf", "tight"), 6);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, L"abcd\r");
    // The converter is given capacity - 1 too.
    r = extract(document("huge.pdf", ""), 8);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, L"xxxxxxx");
    EXPECT_TRUE(r.terminated);
}

TEST_F(ExtractDocumentTest, ConverterFirstForItsTypesAndUnfolded) {
    // The stand-in gives the file's bytes: a typographic quote in UTF-8 stays as its
    // three bytes' units, unfolded.
    Result r = extract(document("paper.pdf", "Text \xE2\x80\x9Cquoted\xE2\x80\x9D"), 100);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, L"Text \xE2\x80\x9Cquoted\xE2\x80\x9D");
    r = extract(document("book.EPUB", "epub"), 100);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, L"epub");
    // A converter failure falls back to the filters; no filter serves pdf here.
    EXPECT_FALSE(extract(document("fail.pdf", "x"), 100).ok);
    // Office types go to the converter only when no filter serves them (none here).
    r = extract(document("report.docx", "office"), 100);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, L"office");
    // Other types never reach the converter.
    EXPECT_FALSE(extract(document("notes.doc", "plain text"), 100).ok);
}

TEST_F(ExtractDocumentTest, BadArguments) {
    wchar_t out[4];
    int length = 0;
    const std::wstring path = document("plain.kvxf", "plain\nabc");
    EXPECT_FALSE(extract_document(nullptr, out, 4, &length));
    EXPECT_FALSE(extract_document(L"", out, 4, &length));
    EXPECT_FALSE(extract_document(path.c_str(), nullptr, 4, &length));
    EXPECT_FALSE(extract_document(path.c_str(), out, 1, &length));
    EXPECT_FALSE(extract_document(scratch.file(L"missing.kvxf").c_str(), out, 4, &length));
    EXPECT_TRUE(extract_document(path.c_str(), out, 2, &length));
    EXPECT_EQ(length, 1);
}

TEST(FaultGuard, ReturnsFalseOnFaultsAndTrueOtherwise) {
    EXPECT_FALSE(run_guarded([](void*) { *static_cast<volatile int*>(nullptr) = 1; }, nullptr));
    EXPECT_EQ(last_guarded_fault(), static_cast<unsigned long>(EXCEPTION_ACCESS_VIOLATION));
    // The guard is released: a second one works the same.
    int value = 0;
    EXPECT_TRUE(run_guarded([](void* c) { *static_cast<int*>(c) = 3; }, &value));
    EXPECT_EQ(value, 3);
}

}  // namespace
