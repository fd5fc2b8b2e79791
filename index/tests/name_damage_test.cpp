// Every reader of the name index meets truncated and garbage files: the answer is a
// correct record or "absent", never a crash or a read outside the file.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "index/names/extension_buckets.h"
#include "index/tests/name_index_fixture.h"

using namespace name_index_testing;

namespace {

// What the undamaged index says about each record.
struct Known {
    std::wstring name;
    std::wstring path;
    // Both ends are measured from the pristine build, for comparison with the length of a
    // truncated file.
    int64_t record_end = 0;     // end of the record in the name store
    int64_t list_end = -1;      // end of its children list in "file5.idx"
    std::vector<uint32_t> children;
};

class NameDamage : public ::testing::Test {
protected:
    void SetUp() override {
        // Some nesting, runs, wide and narrow names.
        for (int i = 0; i < 6; ++i) make_file(tree_.file(L"top" + std::to_wstring(i) + L".txt"), size_t(i * 100));
        for (int d = 0; d < 4; ++d) {
            std::wstring folder = tree_.file(L"dir" + std::to_wstring(d));
            make_folder(folder);
            for (int i = 0; i < 5; ++i) make_file(folder + L"\\f\u00e9" + std::to_wstring(i) + L".doc", 7);
            make_folder(folder + L"\\sub\u4e2d");
            // Each dir has five files in a row (a run) plus a subfolder, so children lists with
            // both runs and folders get damaged.
            make_file(folder + L"\\sub\u4e2d\\\u4e2d\u6587.htm", 300);
        }
        ASSERT_TRUE(build_tree_index(tree_.path(), drive_.path()));
        // Bytes of every undamaged file. Each check round rewrites all of them from here.
        for (const wchar_t* f : kFiles) pristine_[f] = testing_support::read_file(drive_.file(f));

        NameFiles files;
        ASSERT_TRUE(files.open(drive_.path().c_str()));
        count_ = int32_t(record_count(files.record_table.handle));
        ASSERT_GT(count_, 30);
        for (int32_t n = 0; n < count_; ++n) {
            Known k;
            RecordView view;
            wchar_t name[kPathUnits];
            ASSERT_TRUE(read_record_with_name(n, files.record_table.handle, files.name_store.handle, &view, name));
            k.name = name;
            k.path = record_path(&files, n);
            // A record is whole only if the name store reaches its end.
            k.record_end = view.record_pos + view.record_length;
            if (view.is_folder() && view.children_offset > 0) {
                GrowArray<uint32_t> raw;
                ASSERT_TRUE(read_children_raw(&files, n, view, &raw));
                uint8_t head[4];
                // A list is whole only if the file reaches this point: its offset, plus the count
                // header as encode_varint writes it, plus 4 bytes per raw entry.
                k.list_end = view.children_offset + encode_varint(uint32_t(raw.count), head) + 4 * raw.count;
            }
            k.children = children_of(&files, n, false);
            known_.push_back(k);
        }
    }

    // Writes one damaged file beside the pristine others and checks every reader.
    void check(const wchar_t* damaged_file, const std::string& bytes, const std::string& label) {
        // Every file is rewritten each round, so damage from an earlier round never carries into
        // the next.
        for (const wchar_t* f : kFiles)
            ASSERT_TRUE(testing_support::write_file(drive_.file(f), f == damaged_file ? bytes : pristine_[f]));
        SCOPED_TRACE(label);
        std::wstring which = damaged_file;
        // Truncated means the bytes are an exact prefix of the pristine file. Only then can exact
        // answers be expected; garbage only has to stay in bounds.
        bool truncated = bytes.size() < pristine_[damaged_file].size() &&
                         pristine_[damaged_file].compare(0, bytes.size(), bytes) == 0;
        int64_t length = int64_t(bytes.size());

        NameFiles files;
        // The result of open is ignored on purpose: the readers must cope however the open went.
        files.open(drive_.path().c_str());
        int64_t count = record_count(files.record_table.handle);
        ASSERT_GE(count, 0);
        if (which == kRecordTableFile) {
            // A partial summary at the end is dropped, so the count is the length divided by
            // kSummaryBytes, rounded down.
            EXPECT_EQ(length / kSummaryBytes, count);
        }
        // n runs from -1 to three past the count, so out-of-range numbers are probed as well.
        for (int32_t n = -1; n < int32_t(count) + 3; ++n) {
            RecordView view;
            wchar_t name[kPathUnits];
            bool named = read_record_with_name(n, files.record_table.handle, files.name_store.handle, &view, name);
            bool known = n >= 0 && n < count_;
            if (named) {
                ASSERT_GE(view.name_length, 1);
                ASSERT_LE(view.name_length, kMaxNameLength);
                ASSERT_EQ(size_t(view.name_length), wcslen(name));
                // The name read must lie wholly inside the name store as it is in this round.
                ASSERT_LE(view.name_pos + view.name_bytes(), int64_t(pristine_size(kNameStoreFile, bytes, which)));
                // The two name readers agree, also when building from the end.
                wchar_t buffer[kPathUnits];
                ASSERT_EQ(view.name_length, read_name(files.name_store.handle, view, buffer, kPathUnits, false));
                ASSERT_STREQ(name, buffer);
                // With the last argument true, the name is written ending at the buffer's end, so
                // the compare checks the tail.
                ASSERT_EQ(view.name_length,
                          read_name(files.name_store.handle, view, buffer + kPathUnits, kPathUnits, true));
                ASSERT_EQ(0, wmemcmp(name, buffer + kPathUnits - view.name_length, size_t(view.name_length)));
                // A buffer of exactly name_length units is refused with -1.
                ASSERT_EQ(-1, read_name(files.name_store.handle, view, buffer, view.name_length, false));
            }
            if (truncated && which == kRecordTableFile) {
                // With the table truncated, a record reads exactly when its whole summary
                // survived.
                EXPECT_EQ(known && n < count, named) << n;
            }
            if (truncated && which == kNameStoreFile && known) {
                // With the name store truncated, a record reads exactly when its record ends
                // within the remaining bytes.
                EXPECT_EQ(known_[n].record_end <= length, named) << n;
            }
            // A name that is read must be the original, except when the store holds garbage or the
            // table was damaged. In those cases another valid name may come back.
            if (named && known && (truncated || which != kNameStoreFile) && which != kRecordTableFile) {
                EXPECT_EQ(known_[n].name, name) << n;
            }

            wchar_t path[kPathUnits];
            if (full_path(n, files.record_table.handle, files.name_store.handle, path)) {
                ASSERT_LE(wcslen(path), size_t(kMaxPathLength));
                if (truncated && known) {
                    EXPECT_EQ(known_[n].path, path) << n;
                }
            }

            GrowArray<uint32_t> children;
            bool listed = read_children_of(&files, n, &children);
            if (listed) {
                // Damaged lists must never name a record past the table's count, or list more
                // children than there are records.
                for (int i = 0; i < children.count; ++i) ASSERT_LT(int64_t(children[i] & kChildNumberMask), count);
                ASSERT_LE(children.count, count);
            }
            if (truncated && which == kChildrenIndexFile && known && known_[n].list_end > 0) {
                // With the children file truncated, a list reads exactly when it ends within the
                // file, and then it must be unchanged.
                EXPECT_EQ(known_[n].list_end <= length, listed) << n;
                if (listed) {
                    EXPECT_EQ(known_[n].children, std::vector<uint32_t>(children.data, children.data + children.count));
                }
            }
        }
        for (int32_t n = 0; n < count_; ++n) {
            int32_t found = find_path(&files, known_[n].path.c_str());
            // Look-up results stay within -2 and the last record.
            ASSERT_GE(found, -2);
            ASSERT_LT(found, count);
            if (truncated && which == kHashIndexFile) {
                // A truncated hash index may lose a path, but it must never lead to another
                // record. An empty hash file finds nothing.
                EXPECT_TRUE(found == n || found == -1) << n;
                if (length == 0) {
                    EXPECT_EQ(-1, found);
                }
            }
        }
        files.close();

        ExtensionBuckets buckets;
        bool loaded = load_buckets(&buckets, drive_.path().c_str());
        if (!loaded) {
            // A failed load must leave the buckets empty.
            EXPECT_EQ(0, buckets.total_slots());
        }
        if (truncated && which == kBucketsFile) {
            // A truncated buckets file is never loaded, not even in part.
            EXPECT_FALSE(loaded);
        }
    }

    // The bytes the name store has in this round.
    size_t pristine_size(const wchar_t* file, const std::string& bytes, const std::wstring& which) {
        return which == file ? bytes.size() : pristine_[file].size();
    }

    // The position in this array is the file number shown in the labels.
    static constexpr const wchar_t* kFiles[] = {kRecordTableFile, kNameStoreFile, kHashIndexFile, kChildrenIndexFile,
                                                kBucketsFile};
    ScratchDir tree_, drive_;
    std::map<std::wstring, std::string> pristine_;
    std::vector<Known> known_;
    int32_t count_ = 0;
};

}  // namespace

TEST_F(NameDamage, TruncatedFilesGiveAbsentRecordsOnly) {
    for (const wchar_t* f : kFiles) {
        const std::string& full = pristine_[f];
        std::vector<size_t> cuts = {0, 1, 3, 4, 5, 9, 27, full.size() / 3, full.size() / 2, full.size() - 1,
                                    full.size() - 5};
        if (std::wstring(f) == kHashIndexFile) cuts.push_back(262148 + 3);
        for (size_t cut : cuts) {
            // Cuts at or past the end of a small file are skipped.
            if (cut >= full.size()) continue;
            std::string label = "truncated to " + std::to_string(cut) + " of file " + std::to_string(&f - kFiles);
            check(f, full.substr(0, cut), label);
            // The test stops at the first fatal failure rather than repeating it for every cut.
            if (HasFatalFailure()) return;
        }
    }
}

TEST_F(NameDamage, GarbageBytesNeverCrashAReader) {
    for (const wchar_t* f : kFiles) {
        const std::string& full = pristine_[f];
        for (unsigned seed = 1; seed <= 6; ++seed) {
            // The seed mixes the round with the file's position, so each file gets its own
            // garbage, reproducible run after run.
            std::mt19937 random(seed * 7919u + unsigned(&f - kFiles));
            std::string bytes = full;
            if (seed <= 2) {
                // All garbage, same size.
                for (char& c : bytes) c = char(random());
            } else {
                // A few spots damaged; seed 6 sets large values that look like counts.
                for (int i = 0; i < 24; ++i) {
                    size_t at = random() % bytes.size();
                    // Seed 6 writes 0xFF bytes, which a reader may take for very large counts or
                    // lengths.
                    bytes[at] = seed == 6 ? char(0xFF) : char(random());
                }
            }
            check(f, bytes, "garbage seed " + std::to_string(seed) + " in file " + std::to_string(&f - kFiles));
            if (HasFatalFailure()) return;
        }
    }
}
