// User-interface texts: every caption, label and message the programs show.
//
// Texts are stored in the programs as encoded constants (four lower-case hex digits
// per UTF-16 unit, bytes swapped and scrambled by position) and decoded where shown,
// so that the binaries do not carry them as plain strings.
#pragma once

class UiText {
public:
    wchar_t* text = nullptr;
    int length = 0;

    UiText() = default;
    explicit UiText(const char* encoded);
    UiText(const UiText&) = delete;
    UiText& operator=(const UiText&) = delete;
    virtual ~UiText();

    // Frees, then appends.
    bool reset(const char* encoded);
    // A null or empty constant appends nothing and succeeds; a constant shorter than
    // four characters, one whose length is not a multiple of four, one with anything
    // but lower-case hex digits or one that decodes to a zero unit fails and leaves the
    // text unchanged.
    bool append(const char* encoded);

    const wchar_t* get() const { return text ? text : L""; }
};

// Encodes a text into the stored form (used by tools and tests; heap text, free() it).
char* encode_ui_text(const wchar_t* text);
