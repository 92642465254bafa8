/*
 * Cuts PGN text into tokens. NextToken can read any of them, while NextMoveText, NextSymbolInLine
 * and SkipRestOfLine are shortcuts that work on buffered bytes alone and return false when they
 * cannot finish there. The quick paths scan the bytes ahead in buffered_ and pass them with
 * Advance, which is also told how many line feeds they held; GetChar and UngetChar take over where
 * the buffer ends or there is none. With skipWhiteSpace set, line ends count as white space;
 * without it, in line mode, they are tokens.
 */
#include "pgn/pgn_lexer.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

namespace pgn {

namespace {

// Letters, digits and _ + # = : -, by character code; -1 (the end) is none.
constexpr std::array<bool, 256> BuildSymbolChars() {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[static_cast<std::size_t>(c)] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                             (c >= '0' && c <= '9') || c == '_' || c == '+' ||
                                             c == '#' || c == '=' || c == ':' || c == '-';
    }
    return table;
}
constexpr std::array<bool, 256> kSymbolChars = BuildSymbolChars();

// The end of the symbol that starts with a letter at ahead[n], when it ends
// before `count` (the bytes buffered) and is no longer than `most`; else 0.
std::size_t BufferedSymbolEnd(const unsigned char* ahead, std::size_t count, std::size_t n,
                              std::size_t most) {
    std::size_t end = n + 1;
    while (end < count && kSymbolChars[ahead[end]]) ++end;
    // At end == count the next byte is unknown and the symbol may go on: with "Nf3" as the last
    // three bytes, a "+" may still follow.
    return end == count || end - n > most ? 0 : end;
}

// The characters that end the plain run of a line in line mode: its end, a
// comment's start and a backslash.
constexpr std::array<bool, 256> kLineStops = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : {'\n', '\r', '{', ';', '\\'}) table[c] = true;
    return table;
}();

bool IsSymbolChar(int c) { return c >= 0 && c < 256 && kSymbolChars[static_cast<std::size_t>(c)]; }

}  // namespace

// Reads the keyword's characters one by one and on a mismatch gives back all it read, the one that
// differed too. For "/2-1/2" up to six characters go back, as when "1/2-1/3" fails at its last
// digit, so UngetChar must be able to step back that far.
bool PgnLexer::MatchKeyword(const char* keyword) {
    int read = 0;
    for (const char* k = keyword; *k != '\0'; ++k) {
        const int c = GetChar();
        ++read;
        if (c != static_cast<unsigned char>(*k)) {
            while (read-- > 0) UngetChar();
            return false;
        }
    }
    return true;
}

// Passes over white space, periods and move numbers to the next move text, using only buffered
// bytes. For "12. Nf3 " it steps over "12", "." and the blank, then sets text to "Nf3" and leaves
// the last blank unread. On false, what it passed over stays consumed and the input stands at the
// first byte it could not take, where NextToken can go on. The view points into the buffer; text_
// and textSize_ are not set.
bool PgnLexer::NextMoveText(std::string_view& text) {
    if (pushedBack_ || buffered_ == nullptr) return false;
    const unsigned char* ahead = buffered_->Ahead();
    const std::size_t count = buffered_->AheadCount();
    std::size_t n = 0;
    std::int64_t lineFeeds = 0;
    for (;;) {
        while (n < count && ahead[n] <= 32) lineFeeds += ahead[n++] == '\n';
        if (n == count) break;
        const unsigned char c = ahead[n];
        if (c == '.') {
            ++n;
            continue;
        }
        if (IsDigit(c)) {
            // A number, unless it may begin a result ("0-", "1-", "1/") or
            // runs to the buffer's end.
            std::size_t end = n + 1;
            if (end < count && (c == '0' || c == '1') && (ahead[end] == '-' || ahead[end] == '/')) {
                break;
            }
            while (end < count && IsDigit(ahead[end])) ++end;
            // The rest of the number may lie past the buffer; n stays at its first digit so that
            // NextToken reads it whole.
            if (end == count) break;
            n = end;
            continue;
        }
        if (!IsLetter(c)) break;
        const std::size_t end = BufferedSymbolEnd(ahead, count, n, kMaxText);
        if (end == 0) break;
        text = std::string_view(reinterpret_cast<const char*>(ahead + n), end - n);
        buffered_->Advance(end, lineFeeds);
        lastKind_ = PgnToken::Symbol;
        return true;
    }
    buffered_->Advance(n, lineFeeds);
    return false;
}

// Takes a symbol on the current line, with only blanks and tabs before it. Unlike NextMoveText it
// consumes nothing on false, since Advance is called only once the whole symbol is found.
bool PgnLexer::NextSymbolInLine(std::string_view& text) {
    if (pushedBack_ || buffered_ == nullptr) return false;
    const unsigned char* ahead = buffered_->Ahead();
    const std::size_t count = buffered_->AheadCount();
    std::size_t n = 0;
    while (n < count && (ahead[n] == ' ' || ahead[n] == '\t')) ++n;
    if (n == count || !IsLetter(ahead[n])) return false;
    const std::size_t end = BufferedSymbolEnd(ahead, count, n, kMaxText);
    if (end == 0) return false;
    text = std::string_view(reinterpret_cast<const char*>(ahead + n), end - n);
    buffered_->Advance(end, 0);
    lastKind_ = PgnToken::Symbol;
    return true;
}

// Drops the rest of the line with its line end, and leaves the state as after an EndOfLine token.
// On false nothing is consumed, so the same bytes can still be read token by token.
bool PgnLexer::SkipRestOfLine() {
    if (pushedBack_ || buffered_ == nullptr) return false;
    const unsigned char* ahead = buffered_->Ahead();
    const std::size_t count = buffered_->AheadCount();
    std::size_t n = 0;
    // Only a comment reads on past the line end, and only a backslash in a
    // string changes what a character after it means.
    while (n < count && !kLineStops[ahead[n]]) ++n;
    if (n == count || ahead[n] == '{' || ahead[n] == ';' || ahead[n] == '\\') return false;
    if (ahead[n] == '\n') {
        buffered_->Advance(n + 1, 1);
    } else if (n + 1 == count) {
        return false;  // whether a line feed follows the '\r' is not known yet
    } else if (ahead[n + 1] == '\n') {
        buffered_->Advance(n + 2, 1);
    } else {
        buffered_->Advance(n + 1, 0);
    }
    textSize_ = 0;
    textCut_ = false;
    lastKind_ = PgnToken::EndOfLine;
    return true;
}

// In line mode the run stops at a line end, which must stay to become an EndOfLine token; so no
// line feed is passed and the count stays 0.
void PgnLexer::SkipSpaceAhead(bool skipWhiteSpace) {
    if (buffered_ == nullptr) return;
    const unsigned char* ahead = buffered_->Ahead();
    const std::size_t count = buffered_->AheadCount();
    std::size_t n = 0;
    std::int64_t lineFeeds = 0;
    if (skipWhiteSpace) {
        for (; n < count && ahead[n] <= 32; ++n) lineFeeds += ahead[n] == '\n';
    } else {
        while (n < count && (ahead[n] == ' ' || ahead[n] == '\t')) ++n;
    }
    buffered_->Advance(n, lineFeeds);
}

// Returns true when a buffered byte that is no digit ended the run, even an empty run. False means
// the digits may go on past the buffer, and ReadDigits then carries on with GetChar.
bool PgnLexer::KeepDigitsAhead() {
    if (buffered_ == nullptr) return false;
    const unsigned char* ahead = buffered_->Ahead();
    const std::size_t count = buffered_->AheadCount();
    std::size_t n = 0;
    while (n < count && IsDigit(ahead[n])) ++n;
    KeepPiece(reinterpret_cast<const char*>(ahead), n);
    buffered_->Advance(n, 0);
    return n < count;
}

void PgnLexer::ReadSymbolFrom(int c) {
    Keep(c);
    if (buffered_ != nullptr) {
        // Nearly always the whole symbol is in the buffer.
        const unsigned char* ahead = buffered_->Ahead();
        const std::size_t count = buffered_->AheadCount();
        std::size_t n = 0;
        while (n < count && kSymbolChars[ahead[n]]) ++n;
        KeepPiece(reinterpret_cast<const char*>(ahead), n);
        buffered_->Advance(n, 0);
        if (n < count) return;
    }
    // Gathered in pieces: a move text is a handful of characters.
    char piece[32];
    std::size_t length = 0;
    int d = GetChar();
    while (IsSymbolChar(d)) {
        if (length == sizeof piece) {
            KeepPiece(piece, length);
            length = 0;
        }
        piece[length++] = static_cast<char>(d);
        d = GetChar();
    }
    KeepPiece(piece, length);
    UngetChar();
}

// Reads up to the first '}', so comments do not nest, and takes an unclosed one to the end of the
// input. The buffered part is searched in one go; GetChar then gets the byte after it, and the
// loop turns to the buffer again.
void PgnLexer::ReadBraceComment(bool keep) {
    for (;;) {
        if (buffered_ != nullptr) {
            const unsigned char* ahead = buffered_->Ahead();
            const std::size_t count = buffered_->AheadCount();
            const void* close = count == 0 ? nullptr : std::memchr(ahead, '}', count);
            const std::size_t n =
                close != nullptr
                    ? static_cast<std::size_t>(static_cast<const unsigned char*>(close) - ahead)
                    : count;
            if (keep) KeepPiece(reinterpret_cast<const char*>(ahead), n);
            buffered_->Advance(n + (close != nullptr ? 1 : 0), std::count(ahead, ahead + n, '\n'));
            if (close != nullptr) return;
        }
        const int d = GetChar();
        if (d == -1 || d == '}') return;
        if (keep) Keep(d);
    }
}

// Ends with the first '\r' or '\n', which is consumed. Of a "\r\n" pair only the '\r' is taken
// here; the '\n' stays unread.
void PgnLexer::ReadLineComment(bool keep) {
    for (;;) {
        if (buffered_ != nullptr) {
            const unsigned char* ahead = buffered_->Ahead();
            const std::size_t count = buffered_->AheadCount();
            std::size_t n = 0;
            while (n < count && ahead[n] != '\r' && ahead[n] != '\n') ++n;
            if (keep) KeepPiece(reinterpret_cast<const char*>(ahead), n);
            if (n < count) {
                buffered_->Advance(n + 1, ahead[n] == '\n' ? 1 : 0);
                return;
            }
            buffered_->Advance(n, 0);
        }
        const int d = GetChar();
        if (d == -1 || d == '\r' || d == '\n') return;
        if (keep) Keep(d);
    }
}

void PgnLexer::ReadDigits() {
    if (KeepDigitsAhead()) return;
    ReadDigitsFrom(GetChar());
}

void PgnLexer::ReadDigitsFrom(int c) {
    // Gathered in pieces, as a symbol is.
    char piece[32];
    std::size_t length = 0;
    while (IsDigit(c)) {
        if (length == sizeof piece) {
            KeepPiece(piece, length);
            length = 0;
        }
        piece[length++] = static_cast<char>(c);
        c = GetChar();
    }
    KeepPiece(piece, length);
    UngetChar();
}

PgnToken PgnLexer::ReadNumber(int first, int next) {
    Keep(first);
    ReadDigitsFrom(next);
    return PgnToken::Integer;
}

// Starts after the opening quote. A backslash keeps the character after it as it is, so \" gives a
// quote and does not end the string; a plain control character becomes a blank. A line end or the
// end of the input ends a string that has no closing quote.
void PgnLexer::ReadString() {
    textSize_ = 0;
    for (;;) {
        if (buffered_ != nullptr) {
            // The plain characters ahead at once: all but the quote, the
            // backslash and the control characters.
            const unsigned char* ahead = buffered_->Ahead();
            const std::size_t count = buffered_->AheadCount();
            std::size_t n = 0;
            while (n < count && ahead[n] >= 32 && ahead[n] != '"' && ahead[n] != '\\') ++n;
            KeepPiece(reinterpret_cast<const char*>(ahead), n);
            buffered_->Advance(n, 0);
        }
        int d = GetChar();
        if (d == '"') return;
        if (d == -1 || d == '\r' || d == '\n') {
            UngetChar();  // the line end starts the next token
            return;
        }
        // The end, -1, must be dealt with before this test: it is below 32 too, would be kept as a
        // blank, and the loop would not stop.
        if (d < 32) {
            d = ' ';
        } else if (d == '\\') {
            d = GetChar();
            if (d == -1 || d == '\r' || d == '\n') {
                UngetChar();
                return;
            }
        }
        Keep(d);
    }
}

PgnToken PgnLexer::NextToken(bool skipWhiteSpace) {
    if (pushedBack_) {
        pushedBack_ = false;
        return lastKind_;
    }
    if (skipWhiteSpace && buffered_ != nullptr) {
        // The tokens of nearly all movetext (move texts, move numbers and
        // their periods) read straight from the buffer when it holds them
        // whole, the character after them too.
        const unsigned char* ahead = buffered_->Ahead();
        const std::size_t count = buffered_->AheadCount();
        std::size_t n = 0;
        std::int64_t lineFeeds = 0;
        for (; n < count && ahead[n] <= 32; ++n) lineFeeds += ahead[n] == '\n';
        std::size_t end = n + 1;
        PgnToken kind = PgnToken::Other;
        if (n < count) {
            const unsigned char c = ahead[n];
            if (c == '.') {
                kind = PgnToken::Period;
            } else if (c == '[') {
                kind = PgnToken::LeftBracket;
            } else if (IsLetter(c)) {
                while (end < count && kSymbolChars[ahead[end]]) ++end;
                kind = PgnToken::Symbol;
            } else if (IsDigit(c) && end < count &&
                       !((c == '0' || c == '1') && (ahead[end] == '-' || ahead[end] == '/'))) {
                while (end < count && IsDigit(ahead[end])) ++end;
                kind = PgnToken::Integer;
            }
        }
        // A token that touches the buffer's end may go on past it, and one longer than kMaxText
        // does not take this way; both are read from their first byte below.
        if (kind != PgnToken::Other && end < count && end - n <= kMaxText) {
            std::memcpy(text_, ahead + n, end - n);
            textSize_ = end - n;
            textCut_ = false;
            buffered_->Advance(end, lineFeeds);
            lastKind_ = kind;
            return kind;
        }
        // Only the white space is passed, with its line feeds counted; the token itself is still
        // unread.
        buffered_->Advance(n, lineFeeds);
    }
    SkipSpaceAhead(skipWhiteSpace);
    int c = GetChar();
    // White space may go on past the buffer, or there may be no buffer. The test c >= 0 keeps -1,
    // the end, from being skipped as white space forever.
    if (skipWhiteSpace) {
        while (c >= 0 && c <= 32) c = GetChar();
    } else {
        while (c == ' ' || c == '\t') c = GetChar();
    }

    PgnToken kind;
    textSize_ = 0;
    textCut_ = false;
    const auto single = [this, c](PgnToken k) {
        Keep(static_cast<char>(c));
        return k;
    };
    switch (c) {
        case -1:
            kind = PgnToken::EndOfInput;
            break;
        case '\r':
            // Only line mode comes here, since otherwise line ends were skipped above. "\r\n"
            // makes one token; any other character after the '\r' goes back.
            if (GetChar() != '\n') UngetChar();
            kind = PgnToken::EndOfLine;
            break;
        case '\n':
            kind = PgnToken::EndOfLine;
            break;
        case '!':
        case '?': {
            // ! 1, ? 2, !! 3, ?? 4, !? 5, ?! 6
            const int d = GetChar();
            // At most two signs make one token: "!!!" gives a Nag with text 3 and then one with
            // text 1.
            if (d == c) {
                Keep(c == '!' ? '3' : '4');
            } else if (d == '!' || d == '?') {
                Keep(c == '!' ? '5' : '6');
            } else {
                UngetChar();
                Keep(c == '!' ? '1' : '2');
            }
            kind = PgnToken::Nag;
            break;
        }
        case '$': {
            // Looked at and given back: "$14" keeps the text "14" without its sign, while a '$'
            // before anything but a digit is a token of its own.
            const int d = GetChar();
            UngetChar();
            if (IsDigit(d)) {
                ReadDigits();
                kind = PgnToken::Nag;
            } else {
                kind = single(PgnToken::Other);
            }
            break;
        }
        case '"':
            ReadString();
            kind = PgnToken::String;
            break;
        case '[':
            kind = single(PgnToken::LeftBracket);
            break;
        case ']':
            kind = single(PgnToken::RightBracket);
            break;
        case '(':
            kind = single(PgnToken::LeftParen);
            break;
        case ')':
            kind = single(PgnToken::RightParen);
            break;
        case '<':
            kind = single(PgnToken::LeftAngle);
            break;
        case '>':
            kind = single(PgnToken::RightAngle);
            break;
        case '.':
            kind = single(PgnToken::Period);
            break;
        case '*':
            kind = single(PgnToken::GameResult);
            break;
        case '0':
        case '1': {
            // A result begins with "0-", "1-" or "1/"; any other number is
            // read without the keyword tests.
            const int d = GetChar();
            if (d != '-' && d != '/') {
                kind = ReadNumber(c, d);
                break;
            }
            // MatchKeyword starts at the character after c, so d goes back first. For "0-0" it
            // reads "-0", gives both back, and the token is the Integer "0" with the '-' left to
            // read.
            UngetChar();
            if (c == '0' && MatchKeyword("-1")) {
                KeepPiece("0-1", 3);
                kind = PgnToken::GameResult;
            } else if (c == '1' && MatchKeyword("-0")) {
                KeepPiece("1-0", 3);
                kind = PgnToken::GameResult;
            } else if (c == '1' && MatchKeyword("/2-1/2")) {
                KeepPiece("1/2-1/2", 7);
                kind = PgnToken::GameResult;
            } else {
                kind = ReadNumber(c, GetChar());
            }
            break;
        }
        // A comment's text is kept only in line mode, where it is part of a
        // tag value; in the movetext nothing reads it.
        case ';':
            ReadLineComment(!skipWhiteSpace);
            kind = PgnToken::Comment;
            break;
        case '{':
            ReadBraceComment(!skipWhiteSpace);
            kind = PgnToken::Comment;
            break;
        default:
            // 0 and 1 have their own case above, as either may begin a result.
            if (IsDigit(c)) {
                Keep(c);
                ReadDigits();
                kind = PgnToken::Integer;
            } else if (IsLetter(c)) {
                ReadSymbolFrom(c);
                kind = PgnToken::Symbol;
            } else {
                kind = single(PgnToken::Other);
            }
            break;
    }
    lastKind_ = kind;
    return kind;
}

}  // namespace pgn
