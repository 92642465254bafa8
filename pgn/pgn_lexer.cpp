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

bool IsSymbolChar(int c) { return c >= 0 && c < 256 && kSymbolChars[static_cast<std::size_t>(c)]; }

}  // namespace

bool PgnLexer::MatchKeyword(const char* keyword) {
    int read = 0;
    for (const char* k = keyword; *k != '\0'; ++k) {
        const int c = source_.Get();
        ++read;
        if (c != static_cast<unsigned char>(*k)) {
            while (read-- > 0) source_.Unget();
            return false;
        }
    }
    return true;
}

void PgnLexer::ReadDigits() {
    int c = source_.Get();
    while (IsDigit(c)) {
        text_.push_back(static_cast<char>(c));
        c = source_.Get();
    }
    source_.Unget();
}

PgnToken PgnLexer::ReadNumber(int first) {
    text_.push_back(static_cast<char>(first));
    ReadDigits();
    return PgnToken::Integer;
}

void PgnLexer::ReadString() {
    text_.clear();
    int d = source_.Get();
    while (d != '"') {
        if (d == -1 || d == '\r' || d == '\n') {
            source_.Unget();  // the line end starts the next token
            return;
        }
        if (d < 32) {
            d = ' ';
        } else if (d == '\\') {
            d = source_.Get();
            if (d == -1 || d == '\r' || d == '\n') {
                source_.Unget();
                return;
            }
        }
        text_.push_back(static_cast<char>(d));
        d = source_.Get();
    }
}

PgnToken PgnLexer::NextToken(bool skipWhiteSpace) {
    if (pushedBack_) {
        pushedBack_ = false;
        return lastKind_;
    }
    int c = source_.Get();
    if (skipWhiteSpace) {
        while (c >= 0 && c <= 32) c = source_.Get();
    } else {
        while (c == ' ' || c == '\t') c = source_.Get();
    }

    PgnToken kind;
    text_.clear();
    const auto single = [this, c](PgnToken k) {
        text_.push_back(static_cast<char>(c));
        return k;
    };
    switch (c) {
        case -1:
            kind = PgnToken::EndOfInput;
            break;
        case '\r':
            if (source_.Get() != '\n') source_.Unget();
            kind = PgnToken::EndOfLine;
            break;
        case '\n':
            kind = PgnToken::EndOfLine;
            break;
        case '!':
        case '?': {
            // ! 1, ? 2, !! 3, ?? 4, !? 5, ?! 6
            const int d = source_.Get();
            if (d == c) {
                text_.push_back(c == '!' ? '3' : '4');
            } else if (d == '!' || d == '?') {
                text_.push_back(c == '!' ? '5' : '6');
            } else {
                source_.Unget();
                text_.push_back(c == '!' ? '1' : '2');
            }
            kind = PgnToken::Nag;
            break;
        }
        case '$': {
            const int d = source_.Get();
            source_.Unget();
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
            if (MatchKeyword("-1")) {
                text_.append("0-1");
                kind = PgnToken::GameResult;
            } else {
                kind = ReadNumber(c);
            }
            break;
        case '1':
            if (MatchKeyword("-0")) {
                text_.append("1-0");
                kind = PgnToken::GameResult;
            } else if (MatchKeyword("/2-1/2")) {
                text_.append("1/2-1/2");
                kind = PgnToken::GameResult;
            } else {
                kind = ReadNumber(c);
            }
            break;
        case ';':
            for (int d = source_.Get(); d != -1 && d != '\r' && d != '\n'; d = source_.Get()) {
                text_.push_back(static_cast<char>(d));
            }
            kind = PgnToken::Comment;
            break;
        case '{':
            for (int d = source_.Get(); d != -1 && d != '}'; d = source_.Get()) {
                text_.push_back(static_cast<char>(d));
            }
            kind = PgnToken::Comment;
            break;
        default:
            if (IsDigit(c)) {
                kind = ReadNumber(c);
            } else if (IsLetter(c)) {
                // Gathered in pieces: a move text is a handful of characters.
                char piece[32];
                std::size_t length = 0;
                piece[length++] = static_cast<char>(c);
                int d = source_.Get();
                while (IsSymbolChar(d)) {
                    if (length == sizeof piece) {
                        text_.append(piece, length);
                        length = 0;
                    }
                    piece[length++] = static_cast<char>(d);
                    d = source_.Get();
                }
                text_.append(piece, length);
                source_.Unget();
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
