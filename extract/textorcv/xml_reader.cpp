/*
 * Wraps expat so a handler receives namespace-split element events from a byte buffer, or from a
 * ZIP entry as it inflates. A Parser owns one expat parser and a Session that the static callbacks
 * reach through expat's user data. Each callback forwards to the handler, then stops the parser
 * once done() says yes. Any entity declaration sets refused and stops the parse, which feed turns
 * into failure. For ZIP entries, feed_chunk feeds each inflated chunk and returns false to stop
 * inflation once parsing fails or finishes.
 */
#include "extract/textorcv/xml_reader.h"

#include <cstring>

#include "extract/textorcv/zip_archive.h"

#include <expat.h>   // built static: XML_STATIC comes from the build

namespace {

// XML_ParserCreateNS joins the namespace URI and the local name with this byte; SplitName and
// xml_attribute split on the same byte.
constexpr char kSeparator = '\x01';

// Splits "URI\x01local" into its parts in a small buffer for the URI; names without a
// namespace give an empty URI.
struct SplitName {
    char ns[512];
    const char* local;
    explicit SplitName(const char* name) {
        // strrchr takes the last separator, so the local name is whatever follows it; a URI longer
        // than 511 bytes is cut.
        const char* cut = std::strrchr(name, kSeparator);
        ns[0] = 0;
        local = name;
        if (cut) {
            size_t n = size_t(cut - name);
            if (n >= sizeof ns) n = sizeof ns - 1;
            std::memcpy(ns, name, n);
            ns[n] = 0;
            local = cut + 1;
        }
    }
};

struct Session {
    XML_Parser parser;
    XmlHandler* handler;
    bool refused = false;
    bool finished = false;   // the handler said done()

    void check_done() {
        if (!finished && handler->done()) {
            finished = true;
            // XML_FALSE makes the stop final rather than a resumable suspend, so XML_Parse returns
            // an error whose code is XML_ERROR_ABORTED, which feed counts as success.
            XML_StopParser(parser, XML_FALSE);
        }
    }
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    Session* s = static_cast<Session*>(data);
    // Stopping is not instant: expat may still deliver events from the current buffer, and those
    // are dropped here after done().
    if (s->finished) return;
    SplitName split(name);
    s->handler->start(split.ns, split.local, attributes);
    s->check_done();
}

void XMLCALL on_end(void* data, const XML_Char* name) {
    Session* s = static_cast<Session*>(data);
    if (s->finished) return;
    SplitName split(name);
    s->handler->end(split.ns, split.local);
    s->check_done();
}

void XMLCALL on_text(void* data, const XML_Char* text, int length) {
    Session* s = static_cast<Session*>(data);
    if (s->finished) return;
    s->handler->text(text, length);
    s->check_done();
}

void XMLCALL on_entity_declaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                   const XML_Char*, const XML_Char*, const XML_Char*) {
    Session* s = static_cast<Session*>(data);
    s->refused = true;
    XML_StopParser(s->parser, XML_FALSE);
}

class Parser {
public:
    explicit Parser(XmlHandler* handler) {
        session_.handler = handler;
        session_.parser = XML_ParserCreateNS(nullptr, kSeparator);
        XML_Parser p = session_.parser;
        if (!p) return;
        XML_SetUserData(p, &session_);
        XML_SetElementHandler(p, on_start, on_end);
        XML_SetCharacterDataHandler(p, on_text);
        XML_SetEntityDeclHandler(p, on_entity_declaration);
        // Never read an external DTD or parameter entity.
        XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    }
    ~Parser() {
        if (session_.parser) XML_ParserFree(session_.parser);
    }
    bool ok() const { return session_.parser != nullptr; }

    // False when the document is malformed or refused; true once done() stopped it.
    bool feed(const uint8_t* data, int length, bool final) {
        if (session_.finished) return true;
        const XML_Status status = XML_Parse(session_.parser, reinterpret_cast<const char*>(data), length,
                                            final ? XML_TRUE : XML_FALSE);
        // refused is checked first: a stop from an entity declaration also leaves
        // XML_ERROR_ABORTED but must fail.
        if (session_.refused) return false;
        if (status == XML_STATUS_OK) return true;
        return session_.finished && XML_GetErrorCode(session_.parser) == XML_ERROR_ABORTED;
    }
    bool finished() const { return session_.finished; }

private:
    Session session_;
};

struct EntryFeed {
    Parser* parser;
    bool failed = false;
};

bool feed_chunk(void* context, const uint8_t* data, int length) {
    EntryFeed* f = static_cast<EntryFeed*>(context);
    if (!f->parser->feed(data, length, false)) {
        f->failed = true;
        return false;
    }
    // False ends inflation in ZipArchive::read. After a done() stop, read takes it as an early
    // stop; after a parse error, failed records the failure.
    return !f->parser->finished();
}

}  // namespace

const char* xml_attribute(const char** attributes, const char* local_name, const char* ns) {
    if (!attributes) return nullptr;
    // Stops at the first null name or value, so a list of odd length is never read past its
    // terminator.
    for (int i = 0; attributes[i] && attributes[i + 1]; i += 2) {
        SplitName split(attributes[i]);
        if (std::strcmp(split.local, local_name) == 0 && (!ns || std::strcmp(split.ns, ns) == 0)) {
            return attributes[i + 1];
        }
    }
    return nullptr;
}

bool xml_parse(const uint8_t* data, int length, XmlHandler* handler) {
    if (!data || length < 0 || !handler) return false;
    Parser parser(handler);
    return parser.ok() && parser.feed(data, length, true);
}

bool xml_parse_entry(ZipArchive* zip, int entry, XmlHandler* handler) {
    if (!zip || entry < 0 || !handler) return false;
    Parser parser(handler);
    if (!parser.ok()) return false;
    EntryFeed feed = {&parser};
    if (!zip->read(entry, feed_chunk, &feed) || feed.failed) return false;
    if (parser.finished()) return true;
    static const uint8_t kNothing = 0;
    // A final call with no bytes lets expat report a document cut short, such as an unclosed root
    // element, which feeds with final false never report.
    return parser.feed(&kNothing, 0, true);
}
