/*
 * Three open-addressing hash tables with linear probing over power-of-two slot arrays: text to
 * value, 64-bit key to value, and folder record to path. Each marks an empty slot by an all-ones
 * key field. Each doubles through one shared rehash whenever the next entry would make it more
 * than half full. Texts live in a growing arena and are referred to by offset.
 */
#include "search/row_memo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kFirstSlots = 1024;

// FNV-1a over the UTF-16 units; the length bounds the loop, so texts need no terminator.
uint32_t text_hash(const wchar_t* text, int length) {
    uint32_t h = 2166136261u;
    for (int i = 0; i < length; ++i) h = (h ^ uint16_t(text[i])) * 16777619u;
    return h;
}

// Multiplying by an odd constant spreads consecutive record numbers over the table.
uint32_t record_hash(int32_t n) { return uint32_t(n) * 2654435761u; }

// Golden-ratio multiplication; the product's high 32 bits depend on all 64 bits of the key.
uint32_t key_hash(uint64_t key) { return uint32_t((key * 0x9E3779B97F4A7C15ull) >> 32); }

bool append_text(GrowArray<wchar_t>* arena, const wchar_t* text, int length, int* at) {
    // Doubling: a listing of a hundred thousand names copies its arena a few times,
    // not once per step.
    if (arena->count + length > arena->capacity &&
        !arena->reserve(std::max(arena->count + length, std::max(16384, arena->capacity * 2))))
        return false;
    *at = arena->count;
    // Slots store the offset (at), not a pointer, because reserve may move the arena.
    std::memcpy(arena->data + arena->count, text, sizeof(wchar_t) * size_t(length));
    arena->count += length;
    return true;
}

// A table of twice the slots (all bytes 0xFF: every key -1, empty), every old entry
// moved over.
template <class Slot, class Empty, class Home>
bool rehash(Slot** slots, int* slot_count, Empty is_empty, Home home) {
    // The first table has 1,024 slots and each later one doubles, so the count stays a power of
    // two and & (count - 1) serves as the modulo.
    int count = *slot_count ? *slot_count * 2 : kFirstSlots;
    auto* fresh = static_cast<Slot*>(std::malloc(sizeof(Slot) * size_t(count)));
    // On failure the old table is left untouched, so the caller only stops remembering.
    if (!fresh) return false;
    for (int i = 0; i < count; ++i) std::memset(static_cast<void*>(&fresh[i]), 0xFF, sizeof(Slot));
    for (int i = 0; i < *slot_count; ++i) {
        const Slot& s = (*slots)[i];
        if (is_empty(s)) continue;
        // Each entry is reinserted at its home under the new mask, probing forward past occupied
        // slots; the new table is at most a quarter full, so a free slot is always found.
        int k = int(home(s) & uint32_t(count - 1));
        while (!is_empty(fresh[k])) k = (k + 1) & (count - 1);
        fresh[k] = s;
    }
    std::free(*slots);
    *slots = fresh;
    *slot_count = count;
    return true;
}

}  // namespace

TextMemo::~TextMemo() { std::free(slots_); }

int TextMemo::slot_of(uint32_t hash, const wchar_t* text, int length) const {
    int mask = slot_count_ - 1;
    // The probe stops at an empty slot or at the same text, and it ends because remember keeps at
    // least half the slots empty. With 1,024 slots, a hash of 5000 starts at 5000 & 1023 = 904.
    for (int k = int(hash & uint32_t(mask));; k = (k + 1) & mask) {
        const Slot& s = slots_[k];
        if (s.length < 0) return k;
        // Checking the stored hash and length first avoids most memcmp calls.
        if (s.hash == hash && s.length == length &&
            std::memcmp(arena_.data + s.at, text, sizeof(wchar_t) * size_t(length)) == 0)
            return k;
    }
}

bool TextMemo::find(const wchar_t* text, int length, double* value) const {
    // An empty table has no slots to probe; remember never stores a negative length.
    if (slot_count_ == 0 || length < 0) return false;
    const Slot& s = slots_[slot_of(text_hash(text, length), text, length)];
    if (s.length < 0) return false;
    *value = s.value;
    return true;
}

bool TextMemo::grow() {
    return rehash(&slots_, &slot_count_, [](const Slot& s) { return s.length < 0; },
                  [](const Slot& s) { return s.hash; });
}

bool TextMemo::remember(const wchar_t* text, int length, double value) {
    // Once limit_ texts are stored, even an update of a stored text is refused, since this check
    // comes before the lookup.
    if (length < 0 || (limit_ > 0 && used_ >= limit_)) return false;
    // At most half full, so that a probe ends soon.
    if ((used_ + 1) * 2 > slot_count_ && !grow()) return false;
    uint32_t hash = text_hash(text, length);
    Slot& s = slots_[slot_of(hash, text, length)];
    // A text already present only gets its value replaced; the arena keeps one copy.
    if (s.length >= 0) {
        s.value = value;
        return true;
    }
    int at = 0;
    // If the arena cannot grow, the slot stays empty and the table is unchanged.
    if (!append_text(&arena_, text, length, &at)) return false;
    s.hash = hash;
    s.length = length;
    s.at = at;
    s.value = value;
    ++used_;
    return true;
}

KeyMemo::~KeyMemo() { std::free(slots_); }

int KeyMemo::slot_of(uint64_t key) const {
    int mask = slot_count_ - 1;
    // The probe stops at the key itself or at the first ~0 slot, which is why ~0 cannot be a key.
    for (int k = int(key_hash(key) & uint32_t(mask));; k = (k + 1) & mask)
        if (slots_[k].key == key || slots_[k].key == ~uint64_t(0)) return k;
}

bool KeyMemo::find(uint64_t key, double* value) const {
    // ~0 would match an empty slot, so it is never stored or found.
    if (slot_count_ == 0 || key == ~uint64_t(0)) return false;
    const Slot& s = slots_[slot_of(key)];
    if (s.key != key) return false;
    *value = s.value;
    return true;
}

bool KeyMemo::grow() {
    return rehash(&slots_, &slot_count_, [](const Slot& s) { return s.key == ~uint64_t(0); },
                  [](const Slot& s) { return key_hash(s.key); });
}

bool KeyMemo::remember(uint64_t key, double value) {
    if (key == ~uint64_t(0)) return false;
    // With 1,024 slots the 512th key fits, since (511 + 1) * 2 = 1024 is not above 1024; the 513th
    // first doubles the table to 2,048.
    if ((used_ + 1) * 2 > slot_count_ && !grow()) return false;
    Slot& s = slots_[slot_of(key)];
    // used_ counts only new keys; an existing key is overwritten in place.
    if (s.key != key) ++used_;
    s.key = key;
    s.value = value;
    return true;
}

FolderPathMemo::~FolderPathMemo() { std::free(slots_); }

int FolderPathMemo::slot_of(int32_t n) const {
    int mask = slot_count_ - 1;
    for (int k = int(record_hash(n) & uint32_t(mask));; k = (k + 1) & mask)
        if (slots_[k].record == n || slots_[k].record < 0) return k;
}

const wchar_t* FolderPathMemo::find(int32_t n, int* length, int* depth) const {
    if (slot_count_ == 0 || n < 0) return nullptr;
    const Slot& s = slots_[slot_of(n)];
    if (s.record < 0) return nullptr;
    *length = s.length;
    // depth is optional; length is always written.
    if (depth) *depth = s.depth;
    return arena_.data + s.at;
}

bool FolderPathMemo::grow() {
    return rehash(&slots_, &slot_count_, [](const Slot& s) { return s.record < 0; },
                  [](const Slot& s) { return record_hash(s.record); });
}

bool FolderPathMemo::remember(int32_t n, const wchar_t* path, int length) {
    if (n < 0 || length < 0) return false;
    if ((used_ + 1) * 2 > slot_count_ && !grow()) return false;
    Slot& s = slots_[slot_of(n)];
    // A record already remembered keeps its first path, and the call still succeeds.
    if (s.record >= 0) return true;
    int at = 0;
    if (!append_text(&arena_, path, length, &at)) return false;
    s.record = n;
    s.length = length;
    s.at = at;
    s.depth = 0;
    // For example, "C:\Users\Docs" gives a depth of 2.
    for (int i = 0; i < length; ++i) s.depth += path[i] == L'\\';
    ++used_;
    return true;
}
