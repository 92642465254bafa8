/*
 * Checks the lexer's tokens against written-out tables, then against itself. Table cases run
 * through a helper that turns a whole input into one string, so a failure shows every token at
 * once. Separate tests cover the length bound, line counting and push-back, where state carries
 * over from one token to the next. The last test needs no expected values: it lexes random text
 * through a source read one character at a time and demands the same result from a buffered source
 * at several chunk sizes.
 */
#include "pgn/pgn_lexer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace pgn {
namespace {

// The names stand in the numeric order of PgnToken, whose value is the index; a kind inserted in
// the enum without a name here would shift every name after it.
const char* KindName(PgnToken kind) {
    static const char* const kNames[] = {"String",      "Integer",      "Symbol",    "Period",
                                         "LeftBracket", "RightBracket", "LeftParen", "RightParen",
                                         "LeftAngle",   "RightAngle",   "Nag",       "Comment",
                                         "GameResult",  "Other",        "EndOfLine", "EndOfInput"};
    return kNames[static_cast<int>(kind)];
}

// Every token up to the end of input, as "Kind:text" joined by blanks.
std::string Lex(const std::string& input, bool skipWhiteSpace) {
    // The lexer holds a reference to the source, so the source is declared first and outlives it.
    StringCharSource source(input);
    PgnLexer lexer(source);
    std::string out;
    // The bound makes a lexer that never reaches EndOfInput fail by a wrong string instead of
    // hanging the test.
    for (int guard = 0; guard < 1000; ++guard) {
        const PgnToken kind = lexer.NextToken(skipWhiteSpace);
        // EndOfInput leaves no trace in the result: "{never closed" gives just "Comment:".
        if (kind == PgnToken::EndOfInput) break;
        if (!out.empty()) out.push_back(' ');
        out += KindName(kind);
        out += ':';
        out += lexer.Text();
    }
    return out;
}

// Both members are C strings, so an input ends at its first NUL and no case can hold one.
struct LexCase {
    const char* input;
    const char* tokens;
};

// A result counts only when all of it is there: "1/2-1/" comes out as six single tokens, with
// nothing lost by looking ahead. Suffix marks are taken in pairs first, so "!!!" is Nag 3 and then
// Nag 1. The text of a Nag is its number without the "$", and a "$" with no digit after it is
// Other.
TEST(PgnLexer, SplitsMovetextIntoTokens) {
    const LexCase cases[] = {
        {"1.e4", "Integer:1 Period:. Symbol:e4"},
        {"12...Nf6", "Integer:12 Period:. Period:. Period:. Symbol:Nf6"},
        {"O-O-O+ exd8=Q# Nbd7 a_b:c", "Symbol:O-O-O+ Symbol:exd8=Q# Symbol:Nbd7 Symbol:a_b:c"},
        {"0-0", "Integer:0 Other:- Integer:0"},
        {"1-0 0-1 1/2-1/2 *", "GameResult:1-0 GameResult:0-1 GameResult:1/2-1/2 GameResult:*"},
        {"1/2 ", "Integer:1 Other:/ Integer:2"},
        {"1/2-1/", "Integer:1 Other:/ Integer:2 Other:- Integer:1 Other:/"},
        {"1-", "Integer:1 Other:-"},
        {"10. 007 99", "Integer:10 Period:. Integer:007 Integer:99"},
        {"e4!? d5?! Nf3!! Nc6?? a3! a6?",
         "Symbol:e4 Nag:5 Symbol:d5 Nag:6 Symbol:Nf3 Nag:3 "
         "Symbol:Nc6 Nag:4 Symbol:a3 Nag:1 Symbol:a6 Nag:2"},
        {"!!!", "Nag:3 Nag:1"},
        {"Nf3 $14 $", "Symbol:Nf3 Nag:14 Other:$"},
        {"$x", "Other:$ Symbol:x"},
        {"1-0e4", "GameResult:1-0 Symbol:e4"},
        {"[Event \"x\"]", "LeftBracket:[ Symbol:Event String:x RightBracket:]"},
        {"(<>)", "LeftParen:( LeftAngle:< RightAngle:> RightParen:)"},
        // In the movetext a comment's text is not kept.
        {"{a ; b\n c} ;rest {\nx", "Comment: Comment: Symbol:x"},
        {"{never closed", "Comment:"},
        {"e4}", "Symbol:e4 Other:}"},
        {"% escape\n", "Other:% Symbol:escape"},
        {"P@e4 --", "Symbol:P Other:@ Symbol:e4 Other:- Other:-"},
        {"e4\xff"
         "d5\x80",
         "Symbol:e4 Other:\xff Symbol:d5 Other:\x80"},
        {"\"\"", "String:"},
    };
    for (const LexCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(Lex(c.input, true), c.tokens);
    }
}

// CR LF is one line end, a lone CR or LF is one too, but LF CR is two. A line comment consumes the
// line end that closes it, so "a ;c\nb" shows no EndOfLine between the comment and b.
TEST(PgnLexer, LineEndsInLineModeAndInSkippingMode) {
    const LexCase lineMode[] = {
        {"a\r\nb", "Symbol:a EndOfLine: Symbol:b"},
        {"a\rb", "Symbol:a EndOfLine: Symbol:b"},
        {"a\n\rb", "Symbol:a EndOfLine: EndOfLine: Symbol:b"},
        {"a\r\r\n", "Symbol:a EndOfLine: EndOfLine:"},
        {" \t a \t\n", "Symbol:a EndOfLine:"},
        {"a ;c\r\nb", "Symbol:a Comment:c EndOfLine: Symbol:b"},  // ";" takes the CR only
        {"a ;c\nb", "Symbol:a Comment:c Symbol:b"},
        {"\x0b", "Other:\x0b"},  // only blanks and tabs are skipped
    };
    for (const LexCase& c : lineMode) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(Lex(c.input, false), c.tokens);
    }
    // Here 0x01 and 0x0b count as white space, while line mode returns 0x0b as Other.
    EXPECT_EQ(Lex("a\r\n\n\rb ;c\r\nd\x01\x0b e", true),
              "Symbol:a Symbol:b Comment: Symbol:d Symbol:e");
}

// A token holds its first kMaxText bytes and tells that it was cut; the
// rest of it is read and passed over, and so is a comment in the movetext.
TEST(PgnLexer, HoldsNoMoreOfATokenThanItsFirstBytes) {
    const std::size_t max = PgnLexer::kMaxText;
    struct Case {
        std::string text;
        PgnToken kind;
        std::size_t kept;
        bool cut;
    };
    // The bound counts the text kept, not the characters read: quotes and the "$" are left out of
    // it. "N" and kMaxText letters are one byte too many, so the last is dropped and the cut flag
    // set. A comment passed over in the movetext keeps 0 bytes and is not cut.
    const Case cases[] = {
        {std::string(max, 'a'), PgnToken::Symbol, max, false},
        {"N" + std::string(max, 'a'), PgnToken::Symbol, max, true},
        {"\"" + std::string(3 * max, 'b') + "\"", PgnToken::String, max, true},
        {std::string(max + 1, '7'), PgnToken::Integer, max, true},
        {"$" + std::string(max + 1, '7'), PgnToken::Nag, max, true},
        {"{" + std::string(3 * max, 'c') + "}", PgnToken::Comment, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 2));
        // The trailing e4 proves that the whole long token was consumed, and that its text and cut
        // flag do not leak into the next one.
        StringCharSource source(c.text + " e4");
        PgnLexer lexer(source);
        EXPECT_EQ(lexer.NextToken(true), c.kind);
        EXPECT_EQ(lexer.Text().size(), c.kept);
        EXPECT_EQ(lexer.TextCut(), c.cut);
        EXPECT_EQ(lexer.NextToken(true), PgnToken::Symbol);
        EXPECT_EQ(lexer.Text(), "e4");
        EXPECT_FALSE(lexer.TextCut());
    }
    // In line mode a comment is kept like any other token, up to the bound.
    StringCharSource source("{" + std::string(max + 5, 'c') + "}");
    PgnLexer lexer(source);
    EXPECT_EQ(lexer.NextToken(false), PgnToken::Comment);
    EXPECT_EQ(lexer.Text(), std::string(max, 'c'));
    EXPECT_TRUE(lexer.TextCut());
}

TEST(PgnLexer, CountsLinesByLineFeeds) {
    StringCharSource source("1.e4\r\ne5\n\r{x\ny}\rNf3 ;c\nNc6");
    PgnLexer lexer(source);
    const int expected[] = {1, 1, 1, 2, 4, 4, 5, 5};  // the line after each token
    for (int line : expected) {
        lexer.NextToken(true);
        EXPECT_EQ(lexer.Line(), line) << lexer.Text();
    }
    EXPECT_EQ(lexer.NextToken(true), PgnToken::EndOfInput);

    // With lone CRs the line stays 1 to the end, although line mode returns each of them as
    // EndOfLine.
    StringCharSource crOnly("1.e4\re5\r2.Nf3\r");
    PgnLexer crLexer(crOnly);
    while (crLexer.NextToken(false) != PgnToken::EndOfInput) {
    }
    EXPECT_EQ(crLexer.Line(), 1);
}

// A control character in a string becomes a blank, but a backslash before a tab keeps the tab.
// Bytes from 0x7f up stay as they are. A backslash right before the line end or the end of input
// is dropped and does not carry the string on.
TEST(PgnLexer, StringsResolveEscapesAndEndAtTheLineEnd) {
    const LexCase cases[] = {
        {"\"a \\\"b\\\" c\" x", "String:a \"b\" c Symbol:x"},
        {"\"back\\\\slash\"", "String:back\\slash"},
        {"\"tab\there\"", "String:tab here"},
        {"\"tab\\\there\"", "String:tab\there"},
        {"\"\\q\"", "String:q"},
        {"\"open\nx", "String:open Symbol:x"},
        {"\"open\\\nx", "String:open Symbol:x"},
        {"\"open", "String:open"},
        {"\"open\\", "String:open"},
        {"\"\x01\x1f\x7f\xe9\"", "String:  \x7f\xe9"},
    };
    for (const LexCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(Lex(c.input, true), c.tokens);
    }
    // The line end that stopped a string comes again as a token of its own.
    EXPECT_EQ(Lex("\"open\r\nx", false), "String:open EndOfLine: Symbol:x");
}

TEST(PgnLexer, PushBackReturnsTheSameTokenInEitherMode) {
    StringCharSource source("Nf3 \n e5");
    PgnLexer lexer(source);
    ASSERT_EQ(lexer.NextToken(false), PgnToken::Symbol);
    lexer.PushBackToken();
    lexer.PushBackToken();  // twice is once
    EXPECT_EQ(lexer.NextToken(true), PgnToken::Symbol);
    EXPECT_EQ(lexer.Text(), "Nf3");
    // The line end is still there for line mode.
    EXPECT_EQ(lexer.NextToken(false), PgnToken::EndOfLine);
    // A token pushed back returns as it was, whatever mode is asked for: skipping mode gets the
    // EndOfLine it would otherwise pass over.
    lexer.PushBackToken();
    EXPECT_EQ(lexer.NextToken(true), PgnToken::EndOfLine);
    EXPECT_EQ(lexer.NextToken(false), PgnToken::Symbol);
    EXPECT_EQ(lexer.Text(), "e5");
    EXPECT_EQ(lexer.Line(), 2);
    // The end of input repeats in both modes, with empty text, so a caller may ask again after it.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lexer.NextToken(i % 2 == 0), PgnToken::EndOfInput);
        EXPECT_EQ(lexer.Text(), "");
    }
    lexer.PushBackToken();
    EXPECT_EQ(lexer.NextToken(true), PgnToken::EndOfInput);
}

// Delivers its text a few bytes at a time, so that tokens lie across the
// ends of what is buffered.
class DribbleSource : public BufferedCharSource {
public:
    // `chunk` must be above 0, or the first Fill would already deliver nothing.
    DribbleSource(std::string text, std::size_t chunk) : text_(std::move(text)), chunk_(chunk) {}

protected:
    std::int64_t Fill(unsigned char* buffer, std::size_t capacity) override {
        // The smallest of the three limits wins: 7 bytes in chunks of 3 arrive as 3, 3 and 1, then
        // 0. As n never exceeds what is left, the subtraction cannot wrap.
        const std::size_t n = std::min({capacity, chunk_, text_.size() - pos_});
        std::memcpy(buffer, text_.data() + pos_, n);
        pos_ += n;
        return static_cast<std::int64_t>(n);
    }

private:
    std::string text_;
    std::size_t chunk_;
    std::size_t pos_ = 0;
};

// A source that is no BufferedCharSource: the lexer reads it one call of
// Get at a time.
class OneByOneSource : public CharSource {
public:
    // The inner source is hidden behind the plain interface, so the lexer's dynamic_cast to
    // BufferedCharSource gives nullptr and its scans have no buffer to work on.
    explicit OneByOneSource(std::string text) : inner_(std::move(text)) {}
    std::int64_t Line() const override { return inner_.Line(); }
    int Get() override { return inner_.Get(); }
    void Unget() override { inner_.Unget(); }

private:
    StringCharSource inner_;
};

// Every token with its text, whether it was cut, and the line after it; the
// mode of each read from `modes`.
std::string LexInDetail(CharSource& source, const std::vector<bool>& modes) {
    PgnLexer lexer(source);
    std::string out;
    for (std::size_t i = 0;; ++i) {
        const PgnToken kind = lexer.NextToken(modes[i % modes.size()]);
        out += KindName(kind);
        out += ':' + std::string(lexer.Text()) + (lexer.TextCut() ? "|cut" : "") + '@' +
               std::to_string(lexer.Line()) + ' ';
        // The end is recorded before returning, so the final line number is compared too.
        if (kind == PgnToken::EndOfInput) return out;
    }
}

// The scans over what is buffered give the tokens, texts and lines that
// reading one character at a time gives, wherever the buffer's ends fall.
TEST(PgnLexer, BufferedScansMatchReadingOneCharacterAtATime) {
    const std::string pieces[] = {
        "[Event \"A \\\"b\\\" c\"]\n",
        "[Site \"tab\there\x01\"]\r\n",
        "{a comment\nover lines}",
        "; to the end\r\n",
        ";cr only\re4 ",
        "1.",
        "12...",
        "Nf3",
        "exd8=Q+",
        "O-O-O#",
        "$12",
        "!?",
        "1-0",
        "0-1",
        "1/2-1/2",
        "1/2",
        "10-",
        "*",
        "(",
        ")",
        "<>",
        "\"open\n",
        "\"esc\\\n",
        "{unclosed",
        std::string(70, 'N'),
        std::string(40, '7'),
        "   \t\t",
        "\n\n\r",
        "\xe9\x80",
    };
    // A fixed seed, and plain remainders instead of library distributions, give the same texts on
    // every platform.
    std::mt19937 random(29);
    for (int text = 0; text < 60; ++text) {
        std::string input;
        const int count = 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i) {
            input += pieces[random() % std::size(pieces)];
            // Two thirds of the pieces run straight into the next, which makes joins such as "10-"
            // and "1-0" into "10-1-0".
            if (random() % 3 == 0) input += random() % 2 == 0 ? " " : "\n";
        }
        // By text number in turn: skipping mode throughout, a random mix, line mode throughout.
        std::vector<bool> modes;
        for (int i = 0; i < 7; ++i)
            modes.push_back(text % 3 == 0 || (text % 3 == 1 && random() % 2 == 0));
        OneByOneSource plain(input);
        const std::string expected = LexInDetail(plain, modes);
        // Chunk 1 puts a buffer end after every byte. A text has at most 40 pieces of 71 bytes
        // with their separator, 2840 in all, so 4096 never splits one by itself.
        for (std::size_t chunk : {1, 2, 3, 5, 8, 64, 4096}) {
            SCOPED_TRACE(testing::Message() << "text " << text << " chunk " << chunk);
            DribbleSource source(input, chunk);
            EXPECT_EQ(LexInDetail(source, modes), expected);
        }
    }
}

}  // namespace
}  // namespace pgn
