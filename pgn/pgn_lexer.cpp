/*
 * Splits a stream of characters into PGN tokens, one for each call of NextToken. The first
 * character not skipped chooses the branch, which reads to the end of the token and gives back
 * what belongs to the next one. The text gathers in text_, through Keep or KeepPiece where its
 * length is open, so it stays within kMaxText while the rest is still consumed. A pushed back
 * token is answered from text_ and lastKind_ without touching the source. The source must be able
 * to take back several characters in a row, and the end of input too.
 */
#include "pgn/pgn_lexer.h"

#include <array>
#include <cstddef>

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

// The range test has to come first: -1 cast to std::size_t would index far outside the table.
bool IsSymbolChar(int c) { return c >= 0 && c < 256 && kSymbolChars[static_cast<std::size_t>(c)]; }

}  // namespace

bool PgnLexer::MatchKeyword(const char* keyword) {
    int read = 0;
    for (const char* k = keyword; *k != '\0'; ++k) {
        const int c = GetChar();
        // Counted before the comparison, so the character that differs is given back too. For
        // "/2-1/2" against "/2-1/ " that is six characters in a row.
        ++read;
        if (c != static_cast<unsigned char>(*k)) {
            while (read-- > 0) UngetChar();
            return false;
        }
    }
    return true;
}

void PgnLexer::ReadDigits() { ReadDigitsFrom(GetChar()); }

void PgnLexer::ReadDigitsFrom(int c) {
    // Gathered in pieces, as a symbol is.
    char piece[32];
    std::size_t length = 0;
    while (IsDigit(c)) {
        // Tested before the store, so the index stays below 32: a 33rd digit first sends the full
        // piece to text_.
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

void PgnLexer::ReadString() {
    text_.clear();
    int d = GetChar();
    while (d != '"') {
        if (d == -1 || d == '\r' || d == '\n') {
            UngetChar();  // the line end starts the next token
            return;
        }
        if (d < 32) {
            d = ' ';
        } else if (d == '\\') {
            // The character after a backslash is kept as it is, so an escaped quote does not end
            // the string: the loop tests only the one read after it.
            d = GetChar();
            if (d == -1 || d == '\r' || d == '\n') {
                UngetChar();
                return;
            }
        }
        Keep(d);
        d = GetChar();
    }
}

PgnToken PgnLexer::NextToken(bool skipWhiteSpace) {
    if (pushedBack_) {
        // The text and the cut mark stay as they were, and `skipWhiteSpace` has no say over a
        // token already read.
        pushedBack_ = false;
        return lastKind_;
    }
    int c = GetChar();
    if (skipWhiteSpace) {
        while (c >= 0 && c <= 32) c = GetChar();
    } else {
        while (c == ' ' || c == '\t') c = GetChar();
    }

    PgnToken kind;
    text_.clear();
    textCut_ = false;
    const auto single = [this, c](PgnToken k) {
        text_.push_back(static_cast<char>(c));
        return k;
    };
    switch (c) {
        case -1:
            kind = PgnToken::EndOfInput;
            break;
        case '\r':
            // A CR takes an LF after it, so CR LF is one line end, while LF CR makes two. Only
            // line mode gets here.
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
            // The text is the number alone, so "!?" and "$5" give the same token. At most two
            // signs are taken: "!!!" is 3, then 1.
            if (d == c) {
                text_.push_back(c == '!' ? '3' : '4');
            } else if (d == '!' || d == '?') {
                text_.push_back(c == '!' ? '5' : '6');
            } else {
                UngetChar();
                text_.push_back(c == '!' ? '1' : '2');
            }
            kind = PgnToken::Nag;
            break;
        }
        case '$': {
            const int d = GetChar();
            // Only a look ahead: ReadDigits reads the digit again, and "$14" leaves "14" as the
            // text.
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
            UngetChar();
            if (c == '0' && MatchKeyword("-1")) {
                text_.append("0-1");
                kind = PgnToken::GameResult;
            } else if (c == '1' && MatchKeyword("-0")) {
                text_.append("1-0");
                kind = PgnToken::GameResult;
            } else if (c == '1' && MatchKeyword("/2-1/2")) {
                text_.append("1/2-1/2");
                kind = PgnToken::GameResult;
            } else {
                // Not a result after all, and MatchKeyword has given back what it read. "0-0" thus
                // starts as Integer "0", with the "-" left for the next token.
                kind = ReadNumber(c, GetChar());
            }
            break;
        }
        // A comment's text is kept only in line mode, where it is part of a
        // tag value; in the movetext nothing reads it.
        case ';':
            // The character that stops the loop is consumed. Of a CR LF the LF is left, and line
            // mode returns it as EndOfLine; a lone LF is gone with the comment.
            for (int d = GetChar(); d != -1 && d != '\r' && d != '\n'; d = GetChar()) {
                if (!skipWhiteSpace) Keep(d);
            }
            kind = PgnToken::Comment;
            break;
        case '{':
            // Line ends do not stop it and braces do not nest: the first "}" closes the comment,
            // and so does the end of input.
            for (int d = GetChar(); d != -1 && d != '}'; d = GetChar()) {
                if (!skipWhiteSpace) Keep(d);
            }
            kind = PgnToken::Comment;
            break;
        default:
            if (IsDigit(c)) {
                kind = ReadNumber(c, GetChar());
            } else if (IsLetter(c)) {
                // Gathered in pieces: a move text is a handful of characters.
                char piece[32];
                std::size_t length = 0;
                piece[length++] = static_cast<char>(c);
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
