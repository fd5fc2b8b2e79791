/*
 * Checks the note store through its public calls: the opening of a fresh folder, and the exact
 * bytes of the index (file2.dat) and data (file9.dat) files. It also covers round trips of text,
 * picture and file notes, deletion, changes made in place, edits, and the cache of views with its
 * picture files. The last tests cover the lock between one writer and its readers, and the UTF-8
 * export. The index holds 8 bytes per entry: a 6-byte offset into the data file, then a 2-byte
 * field. The data file starts with a 4-byte count of dead bytes, then holds each record as a
 * 34-byte header followed by its data.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/tests/support/test_support.h"
#include "notes/note_picture.h"
#include "notes/note_store.h"
#include "notes/note_view.h"
#include "notes/tests/note_fixture.h"

using namespace notes_testing;
using testing_support::file_exists;
using testing_support::read_file;
using testing_support::ScratchDir;

namespace {

// Reads n bytes at offset `at` as a little-endian number, folding from the highest byte down; for
// example, the bytes 2A 00 give 42. There is no bounds check, so callers assert the size first.
uint64_t le(const std::string& bytes, size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | uint8_t(bytes[at + i]);
    return v;
}

}  // namespace

TEST(NoteStore, FreshFolderGetsEmptyIndexAndBareDataHeader) {
    ScratchDir dir;
    // The last part of the path becomes the store's folder even though it ends in .dat; a\b is
    // made along the way.
    const std::wstring folder = dir.file(L"a\\b\\note.dat");
    NoteStore store;
    ASSERT_TRUE(open_in(&store, folder));
    EXPECT_EQ(read_file(folder + L"\\file2.dat"), "");
    // A fresh data file is only its 4-byte dead-byte count, set to zero.
    EXPECT_EQ(read_file(folder + L"\\file9.dat"), std::string(4, '\0'));
    EXPECT_EQ(note_list(&store).count, 0);
    EXPECT_EQ(store.entry_count, 0);
}

TEST(NoteStore, FilesHoldTheDocumentedBytes) {
    ScratchDir dir;
    const std::wstring folder = dir.file(L"n");
    NoteStore store;
    ASSERT_TRUE(open_in(&store, folder));
    const uint64_t before = now_value();
    ASSERT_EQ(add_text_note(&store, L"ab"), 0);
    ASSERT_EQ(add_text_note(&store, L"\x4E2D"), 1);
    const uint64_t after = now_value();
    close_note_store(&store);

    const std::string index = read_file(folder + L"\\file2.dat");
    const std::string data = read_file(folder + L"\\file9.dat");
    ASSERT_EQ(index.size(), 16u);
    // Entry 0 points just past the data header, and its 2-byte field is 0 for a live note.
    EXPECT_EQ(le(index, 0, 6), 4u);
    EXPECT_EQ(le(index, 6, 2), 0u);
    // Note 0 takes 34 header bytes and 4 bytes of "ab", so note 1 starts at 42.
    EXPECT_EQ(le(index, 8, 6), 4u + 34 + 4);
    // 4 header bytes, plus 38 for note 0, plus 36 for note 1, make 78.
    ASSERT_EQ(data.size(), 4u + 34 + 4 + 34 + 2);
    EXPECT_EQ(le(data, 0, 4), 0u);
    // The record header: header size 34, flags, machine id, type, created time, modified time,
    // colour, and data length at offsets 0, 2, 4, 8, 10, 18, 26 and 30.
    EXPECT_EQ(le(data, 4 + 0, 2), 34u);
    EXPECT_EQ(le(data, 4 + 2, 2), 1u);  // default colour
    EXPECT_EQ(le(data, 4 + 4, 4), note_machine_id());
    EXPECT_EQ(le(data, 4 + 8, 2), 1u);  // text
    const uint64_t created = le(data, 4 + 10, 8);
    EXPECT_GE(created, before);
    EXPECT_LE(created, after);
    // A new note's modified time equals its created time.
    EXPECT_EQ(le(data, 4 + 18, 8), created);
    EXPECT_EQ(le(data, 4 + 26, 4), 0xFFFFFFu);
    EXPECT_EQ(le(data, 4 + 30, 4), 4u);
    EXPECT_EQ(data.substr(4 + 34, 4), std::string("a\0b\0", 4));
    // The text is stored as UTF-16 little-endian, so U+4E2D is stored as 2D 4E.
    EXPECT_EQ(data.substr(data.size() - 2), std::string("\x2D\x4E", 2));
}

TEST(NoteStore, EveryNoteTypeRoundTripsThroughAReopen) {
    ScratchDir dir;
    const std::wstring folder = dir.file(L"n");
    // The text includes a surrogate pair; it must come back unit for unit.
    const std::wstring text = L"line one\r\nzwei \x00FC \x4E2D\x6587 \xD83D\xDE00";
    const std::wstring path = L"C:\\windows\\win.ini";
    NotePicture picture;
    ASSERT_TRUE(picture.allocate(3, 5));
    // Pixels are 4 bytes each, so 3 x 5 pixels take 60 bytes.
    for (int i = 0; i < 3 * 5 * 4; ++i) picture.pixels[i] = uint8_t(i * 17);
    for (int i = 3; i < 3 * 5 * 4; i += 4) picture.pixels[i] = 255;  // opaque: PNG keeps colours exactly
    {
        NoteStore store;
        ASSERT_TRUE(open_in(&store, folder));
        ASSERT_EQ(add_text_note(&store, text.c_str()), 0);
        ASSERT_EQ(add_picture_note(&store, picture), 1);
        ASSERT_EQ(add_file_note(&store, path.c_str()), 2);
    }
    NoteStore store;
    ASSERT_TRUE(open_in(&store, folder, true));
    ASSERT_EQ(note_list(&store).count, 3);
    NoteRecordHeader header;
    EXPECT_EQ(note_bytes(&store, 0, &header), wide_bytes(text));
    EXPECT_EQ(header.type, kNoteText);
    EXPECT_EQ(note_bytes(&store, 2, &header), wide_bytes(path));
    EXPECT_EQ(header.type, kNoteFile);

    const std::string png = note_bytes(&store, 1, &header);
    EXPECT_EQ(header.type, kNotePicture);
    ASSERT_GE(png.size(), 8u);
    // A picture note stores a PNG, as its signature shows.
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
    NoteView* view = note_view(&store, 1);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->has_picture);
    ASSERT_EQ(view->picture.width, 3);
    ASSERT_EQ(view->picture.height, 5);
    // Decoding the PNG for the view gives back the exact pixels.
    EXPECT_EQ(std::memcmp(view->picture.pixels, picture.pixels, 3 * 5 * 4), 0);
}

TEST(NoteStore, DeleteMarksTheEntryAndCountsDeadBytes) {
    ScratchDir dir;
    const std::wstring folder = dir.file(L"n");
    NoteStore store;
    ASSERT_TRUE(open_in(&store, folder));
    ASSERT_EQ(add_text_note(&store, L"keep"), 0);
    ASSERT_EQ(add_text_note(&store, L"gone!"), 1);
    ASSERT_EQ(add_text_note(&store, L"freed"), 2);
    ASSERT_TRUE(delete_note(&store, 1, false));
    EXPECT_FALSE(delete_note(&store, 1, false));  // already deleted
    ASSERT_TRUE(delete_note(&store, 2, true));
    EXPECT_FALSE(delete_note(&store, 7, false));
    // A deleted note has no readable header.
    EXPECT_EQ(read_note_header(&store, 1, nullptr, nullptr), -1);
    ASSERT_EQ(note_list(&store).count, 1);
    EXPECT_EQ(note_list(&store)[0].index, 0u);
    close_note_store(&store);

    const std::string index = read_file(folder + L"\\file2.dat");
    const std::string data = read_file(folder + L"\\file9.dat");
    EXPECT_EQ(le(index, 8, 6), 4u + 34 + 8);  // the offset stays
    EXPECT_EQ(le(index, 14, 2), 1u);
    EXPECT_EQ(index.substr(16), std::string(8, '\xFF'));
    // The count covers both deleted records: "gone!" and "freed" are each 5 units, which makes 34
    // + 10 bytes each.
    EXPECT_EQ(le(data, 0, 4), (34u + 10) + (34u + 10));
}

TEST(NoteStore, ColourAndTimesChangeInPlace) {
    ScratchDir dir;
    const std::wstring folder = dir.file(L"n");
    NoteStore store;
    ASSERT_TRUE(open_in(&store, folder));
    ASSERT_EQ(add_text_note(&store, L"x"), 0);
    NoteView* view = note_view(&store, 0);
    ASSERT_NE(view, nullptr);
    // A note with the default colour shows as white.
    EXPECT_EQ(view->display_colour, 0xFFFFFFu);
    // Kept so the code can show that colour and time changes rewrite fields in place without
    // growing the file.
    const int64_t size = store.data_size;
    ASSERT_TRUE(set_note_colour(&store, 0, false, 0x0000FF));
    EXPECT_EQ(view->display_colour, 0x0000FFu);  // the cached view follows
    const uint64_t when = 130000000000000000ull;  // whole seconds: the list keeps seconds
    ASSERT_TRUE(set_note_time(&store, 0, when, 0));
    // Field 0 sets the created time and field 1 the modified time; 10000000 units of 100 ns are
    // one second. Any other field is refused.
    ASSERT_TRUE(set_note_time(&store, 0, when + 10000000, 1));
    EXPECT_FALSE(set_note_time(&store, 0, when, 2));
    EXPECT_EQ(store.data_size, size);
    EXPECT_EQ(note_item_time(note_list(&store)[0].created), when);
    close_note_store(&store);

    ASSERT_TRUE(open_in(&store, folder));
    NoteRecordHeader header;
    EXPECT_EQ(note_bytes(&store, 0, &header), wide_bytes(L"x"));
    // Setting an explicit colour clears the default-colour flag.
    EXPECT_EQ(header.flags & kNoteDefaultColour, 0);
    EXPECT_EQ(header.colour, 0x0000FFu);
    EXPECT_EQ(header.created, when);
    EXPECT_EQ(header.modified, when + 10000000);
    ASSERT_TRUE(set_note_colour(&store, 0, true, 0));
    ASSERT_NE(note_view(&store, 0), nullptr);
    EXPECT_EQ(note_view(&store, 0)->display_colour, 0xFFFFFFu);
    EXPECT_EQ(note_view(&store, 0)->header.colour, 0x0000FFu);  // the colour field is kept
}

TEST(NoteStore, EditWritesANewNoteThatKeepsCreationTimeAndColour) {
    ScratchDir dir;
    NoteStore store;
    ASSERT_TRUE(open_in(&store, dir.file(L"n")));
    ASSERT_EQ(add_text_note(&store, L"first draft"), 0);
    ASSERT_EQ(add_file_note(&store, L"C:\\x.txt"), 1);
    ASSERT_TRUE(set_note_time(&store, 0, 0x01D0000000000000ull, 0));
    ASSERT_TRUE(set_note_colour(&store, 0, false, 0x00FF00));
    // An edit appends a new note (index 2 here) and deletes the old one.
    const int edited = edit_text_note(&store, 0, L"second draft");
    ASSERT_EQ(edited, 2);
    // Only a text note can be edited, and the deleted note 0 can no longer be edited.
    EXPECT_EQ(edit_text_note(&store, 1, L"not a text note"), -1);
    EXPECT_EQ(edit_text_note(&store, 0, L"deleted by now"), -1);
    NoteRecordHeader header;
    EXPECT_EQ(note_bytes(&store, edited, &header), wide_bytes(L"second draft"));
    EXPECT_EQ(header.created, 0x01D0000000000000ull);
    EXPECT_GT(header.modified, header.created);
    EXPECT_EQ(header.colour, 0x00FF00u);
    EXPECT_EQ(header.flags & kNoteDefaultColour, 0);
    EXPECT_EQ(note_bytes(&store, 0), "<unreadable>");
    // Only the old record is dead: 34 header bytes plus "first draft", which is 11 units or 22
    // bytes.
    EXPECT_EQ(store.dead_bytes, 34u + 22);
}

TEST(NoteStore, ViewsCapTextsShortenPathsAndKeepTheShownNote) {
    ScratchDir dir;
    NoteStore store;
    ASSERT_TRUE(open_in(&store, dir.file(L"n")));
    std::wstring longest(kNoteFullTextUnits + 5, L'q');
    // The 'z' marks the last unit that the full text keeps.
    longest[kNoteFullTextUnits - 1] = L'z';
    ASSERT_EQ(add_text_note(&store, longest.c_str()), 0);
    std::wstring path = L"C:\\";
    while (path.size() < 200) path += L"folder\\";
    path += L"file.txt";
    ASSERT_EQ(add_file_note(&store, path.c_str()), 1);

    NoteView* view = note_view(&store, 0);
    ASSERT_NE(view, nullptr);
    // The full text is cut at kNoteFullTextUnits and ends with a zero.
    EXPECT_EQ(view->text_length, kNoteFullTextUnits);
    EXPECT_EQ(view->full_text[kNoteFullTextUnits - 1], L'z');
    EXPECT_EQ(view->full_text[kNoteFullTextUnits], 0);
    EXPECT_EQ(std::wstring(view->display_text).size(), size_t(kNoteDisplayUnits));
    view = note_view(&store, 1);
    ASSERT_NE(view, nullptr);
    const std::wstring shown = view->display_text;
    // A shortened path keeps its file name behind "...\", while text_length still counts the whole
    // path.
    EXPECT_EQ(shown.size(), size_t(kNoteFileDisplayUnits));
    EXPECT_NE(shown.find(L"...\\file.txt"), std::wstring::npos);
    EXPECT_EQ(view->text_length, int(path.size()));

    // 60 more notes through a 50-entry cache: the oldest go, the shown one stays.
    for (int i = 0; i < 60; ++i) ASSERT_EQ(add_text_note(&store, L"n"), 2 + i);
    // Marking note 0 as shown keeps it out of eviction.
    store.views->shown_index = 0;
    for (int i = 0; i < 60; ++i) ASSERT_NE(note_view(&store, 2 + i), nullptr);
    // The cache stays full at kNoteViewCapacity. The older views go, except the view of note 0,
    // which is shown.
    EXPECT_EQ(store.views->count, kNoteViewCapacity);
    EXPECT_NE(store.views->find(0), nullptr);
    EXPECT_EQ(store.views->find(1), nullptr);
    EXPECT_NE(store.views->find(61), nullptr);
    EXPECT_EQ(store.views->find(2), nullptr);
}

TEST(NoteStore, PictureViewWritesATemporaryPngThatGoesWithTheView) {
    ScratchDir dir;
    NoteStore store;
    ASSERT_TRUE(open_in(&store, dir.file(L"n")));
    // With tall_height at 10, the 20-pixel-high picture below makes its view and its list item
    // tall.
    store.tall_height = 10;
    store.visible_count = 5;
    NotePicture picture;
    ASSERT_TRUE(picture.allocate(4, 20));
    ASSERT_EQ(add_picture_note(&store, picture), 0);
    NoteView* view = note_view(&store, 0);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->tall);
    EXPECT_TRUE(note_list(&store)[0].flags & kNoteItemTall);
    // The file holds exactly the stored PNG bytes, and it lasts only as long as the view does.
    const wchar_t* file = note_view_picture_file(&store, view);
    ASSERT_NE(file, nullptr);
    const std::wstring copy = file;
    EXPECT_EQ(read_file(copy), note_bytes(&store, 0));
    store.views->drop(0);
    EXPECT_FALSE(file_exists(copy));
}

TEST(NoteStore, BadPictureDataGivesAViewWithoutPicture) {
    ScratchDir dir;
    NoteStore store;
    ASSERT_TRUE(open_in(&store, dir.file(L"n")));
    // An index of -1 writes a new note, here picture data that is not a PNG.
    ASSERT_EQ(write_note(&store, -1, kNotePicture, "not a png", 9), 0);
    NoteView* view = note_view(&store, 0);
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->has_picture);
    NotePicture out;
    // The PNG signature alone does not decode.
    EXPECT_FALSE(decode_picture(reinterpret_cast<const uint8_t*>("\x89PNG\r\n\x1A\n"), 8, &out));
}

TEST(NoteStore, OneWriterAtATimeWhileReadersShare) {
    ScratchDir dir;
    const std::wstring folder = dir.file(L"n");
    NoteStore writer;
    ASSERT_TRUE(open_in(&writer, folder));
    ASSERT_EQ(add_text_note(&writer, L"shared"), 0);
    NoteStore second;
    // A second writer is refused with kNoteInUse while the first one holds the store.
    EXPECT_FALSE(open_in(&second, folder));
    EXPECT_EQ(second.status, kNoteInUse);
    NoteStore reader;
    ASSERT_TRUE(open_in(&reader, folder, true));
    EXPECT_EQ(note_bytes(&reader, 0), wide_bytes(L"shared"));
    // A reader can read but not add.
    EXPECT_EQ(add_text_note(&reader, L"no"), -1);
}

TEST(NoteStore, ExportWritesEveryNoteAsUtf8) {
    ScratchDir dir;
    NoteStore store;
    ASSERT_TRUE(open_in(&store, dir.file(L"n")));
    ASSERT_EQ(add_text_note(&store, L"caf\x00E9"), 0);
    ASSERT_EQ(add_file_note(&store, L"C:\\a.txt"), 1);
    ASSERT_TRUE(set_note_colour(&store, 1, false, 0x00A0B0C0));
    NotePicture picture;
    ASSERT_TRUE(picture.allocate(2, 3));
    ASSERT_EQ(add_picture_note(&store, picture), 2);
    ASSERT_EQ(add_text_note(&store, L"deleted"), 3);
    ASSERT_TRUE(delete_note(&store, 3, false));
    const std::wstring out = dir.file(L"export.txt");
    ASSERT_TRUE(export_notes(&store, out.c_str()));
    const std::string text = read_file(out);
    // The export starts with a UTF-8 byte-order mark.
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    // Here é becomes C3 A9, and blank lines follow the note's text.
    EXPECT_NE(text.find("caf\xC3\xA9\r\n\r\n\r\n"), std::string::npos);
    // The colour 0x00A0B0C0 is printed with its low byte first, as #C0B0A0.
    EXPECT_NE(text.find("[file]  [#C0B0A0] >>>>>\r\nC:\\a.txt"), std::string::npos);
    EXPECT_NE(text.find("[text]  [default]"), std::string::npos);
    EXPECT_NE(text.find("[picture 2 x 3,"), std::string::npos);
    EXPECT_NE(text.find("\xE5\x88\x9B\xE5\xBB\xBA\xE6\x97\xB6\xE9\x97\xB4"), std::string::npos);  // creation-time label
    // Deleted notes are not exported, and no .tmp file is left next to the output.
    EXPECT_EQ(text.find("deleted"), std::string::npos);
    EXPECT_FALSE(file_exists(out + L".tmp"));
}
