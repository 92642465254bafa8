/*
 * Checks the lexer on texts fed through a StringCharSource, comparing kinds, texts, cut marks and
 * line numbers. Lex runs a fresh lexer over one input and flattens its tokens into a single
 * string, so that tables can set input and result side by side. The tests of length, line count
 * and push back call NextToken themselves, because Lex shows only kinds and texts.
 */
#include "pgn/pgn_lexer.h"

#include <gtest/gtest.h>

#include <string>

namespace pgn {
namespace {

const char* KindName(PgnToken kind) {
    // The kind is the index, so the names must stand in the order of PgnToken, from String at 0 to
    // EndOfInput at 15; a kind without a name here would read past the array.
    static const char* const kNames[] = {"String",      "Integer",      "Symbol",    "Period",
                                         "LeftBracket", "RightBracket", "LeftParen", "RightParen",
                                         "LeftAngle",   "RightAngle",   "Nag",       "Comment",
                                         "GameResult",  "Other",        "EndOfLine", "EndOfInput"};
    return kNames[static_cast<int>(kind)];
}

// Every token up to the end of input, as "Kind:text" joined by blanks.
std::string Lex(const std::string& input, bool skipWhiteSpace) {
    StringCharSource source(input);
    PgnLexer lexer(source);
    std::string out;
    // The bound ends the loop even if the lexer never reports the end of input, so that shows as a
    // wrong result and not as a hang.
    for (int guard = 0; guard < 1000; ++guard) {
        const PgnToken kind = lexer.NextToken(skipWhiteSpace);
        // The end is not written out, so an expected list stops at the last token before it.
        if (kind == PgnToken::EndOfInput) break;
        if (!out.empty()) out.push_back(' ');
        out += KindName(kind);
        out += ':';
        out += lexer.Text();
    }
    return out;
}

struct LexCase {
    const char* input;
    const char* tokens;
};

TEST(PgnLexer, SplitsMovetextIntoTokens) {
    // The unfinished results check that MatchKeyword gives back all it read: "1/2-1/" matches five
    // characters of its keyword, then meets the end, and must still come out as six tokens. The
    // literal is split after \xff because the "d" that follows would count as a hex digit of the
    // escape.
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
    // The limit counts only kept characters: a symbol of exactly kMaxText is whole and one more
    // cuts it, while the quotes and the "$" are not counted. The comment is not marked as cut
    // because nothing of it is offered to Keep.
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
        // The trailing move shows that a token over the limit is consumed to its end and that the
        // cut mark is cleared for the next one.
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
    // After "e5" the line is 2 although the LF was read to end the symbol: giving it back must
    // undo the count. That LF and the one inside the braces then make 4, the lone CR adds nothing,
    // and ";c" takes its LF, which makes 5.
    const int expected[] = {1, 1, 1, 2, 4, 4, 5, 5};  // the line after each token
    for (int line : expected) {
        lexer.NextToken(true);
        EXPECT_EQ(lexer.Line(), line) << lexer.Text();
    }
    EXPECT_EQ(lexer.NextToken(true), PgnToken::EndOfInput);

    StringCharSource crOnly("1.e4\re5\r2.Nf3\r");
    PgnLexer crLexer(crOnly);
    while (crLexer.NextToken(false) != PgnToken::EndOfInput) {
    }
    EXPECT_EQ(crLexer.Line(), 1);
}

TEST(PgnLexer, StringsResolveEscapesAndEndAtTheLineEnd) {
    // \xe9 must arrive as 233, not as a negative char, or the test for values below 32 would turn
    // it into a blank. A plain tab becomes a blank, but one after a backslash is kept.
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
    lexer.PushBackToken();
    // Skipping mode returns a line end only in this case, when line mode read it and it was pushed
    // back.
    EXPECT_EQ(lexer.NextToken(true), PgnToken::EndOfLine);
    EXPECT_EQ(lexer.NextToken(false), PgnToken::Symbol);
    EXPECT_EQ(lexer.Text(), "e5");
    EXPECT_EQ(lexer.Line(), 2);
    for (int i = 0; i < 3; ++i) {
        // The end is returned as often as it is asked for, in either mode, so a caller may ask
        // again after it.
        EXPECT_EQ(lexer.NextToken(i % 2 == 0), PgnToken::EndOfInput);
        EXPECT_EQ(lexer.Text(), "");
    }
    lexer.PushBackToken();
    EXPECT_EQ(lexer.NextToken(true), PgnToken::EndOfInput);
}

}  // namespace
}  // namespace pgn
