// The one job of Netpick: download a page into a byte area.
#pragma once

#include <cstdint>

class HttpRequest;

// Downloads url (terminated UTF-16, http:// or https://) with client and stores up to
// capacity - 1 bytes of the page in out followed by a zero byte; the rest of a longer
// page is read and dropped. *out_length counts the bytes received while the download
// runs (the client watches it) and ends as the bytes stored, or, on failure, as the
// HttpFailure code that says why. The download stops without an answer as soon as
// *cancel becomes 1 (a newer request was posted).
bool fetch_page(volatile long* cancel, const wchar_t* url, uint8_t* out, int capacity, volatile long* out_length,
                HttpRequest* client);
