// Finding the parts of a document package: Office Open XML relationships (a part's
// "_rels/NAME.rels" lists targets by id and type) and part names resolved against the
// part that names them.
#pragma once

#include "core/buffers.h"
#include "extract/textorcv/string_pool.h"

class ZipArchive;

constexpr int kPartNameBytes = 1024;

// The relationships of one part, in document order.
class Relationships {
public:
    // Reads the relationships of source_part ("" for the package itself). A missing
    // relationships part leaves the list empty and is not a failure; a malformed one is.
    bool read(ZipArchive* zip, const char* source_part);

    int count() const { return items_.count; }
    const char* id(int i) const { return pool_.at(items_[i].id); }
    const char* type(int i) const { return pool_.at(items_[i].type); }
    // The target resolved to a part name of the package.
    const char* target(int i) const { return pool_.at(items_[i].target); }

    // The first relationship whose type ends with "/" + type_tail; -1 when none.
    int find_type(const char* type_tail, int from = 0) const;
    int find_id(const char* id) const;

    // Used while reading.
    bool add(const char* id, const char* type, const char* target, bool external);

private:
    struct Item {
        int id, type, target;
    };
    char base_[kPartNameBytes] = {};
    GrowArray<Item> items_{0, 16};
    StringPool pool_;
};

// Resolves a target against the folder of base_part: "/" starts at the package root,
// "." and ".." steps are applied, %XX escapes are decoded and a "#fragment" dropped.
// False when the result would leave the package or does not fit.
bool resolve_part_name(const char* base_part, const char* target, char* out, int capacity);
