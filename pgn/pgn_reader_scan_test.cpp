// The reader over sources whose buffered bytes the lexer scans, delivered a
// few bytes at a time, against the same reader over a source that gives one
// character a call (no scan at all): the same games, messages and lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "pgn/pgn_reader.h"

namespace pgn {
namespace {

class DribbleSource : public BufferedCharSource {
public:
    DribbleSource(std::string text, std::size_t chunk) : text_(std::move(text)), chunk_(chunk) {}

protected:
    // Returns 0 once the text is used up; until then, at most `chunk_` bytes a call, so a tag or
    // move can be split anywhere.
    std::int64_t Fill(unsigned char* buffer, std::size_t capacity) override {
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

// Not derived from BufferedCharSource, so the reader's shortcuts over buffered text find no buffer
// and each token goes through NextToken.
class OneByOneSource : public CharSource {
public:
    explicit OneByOneSource(std::string text) : inner_(std::move(text)) {}
    std::int64_t Line() const override { return inner_.Line(); }
    int Get() override { return inner_.Get(); }
    void Unget() override { inner_.Unget(); }

private:
    StringCharSource inner_;
};

// Each game's result, message, moves in list order (depth first), FEN and Variant tags,
// set-up line and the line after it.
std::string ReadInDetail(CharSource& source) {
    PgnReader reader(source);
    // Low enough that several games below run past it. In the one opening 1.e4 c5 2.Nf3 d6 3.d4
    // cxd4, cxd4 is the sixth and last move kept; the seventh marks it as going on, printed as
    // "+".
    reader.KeepPlies(6);
    std::string out;
    for (int guard = 0; guard < 10000; ++guard) {
        // A new game each round, since ReadGame expects an empty one.
        PgnGame game;
        std::string message;
        const bool ok = reader.ReadGame(game, message);
        out += (ok ? "ok " : "stop ") + message + " fen=" + game.GetTag("FEN") +
               " variant=" + game.GetTag("Variant") + " setup=" + std::to_string(game.SetUpLine()) +
               " line=" + std::to_string(reader.Line()) + " moves=";
        // The pointers lead into the tree that `game` owns and are used only while it lives.
        std::vector<const GameNode*> stack = {&game.Root()};
        while (!stack.empty()) {
            const GameNode* node = stack.back();
            stack.pop_back();
            out += std::to_string(node->GetMove()) + (node->GoesOn() ? "+ " : " ");
            // Pushed in reverse, so the first child is popped first and the main line comes before
            // its variations.
            for (auto it = node->Children().rbegin(); it != node->Children().rend(); ++it) {
                stack.push_back(it->get());
            }
        }
        out += '\n';
        // Checked after the record is written, so the message of the last call is compared as
        // well.
        if (!ok) break;
    }
    return out;
}

// Pieces meet at random, so games also break off: after the FEN with a lone black king, "1. e4 e5"
// is cut at e5. A comment or backslash in a tag line rules out skipping that line in one go, and
// "{unclosed" swallows text up to a later "}".
TEST(PgnReader, ScansOverBufferedBytesReadAsOneCharacterAtATime) {
    const std::string pieces[] = {
        "[Event \"Open\"]\n",
        "[Site \"a {b} ; c\"]\n",
        "[Round {a comment\nover lines} \"1\"]\n",
        "[White ; to the line end\n\"Name\"]\n",
        "[Black \"x\"]\r\n",
        "[Date \"1999.??.??\"]\r",
        "[FEN \"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1\"]\n",
        "[fen \"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\"]\n",
        "[Annotator \"open string\n",
        "[Result \"1-0\"] [Extra \"two on a line\"]\n",
        "[\n",
        "\n",
        "1. e4 e5 2. Nf3 {comment} Nc6 (2... d6 3. d4) 3. Bb5 a6 1-0\n",
        "1.d4 d5 2.c4 ; line comment\n e6 3.Nc3 Nf6 *\n",
        "1. e4 Ke7 2. Qh5 Qxh5 0-1\n",
        "1. e4 (1. d4 d5 (1... Nf6) 2. c4) 1... c5 1/2-1/2\n",
        "1. e4 e5 2. Ke2 Ke7 3. Kd3 Kd6 4. Kc4 Kc6 5. Kb4 Kb6 6. Ka4 Ka6 *\n",
        "1. e2e4 e7e5 2. g1f3 *\n",
        "[Event \"esc \\\"q\\\" \\\\\"]\n",
        "[Site\t\"tab\"  ]  \n",
        "[Variant \"Standard\"]\n",
        "[VARIANT \"Atomic\"]\n",
        "[Event \"cr\"]\r[Site \"lone\"]\r\n",
        "12. e4 12... e5 13.Nf3 Nc6 14.Bb5 0-1\n",
        "1. e4 1-0 1. d4 10 11 1/2-1/2\n",
        "1.e4 c5 2.Nf3 d6 3.d4 cxd4 4.Nxd4 Nf6 5.Nc3 a6 6.Bg5 e6 7.f4 Qb6 *\n",
        "1. e4 {unclosed",
    };
    std::mt19937 random(2929);
    for (int text = 0; text < 80; ++text) {
        std::string input;
        const int count = 1 + static_cast<int>(random() % 30);
        for (int i = 0; i < count; ++i) input += pieces[random() % std::size(pieces)];
        OneByOneSource plain(input);
        // Read once per text, as the result every chunk size must match.
        const std::string expected = ReadInDetail(plain);
        for (std::size_t chunk : {1, 3, 7, 16, 100, 65536}) {
            SCOPED_TRACE(testing::Message() << "text " << text << " chunk " << chunk);
            DribbleSource source(input, chunk);
            // Stops at the first difference, as the strings compared can be long.
            ASSERT_EQ(ReadInDetail(source), expected);
        }
    }
}

}  // namespace
}  // namespace pgn
