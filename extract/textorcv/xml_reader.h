// XML parts of ZIP containers read through expat, safely: no external entity or DTD
// is ever fetched, and a document that declares any entity is refused (no Office,
// OpenDocument or EPUB package part needs one, and entity expansion is how "billion
// laughs" bombs work). Element and attribute names reach the handler as local names
// with their namespace URI apart.
#pragma once

#include <cstdint>

class ZipArchive;

class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    // attributes: pairs of (name, value), null-terminated; each name is "URI\x01local"
    // or just "local" (see xml_attribute).
    virtual void start(const char* ns, const char* name, const char** attributes) = 0;
    virtual void end(const char* ns, const char* name) = 0;
    virtual void text(const char* utf8, int length) = 0;
    // True once the handler has all it wants (the output is full): parsing stops.
    virtual bool done() const { return false; }
};

// The value of the attribute with that local name (and, when ns is not null, that
// namespace URI); null when absent.
const char* xml_attribute(const char** attributes, const char* local_name, const char* ns = nullptr);

// Well-known namespaces.
constexpr const char* kNsRelationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Parses whole bytes. False for malformed XML or a refused entity declaration; a stop
// through done() is success.
bool xml_parse(const uint8_t* data, int length, XmlHandler* handler);
// Parses one ZIP entry as it inflates. False also when the entry is missing or damaged.
bool xml_parse_entry(ZipArchive* zip, int entry, XmlHandler* handler);
