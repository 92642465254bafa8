#include "pgn/pgn_reader.h"

#include <memory>

#include "chess/rules.h"
#include "platform/text.h"

namespace pgn {

bool PgnReader::ReadGame(PgnGame& game, std::string& message) {
    message.clear();
    refused_ = false;
    cutShort_ = false;
    PgnToken token = NextToken(true);
    if (token == PgnToken::EndOfInput) {
        ReadFailed(message);  // the end, or an error when reading failed
        return false;
    }
    while (token == PgnToken::LeftBracket) {
        ReadTagPair(game);
        token = NextToken(true);
    }
    // The token that ended the tag section is the first of the movetext.
    PushBackToken();

    // The line the start position is set up on: where the movetext's first
    // token ends.
    game.SetStartLine(Line());
    chess::Position start;
    const std::string fen = game.GetTag("FEN");
    if (!fen.empty() && !start.SetFromFen(fen)) {
        message = platform::Format("Error: Line %lld: Invalid start position",
                                   static_cast<long long>(Line()));
        // The game is refused; the next one is read after it.
        refused_ = true;
        SkipRestOfGame(0);
        return !ReadFailed(message);
    }
    if (!fen.empty() && !chess::IsInitialPosition(start)) game.SetSetUpLine(Line());
    const bool ok = ReadMoves(start, game.Root(), message);
    // A game that the input failed in the middle of is not to be used.
    if (ReadFailed(message)) return false;
    return ok;
}

bool PgnReader::ReadFailed(std::string& message) {
    if (!Source().Failed()) return false;
    SetLineError(message, "Failed to read the PGN file");
    return true;
}

void PgnReader::ReadTagPair(PgnGame& game) {
    // Read in line mode: the name is the first token after "[" when it is a
    // symbol; everything else up to the line end makes up the value, its
    // tokens joined by blanks. Only the values the game keeps are gathered
    // (PgnGame::KeepsTag), and of those no more than it keeps; the tokens of
    // the others are passed over.
    // Nearly always the name is read straight from the buffer, and the line
    // of a tag not kept passed over at once.
    std::string_view nameText;
    PgnToken token = PgnToken::Symbol;
    if (!NextSymbolInLine(nameText)) {
        token = NextToken(false);
        nameText = Text();
    }
    bool lineEnded = token == PgnToken::EndOfLine || token == PgnToken::EndOfInput;
    // A symbol holds no white space: its text is the name.
    const bool kept = token == PgnToken::Symbol && PgnGame::KeepsTag(nameText);
    if (!kept && !lineEnded && SkipRestOfLine()) return;
    const std::string name = kept ? std::string(nameText) : std::string();
    std::string value;
    if (kept) value.reserve(64);
    while (!lineEnded) {
        token = NextToken(false);
        if (token == PgnToken::EndOfLine || token == PgnToken::EndOfInput) break;
        if (token == PgnToken::RightBracket || !kept) continue;
        if (value.size() >= PgnGame::kMaxTagValue) continue;
        if (!value.empty()) value.push_back(' ');
        value.append(Text(), 0, PgnGame::kMaxTagValue - value.size());
    }
    if (kept) game.SetTag(name, platform::Trim(value));
}

bool PgnReader::ReadMoves(const chess::Position& start, GameNode& root, std::string& message) {
    lines_.clear();
    lines_.push_back({start, start, &root, &root, 0, 0});
    for (;;) {
        const int depth = static_cast<int>(lines_.size()) - 1;
        // Nearly every token of a movetext is a move text or one passed over
        // before it, read here straight from the buffer.
        std::string_view moveText;
        if (NextMoveText(moveText)) {
            if (!PlayMove(lines_.back(), moveText, false, message, depth)) return true;
            continue;
        }
        switch (NextToken(true)) {
            case PgnToken::EndOfInput:
            case PgnToken::GameResult:
                break;  // the end of this line
            case PgnToken::LeftBracket:
                PushBackToken();  // the next game's tags
                break;
            case PgnToken::RightParen:
                // The end of this variation, for the enclosing line to read.
                // In the main line it closes nothing: the game ends here and
                // the ")" is dropped.
                if (depth > 0) PushBackToken();
                break;
            case PgnToken::Integer:
            case PgnToken::Period:
            case PgnToken::Nag:
            case PgnToken::Comment:
                continue;
            case PgnToken::LeftParen: {
                if (depth >= kMaxVariationDepth) {
                    SetLineError(message, "Variations nested too deeply");
                    return false;
                }
                // A variation in place of the last move of this line.
                const LineState& line = lines_.back();
                lines_.push_back({line.before, line.before, line.nodeBefore, line.nodeBefore,
                                  line.plyBefore, line.plyBefore});
                continue;
            }
            default:
                // A game cut at an invalid move has been skipped to its end:
                // every line open ends with it.
                if (!PlayMove(lines_.back(), Text(), TextCut(), message, depth)) return true;
                continue;
        }
        // The line has ended; a variation is closed by its ")".
        if (depth == 0) return true;
        lines_.pop_back();
        if (NextToken(true) != PgnToken::RightParen) {
            // The game is refused. What stands in place of the ")" starts
            // the next game: the "[" the variation ran into, or whatever
            // follows the result that ended it (the end of input too).
            PushBackToken();
            SetLineError(message, "Missing ')' after variation");
            refused_ = true;
            return true;
        }
    }
}

bool PgnReader::PlayMove(LineState& line, std::string_view text, bool cut, std::string& message,
                         int depth) {
    chess::Move move = 0;
    // A text too long to be held whole is no move text.
    if (cut || !line.current.ReadSan(text, move)) {
        // The move text is quoted up to its first kMaxText bytes (and, as
        // "%.*s" does, up to its first NUL).
        message =
            platform::Format("Warning: Line %lld: Invalid move: %d.%s \"%.*s%s\" -- game truncated",
                             static_cast<long long>(Line()), line.current.MoveNumber(),
                             line.current.SideToMove() ? "" : "..", static_cast<int>(text.size()),
                             text.data(), cut ? "..." : "");
        cutShort_ = true;
        SkipRestOfGame(depth);
        return false;
    }
    // The move is kept while its line is within the plies kept; the last
    // move kept only learns that the game went on.
    GameNode* child = nullptr;
    if (line.node != nullptr && line.ply < keptPlies_) {
        child = line.node->FindChildNode(move);
        if (child == nullptr) child = line.node->AppendChild(std::make_unique<GameNode>(move));
    } else if (line.node != nullptr) {
        line.node->SetGoesOn();
    }
    line.before = line.current;
    line.current.MakeMove(move);
    line.nodeBefore = line.node;
    line.plyBefore = line.ply;
    line.node = child;
    if (line.ply <= keptPlies_) ++line.ply;  // past the plies kept, a bound will do
    return true;
}

void PgnReader::SkipRestOfGame(long long open) {
    // `open` counts without overflow: a text holds fewer parentheses than that.
    for (;;) {
        const PgnToken token = NextToken(true);
        if (token == PgnToken::EndOfInput) break;
        if (token == PgnToken::GameResult && open <= 0) break;
        if (token == PgnToken::LeftBracket) {
            PushBackToken();
            break;
        }
        if (token == PgnToken::LeftParen) ++open;
        if (token == PgnToken::RightParen) --open;
    }
}

void PgnReader::SetLineError(std::string& message, const char* what) const {
    message = platform::Format("Error: Line %lld: %s", static_cast<long long>(Line()), what);
}

}  // namespace pgn
