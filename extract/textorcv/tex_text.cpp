// TeX and LaTeX sources: the text a reader sees, without commands, comments and math.
// A command's braced arguments stay as text (\emph{word} gives "word") except for the
// commands whose arguments are names, labels, lengths or file names; math ($...$, \(
// \), \[ \], $$...$$ and the math environments) is left out whole; verbatim text is
// kept as written; accents over letters become the accented letters.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "core/files.h"
#include "core/text.h"
#include "extract/charset.h"
#include "extract/textorcv/converters.h"
#include "extract/textorcv/text_sink.h"

namespace {

constexpr int64_t kMaxTexBytes = 64ll << 20;

struct Command {
    const wchar_t* name;
    int dropped;   // leading braced arguments left out (their text is not the document's)
};

const Command kDropArguments[] = {
    {L"label", 1}, {L"ref", 1}, {L"eqref", 1}, {L"pageref", 1}, {L"autoref", 1}, {L"cref", 1}, {L"Cref", 1},
    {L"cite", 1}, {L"citep", 1}, {L"citet", 1}, {L"nocite", 1}, {L"usepackage", 1}, {L"RequirePackage", 1},
    {L"documentclass", 1}, {L"includegraphics", 1}, {L"bibliographystyle", 1}, {L"bibliography", 1},
    {L"input", 1}, {L"include", 1}, {L"includeonly", 1}, {L"newcommand", 2}, {L"renewcommand", 2},
    {L"providecommand", 2}, {L"newenvironment", 3}, {L"renewenvironment", 3}, {L"setlength", 2},
    {L"addtolength", 2}, {L"setcounter", 2}, {L"addtocounter", 2}, {L"vspace", 1}, {L"hspace", 1},
    {L"pagestyle", 1}, {L"thispagestyle", 1}, {L"pagenumbering", 1}, {L"geometry", 1}, {L"hypersetup", 1},
    {L"definecolor", 3}, {L"color", 1}, {L"textcolor", 1}, {L"colorbox", 1}, {L"graphicspath", 1},
    {L"DeclareMathOperator", 2}, {L"newtheorem", 2}, {L"href", 1}, {L"bibitem", 1}, {L"newlength", 1},
    {L"numberwithin", 2}, {L"fontsize", 2}, {L"selectfont", 0}, {L"lstset", 1}, {L"tikzset", 1},
    {L"pgfplotsset", 1}, {L"theoremstyle", 1}, {L"addbibresource", 1}, {L"raisebox", 1}, {L"rule", 2},
    {L"multicolumn", 2}, {L"multirow", 2}, {L"parbox", 1}, {L"makebox", 0}, {L"resizebox", 2},
    {L"scalebox", 1}, {L"linespread", 1},
};

// Commands whose argument is a heading or a caption: its text stands on a line of its own.
const wchar_t* const kLineCommands[] = {L"part", L"chapter", L"section", L"subsection", L"subsubsection",
                                        L"paragraph", L"subparagraph", L"title", L"author", L"date",
                                        L"caption", L"footnote", nullptr};

// Commands that end a line where they stand.
const wchar_t* const kBreakCommands[] = {L"par", L"item", L"newline", L"linebreak", L"newpage",
                                         L"clearpage", L"maketitle", L"bigskip", L"medskip", L"smallskip",
                                         L"noindent", L"hline", L"tableofcontents", nullptr};

struct Word {
    const wchar_t* name;
    const wchar_t* text;
};
const Word kWords[] = {
    {L"LaTeX", L"LaTeX"}, {L"TeX", L"TeX"}, {L"LaTeXe", L"LaTeX2e"}, {L"ldots", L"..."}, {L"dots", L"..."},
    {L"textellipsis", L"..."}, {L"ss", L"\u00DF"}, {L"o", L"\u00F8"}, {L"O", L"\u00D8"}, {L"ae", L"\u00E6"},
    {L"AE", L"\u00C6"}, {L"oe", L"\u0153"}, {L"OE", L"\u0152"}, {L"aa", L"\u00E5"}, {L"AA", L"\u00C5"},
    {L"l", L"\u0142"}, {L"L", L"\u0141"}, {L"i", L"\u0131"}, {L"textendash", L"\u2013"},
    {L"textemdash", L"\u2014"}, {L"S", L"\u00A7"}, {L"P", L"\u00B6"}, {L"copyright", L"\u00A9"},
    {L"textbackslash", L"\\"}, {L"textasciitilde", L"~"}, {L"quad", L" "}, {L"qquad", L" "},
    {L"enspace", L" "}, {L"space", L" "}, {L"textbar", L"|"}, {L"textless", L"<"}, {L"textgreater", L">"},
    {L"euro", L"\u20AC"}, {L"pounds", L"\u00A3"},
};

// Environments left out whole, and those kept as written.
const wchar_t* const kMathEnvironments[] = {
    L"math", L"displaymath", L"equation", L"equation*", L"align", L"align*", L"alignat", L"alignat*",
    L"eqnarray", L"eqnarray*", L"gather", L"gather*", L"multline", L"multline*", L"flalign", L"flalign*",
    L"comment", L"tikzpicture", L"picture", L"pspicture", nullptr};
const wchar_t* const kVerbatimEnvironments[] = {L"verbatim", L"verbatim*", L"Verbatim", L"lstlisting",
                                                L"minted", L"alltt", nullptr};
// Environments whose first braced argument (after optional ones) is a layout, not text.
const wchar_t* const kLayoutEnvironments[] = {L"tabular", L"tabular*", L"tabularx", L"longtable", L"array",
                                              L"minipage", L"multicols", L"wrapfigure", nullptr};

// The combining mark of an accent command (\' \` \^ \" \~ \= \. \c \v \H \u \k \r).
wchar_t accent_mark(const wchar_t* name, int length) {
    if (length != 1) return 0;
    switch (name[0]) {
    case L'\'': return 0x0301;
    case L'`': return 0x0300;
    case L'^': return 0x0302;
    case L'"': return 0x0308;
    case L'~': return 0x0303;
    case L'=': return 0x0304;
    case L'.': return 0x0307;
    case L'c': return 0x0327;
    case L'v': return 0x030C;
    case L'H': return 0x030B;
    case L'u': return 0x0306;
    case L'k': return 0x0328;
    case L'r': return 0x030A;
    default: return 0;
    }
}

bool in_list(const wchar_t* const* list, const wchar_t* name, int length) {
    for (; *list; ++list) {
        if (text_length(*list) == length && std::wmemcmp(*list, name, size_t(length)) == 0) return true;
    }
    return false;
}

class TexReader {
public:
    TexReader(const wchar_t* text, int length, TextSink* sink) : s_(text), n_(length), sink_(sink) {}

    void run() {
        while (i_ < n_ && !sink_->full()) step();
    }

private:
    wchar_t peek(int ahead = 0) const { return i_ + ahead < n_ ? s_[i_ + ahead] : 0; }

    void put(wchar_t c) {
        // Blank lines fold to one empty line; lines never start with spaces from markup.
        if (c == L'\n') {
            if (newlines_ >= 2 || sink_->count() == 0) return;
            ++newlines_;
            sink_->put(c);
            return;
        }
        if (c == L' ' || c == L'\t') {
            if (newlines_ > 0 || sink_->count() == 0) return;
            const wchar_t last = sink_->last();
            if (last == L' ' || last == L'\t') return;
        }
        newlines_ = 0;
        sink_->put(c);
    }
    void put(const wchar_t* text) {
        for (; *text; ++text) put(*text);
    }
    void end_line() {
        if (newlines_ == 0) put(L'\n');
    }

    // Skips the spaces after a control word, as TeX does.
    void skip_spaces() {
        while (i_ < n_ && (s_[i_] == L' ' || s_[i_] == L'\t')) ++i_;
    }
    // Skips a balanced group that starts at i_ with open; the closing unit is consumed.
    void skip_group(wchar_t open, wchar_t close) {
        if (peek() != open) return;
        int depth = 0;
        for (; i_ < n_; ++i_) {
            const wchar_t c = s_[i_];
            if (c == L'\\') {
                ++i_;
            } else if (c == open) {
                ++depth;
            } else if (c == close && --depth == 0) {
                ++i_;
                return;
            }
        }
    }
    void skip_optional_arguments() {
        for (;;) {
            const int at = i_;
            skip_spaces();
            if (peek() != L'[') {
                i_ = at;
                return;
            }
            skip_group(L'[', L']');
        }
    }
    void skip_arguments(int count) {
        skip_optional_arguments();
        for (int k = 0; k < count; ++k) {
            skip_spaces();
            if (peek() == L'{') {
                skip_group(L'{', L'}');
            } else if (peek() == L'\\') {   // \newcommand\foo: the name without braces
                ++i_;
                while (i_ < n_ && is_letter(s_[i_])) ++i_;
            }
            skip_optional_arguments();
        }
    }
    // Skips to just after the first occurrence of the terminator (not escaped).
    void skip_past(const wchar_t* terminator) {
        const int t = text_length(terminator);
        for (; i_ < n_; ++i_) {
            if (s_[i_] == L'\\' && t > 0 && terminator[0] != L'\\') {
                ++i_;
                continue;
            }
            if (i_ + t <= n_ && std::wmemcmp(s_ + i_, terminator, size_t(t)) == 0) {
                i_ += t;
                return;
            }
        }
    }
    // Where the terminator next starts (verbatim text knows no escapes); n_ when never.
    int find(const wchar_t* terminator) const {
        const int t = text_length(terminator);
        for (int k = i_; k + t <= n_; ++k) {
            if (std::wmemcmp(s_ + k, terminator, size_t(t)) == 0) return k;
        }
        return n_;
    }
    // Whether the inline math opened by the '$' at i_ is closed within its paragraph.
    bool inline_math_closes() const {
        for (int k = i_ + 1; k < n_; ++k) {
            if (s_[k] == L'\\') {
                ++k;
            } else if (s_[k] == L'$') {
                return true;
            } else if (s_[k] == L'\n') {
                int j = k + 1;
                while (j < n_ && (s_[j] == L' ' || s_[j] == L'\t' || s_[j] == L'\r')) ++j;
                if (j >= n_ || s_[j] == L'\n') return false;
            }
        }
        return false;
    }
    // Reads "{name}" at i_ into the buffer; false when there is none.
    bool read_braced_name(wchar_t* name, int capacity) {
        skip_spaces();
        if (peek() != L'{') return false;
        int k = 0;
        ++i_;
        while (i_ < n_ && s_[i_] != L'}') {
            if (k + 1 < capacity) name[k++] = s_[i_];
            ++i_;
        }
        if (i_ < n_) ++i_;
        name[k] = 0;
        return true;
    }

    void environment(bool begin) {
        wchar_t name[64];
        if (!read_braced_name(name, 64)) return;
        const int length = text_length(name);
        end_line();
        if (!begin) return;
        if (in_list(kMathEnvironments, name, length) || in_list(kVerbatimEnvironments, name, length)) {
            wchar_t terminator[80] = L"\\end{";
            text_copy_n(terminator + 5, 64, name, length);
            std::wcscat(terminator, L"}");
            if (in_list(kVerbatimEnvironments, name, length)) {
                skip_optional_arguments();
                if (std::wcscmp(name, L"minted") == 0) skip_arguments(1);
                const int stop = find(terminator);
                for (int k = i_; k < stop; ++k) put(s_[k]);
                i_ = stop < n_ ? stop + text_length(terminator) : n_;
                end_line();
            } else {
                skip_past(terminator);
            }
            return;
        }
        skip_optional_arguments();
        if (in_list(kLayoutEnvironments, name, length)) skip_arguments(name[length - 1] == L'*' ? 2 : 1);
    }

    void command() {
        ++i_;   // the backslash
        if (i_ >= n_) return;
        const wchar_t first = s_[i_];
        if (!is_letter(first)) {
            ++i_;
            switch (first) {
            case L'\\': skip_optional_arguments(); put(L'\n'); return;
            case L'[': skip_past(L"\\]"); return;
            case L'(': skip_past(L"\\)"); return;
            case L' ': case L',': case L';': case L':': case L'>': put(L' '); return;
            case L'-': case L'/': case L'@': case L'!': return;
            default: break;
            }
            const wchar_t mark = accent_mark(&first, 1);
            if (mark) {
                accent(mark);
                return;
            }
            put(first);   // \% \$ \& \# \_ \{ \} and the like
            return;
        }
        const int start = i_;
        while (i_ < n_ && (is_letter(s_[i_]) || s_[i_] == L'@')) ++i_;
        if (i_ < n_ && s_[i_] == L'*') ++i_;
        const wchar_t* name = s_ + start;
        int length = i_ - start;
        const bool starred = name[length - 1] == L'*';
        const int bare = starred ? length - 1 : length;
        skip_spaces();

        if (bare == 5 && std::wmemcmp(name, L"begin", 5) == 0) return environment(true);
        if (bare == 3 && std::wmemcmp(name, L"end", 3) == 0) return environment(false);
        if (bare == 3 && std::wmemcmp(name, L"def", 3) == 0) {   // \def\name#1{body}
            if (peek() == L'\\') ++i_;
            while (i_ < n_ && s_[i_] != L'{') ++i_;
            skip_group(L'{', L'}');
            return;
        }
        if (bare == 4 && std::wmemcmp(name, L"verb", 4) == 0 && i_ < n_) {
            const wchar_t delimiter = s_[i_++];
            while (i_ < n_ && s_[i_] != delimiter && s_[i_] != L'\n') put(s_[i_++]);
            if (i_ < n_) ++i_;
            return;
        }
        if (const wchar_t mark = accent_mark(name, bare)) return accent(mark);
        for (const Command& c : kDropArguments) {
            if (text_length(c.name) == bare && std::wmemcmp(c.name, name, size_t(bare)) == 0) {
                skip_arguments(c.dropped);
                return;
            }
        }
        for (const Word& w : kWords) {
            if (text_length(w.name) == bare && std::wmemcmp(w.name, name, size_t(bare)) == 0) {
                put(w.text);
                if (peek() == L'{' && peek(1) == L'}') i_ += 2;
                return;
            }
        }
        if (in_list(kBreakCommands, name, bare)) {
            end_line();
            skip_optional_arguments();
            return;
        }
        if (in_list(kLineCommands, name, bare)) {
            skip_optional_arguments();
            skip_spaces();
            if (peek() == L'{') {
                end_line();
                line_depths_[line_count_ < kMaxLines ? line_count_++ : kMaxLines - 1] = depth_ + 1;
            }
            return;
        }
        // Any other command is only markup; its braced arguments are text.
    }

    // An accent over the next letter (bare or braced): the accented letter when the
    // system composes one, else the letter and its combining mark.
    void accent(wchar_t mark) {
        skip_spaces();
        bool braced = false;
        if (peek() == L'{') {
            braced = true;
            ++i_;
        }
        if (peek() == L'\\' && (peek(1) == L'i' || peek(1) == L'j') && !is_letter(peek(2))) {
            ++i_;   // \i and \j are the dotless forms meant to carry an accent
        }
        const wchar_t letter = peek();
        if (!letter || letter == L'}') {
            if (braced && letter == L'}') ++i_;
            return;
        }
        ++i_;
        if (braced && peek() == L'}') ++i_;
        wchar_t pair[2] = {letter, mark};
        wchar_t composed[4];
        const int n = NormalizeString(NormalizationC, pair, 2, composed, 4);
        if (n == 1) {
            put(composed[0]);
        } else {
            put(letter);
            put(mark);
        }
    }

    void step() {
        const wchar_t c = s_[i_];
        switch (c) {
        case L'%':   // a comment runs to the end of the line, the line end included
            while (i_ < n_ && s_[i_] != L'\n') ++i_;
            ++i_;
            return;
        case L'\\':
            command();
            return;
        case L'$':
            if (peek(1) == L'$') {
                i_ += 2;
                skip_past(L"$$");
            } else if (inline_math_closes()) {
                ++i_;
                skip_past(L"$");
            } else {
                put(c);   // a dollar that opens no math (TeX would stop at the paragraph's end)
                ++i_;
            }
            return;
        case L'{':
            ++depth_;
            ++i_;
            return;
        case L'}':
            if (line_count_ > 0 && line_depths_[line_count_ - 1] == depth_) {
                --line_count_;
                end_line();
            }
            if (depth_ > 0) --depth_;
            ++i_;
            return;
        case L'~':
            put(L' ');
            ++i_;
            return;
        case L'&':
            put(L'\t');
            ++i_;
            return;
        case L'\r':
            ++i_;
            return;
        case L'\n': {
            // One line end is a space to TeX; a blank line ends the paragraph.
            ++i_;
            int k = i_;
            while (k < n_ && (s_[k] == L' ' || s_[k] == L'\t' || s_[k] == L'\r')) ++k;
            if (k < n_ && s_[k] == L'\n') {
                end_line();
                put(L'\n');
                i_ = k + 1;
            } else {
                end_line();
            }
            return;
        }
        default:
            put(c);
            ++i_;
        }
    }

    static constexpr int kMaxLines = 32;
    const wchar_t* s_;
    int n_;
    int i_ = 0;
    TextSink* sink_;
    int newlines_ = 0;
    int depth_ = 0;
    int line_depths_[kMaxLines] = {};
    int line_count_ = 0;
};

}  // namespace

bool tex_to_text(const wchar_t* path, TextSink* sink) {
    FileBytes file;
    if (!file.read(path, kMaxTexBytes) || file.file_size > kMaxTexBytes) return false;
    wchar_t* text = nullptr;
    int length = 0;
    if (file.length > 0 && !document_bytes_to_text(file.data, int(file.length), 0, &text, &length)) return false;
    if (text) {
        TexReader(text, length, sink).run();
        std::free(text);
    }
    return true;
}
