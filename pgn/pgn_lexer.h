#pragma once
// Splits PGN text into tokens, with one token of look-back.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "pgn/char_source.h"

namespace pgn {

enum class PgnToken : int {
    String = 0,
    Integer = 1,
    Symbol = 2,
    Period = 3,
    LeftBracket = 4,
    RightBracket = 5,
    LeftParen = 6,
    RightParen = 7,
    LeftAngle = 8,
    RightAngle = 9,
    Nag = 10,
    Comment = 11,
    GameResult = 12,
    Other = 13,
    EndOfLine = 14,
    EndOfInput = 15,
};

class PgnLexer {
public:
    explicit PgnLexer(CharSource& source)
        : source_(source), buffered_(dynamic_cast<BufferedCharSource*>(&source)) {}

    // The next token. With `skipWhiteSpace` every character 0..32 before it is
    // skipped; otherwise (line mode) only blanks and tabs, and a line end is
    // returned as EndOfLine.
    PgnToken NextToken(bool skipWhiteSpace);
    // The next NextToken returns the last kind again and leaves the text.
    void PushBackToken() { pushedBack_ = true; }
    // The token's text, up to its first kMaxText bytes; a comment's only in
    // line mode (a comment in the movetext is passed over unkept).
    std::string_view Text() const { return {text_, textSize_}; }
    // The same as a C string: the text up to its first NUL.
    const char* CText() {
        text_[textSize_] = '\0';
        return text_;
    }
    // True when the token was longer than Text() holds.
    bool TextCut() const { return textCut_; }
    static constexpr std::size_t kMaxText = 4096;
    std::int64_t Line() const { return source_.Line(); }
    CharSource& Source() { return source_; }

protected:
    // The kind of the token read last, and whether it waits to be read again.
    PgnToken LastKind() const { return lastKind_; }
    bool TokenPushedBack() const { return pushedBack_; }
    // Consumes `keyword` when the input goes on with it; otherwise reads nothing.
    bool MatchKeyword(const char* keyword);
    // The movetext's tokens that a reader passes over (white space, move
    // numbers, periods) read from the buffered characters ahead, and then
    // the move text after them when the buffer holds it whole, the
    // character after it too: true with its text (which holds until the
    // next read), as NextToken(true) would give it as a symbol. False when
    // something else comes first or the buffer ends before it: the tokens
    // passed over stay read, and NextToken reads on from there. Reads
    // nothing while a token waits to be read again.
    bool NextMoveText(std::string_view& text);
    // In line mode, the symbol ahead after blanks and tabs, when the buffer
    // holds it whole with the character after it: true with its text (which
    // holds until the next read), as NextToken(false) would give it. False,
    // and nothing read, otherwise.
    bool NextSymbolInLine(std::string_view& text);
    // The rest of a line in line mode whose tokens are not kept, up to and
    // with its end, at once: true when the buffer holds it whole and it has
    // no comment and no backslash (then NextToken(false) up to its
    // EndOfLine would read just that line, and the last kind is EndOfLine).
    // False, and nothing read, otherwise.
    bool SkipRestOfLine();

private:
    void Keep(int c) {
        if (textSize_ < kMaxText) {
            text_[textSize_++] = static_cast<char>(c);
        } else {
            textCut_ = true;
        }
    }
    void KeepPiece(const char* piece, std::size_t length) {
        const std::size_t room = kMaxText - textSize_;
        if (length > room) {
            textCut_ = true;
            length = room;
        }
        if (length > 0) std::memcpy(text_ + textSize_, piece, length);
        textSize_ += length;
    }
    // Appends the run of digits that follows; the first other character is
    // pushed back.
    void ReadDigits();
    // The same when `c` was read already.
    void ReadDigitsFrom(int c);
    // The number that `first` begins, `next` the character read after it.
    PgnToken ReadNumber(int first, int next);
    // The characters after an opening quote, up to the closing one (consumed)
    // or the line end (pushed back).
    void ReadString();
    // The rest of a symbol whose first character `c` was read: the symbol
    // characters that follow, the first other one left unread.
    void ReadSymbolFrom(int c);
    // Passes over a comment after its "{" up to its "}" (consumed), keeping
    // its text when `keep`.
    void ReadBraceComment(bool keep);
    // The same after ";", up to the line end (consumed).
    void ReadLineComment(bool keep);
    // Passes over the white space of the buffered characters ahead: every
    // character 0..32 with `skipWhiteSpace`, else blanks and tabs.
    void SkipSpaceAhead(bool skipWhiteSpace);
    // Appends the run of digits among the buffered characters ahead; true
    // when a character other than a digit ends it there (left unread).
    bool KeepDigitsAhead();

    // A character from the source, called directly when it is buffered (every
    // source of the tool is): once per character, the dispatch would cost.
    int GetChar() {
        return buffered_ != nullptr ? buffered_->BufferedCharSource::Get() : source_.Get();
    }
    void UngetChar() {
        if (buffered_ != nullptr) {
            buffered_->BufferedCharSource::Unget();
        } else {
            source_.Unget();
        }
    }

    CharSource& source_;
    BufferedCharSource* buffered_;  // the source when it is one, else nullptr
    bool pushedBack_ = false;
    PgnToken lastKind_ = PgnToken::EndOfInput;
    // The token's text: a fixed array, so that keeping a character costs a store.
    char text_[kMaxText + 1];
    std::size_t textSize_ = 0;
    bool textCut_ = false;
};

}  // namespace pgn
