#include "import/import_pipeline.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "import/pgn_input.h"
#include "pgn/char_source.h"
#include "pgn/pgn_reader.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace app {

namespace {

using Bytes = std::vector<unsigned char>;

// One read of the input: the bytes it delivered end at `end` (counted in the
// text from its start), and `position` is PgnInput::Position() after it.
struct FillBlock {
    std::int64_t end;
    std::int64_t position;
};

// One game as a worker read it, or the end of its chunk's text.
struct GameRecord {
    std::size_t begin = 0;  // its first move in the chunk's array
    std::uint32_t rootChildren = 0;
    std::string message;
    bool gameRead = false;     // false: no game, the chunk's text ended, or an error
    bool inputFailed = false;  // ... the input failed there
    bool atResult = false;     // it ended at its result token
    bool cutShort = false;     // an invalid move cut the game short
    bool endSeen = false;      // the reader had met the end of the chunk's text
    std::int64_t taken = 0;    // the text's bytes taken by then, from the file's start
    std::int64_t line = 1;     // the line reached by then
};

enum class ChunkState { Filled, Reading, Read };

struct Chunk {
    std::int64_t start = 0;  // of data[0] in the text
    std::int64_t firstLine = 1;
    bool final = false;   // the text ends with this chunk
    bool failed = false;  // ... because reading it failed
    // The worker stopped before the chunk's end: it had read as many games
    // as a chunk may hold in flight.
    bool cutShort = false;
    // Its text was cut where its last game ended at its result, the rest
    // handed on as the next chunk: its games stand as the worker read them.
    bool splitAfter = false;
    std::size_t outputBytes = 0;  // what the worker's reading of it holds
    Bytes data;
    // The reads that delivered bytes of this chunk, in order; for the final
    // chunk the position after the read that met the end.
    std::vector<FillBlock> blocks;
    std::int64_t endPosition = 0;
    ChunkState state = ChunkState::Filled;
    // What a worker read; nobody reads them until the state is Read.
    std::vector<FlatMove> moves;
    std::vector<GameRecord> games;

    std::int64_t End() const { return start + static_cast<std::int64_t>(data.size()); }

    // The position a reader of the whole file would see once it had taken
    // `taken` bytes of the text (and met its end, with `endSeen`): bytes are
    // read block by block, as they are needed.
    std::int64_t PositionAt(std::int64_t taken, bool endSeen) const {
        if (endSeen && final) return endPosition;
        for (const FillBlock& block : blocks) {
            if (block.end >= taken) return block.position;
        }
        return blocks.empty() ? endPosition : blocks.back().position;
    }
};

// A chunk's text, as a file of its own would give it.
class ChunkSource : public pgn::BufferedCharSource {
public:
    explicit ChunkSource(const Chunk& chunk)
        : BufferedCharSource(chunk.firstLine, chunk.start == 0), chunk_(chunk) {}

protected:
    std::int64_t Fill(unsigned char* buffer, std::size_t capacity) override {
        const std::size_t n = std::min(capacity, chunk_.data.size() - pos_);
        if (n == 0) return chunk_.final && chunk_.failed ? -1 : 0;
        std::memcpy(buffer, chunk_.data.data() + pos_, n);
        pos_ += n;
        return static_cast<std::int64_t>(n);
    }

private:
    const Chunk& chunk_;
    std::size_t pos_ = 0;
};

constexpr std::size_t kMinCut = 4;  // a byte-order mark is never cut
constexpr int kWaitBeforeCut = 5;   // milliseconds

// A line that starts with "[" after a blank line, or after a line that is no
// tag pair: where the next game's tags most likely begin.
std::size_t FindCut(const Bytes& bytes, std::size_t from) {
    const std::size_t size = bytes.size();
    std::size_t i = std::max(from, kMinCut);
    while (i < size) {
        const void* found = std::memchr(bytes.data() + i, '[', size - i);
        if (found == nullptr) return size;
        i = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - bytes.data());
        if (bytes[i - 1] == '\n') {
            // The line before: [lineStart, lineEnd), its CR left out.
            std::size_t lineEnd = i - 1;
            if (bytes[lineEnd - 1] == '\r') --lineEnd;
            const void* before = lineEnd > 0 ? ::memrchr(bytes.data(), '\n', lineEnd) : nullptr;
            const std::size_t lineStart =
                before == nullptr ? 0
                                  : static_cast<std::size_t>(
                                        static_cast<const unsigned char*>(before) - bytes.data()) +
                                        1;
            if (lineStart == lineEnd || bytes[lineStart] != '[') return i;
        }
        ++i;
    }
    return size;
}

// True when `bytes`, white space at their end left out, end with a result
// token: the text so far most likely ends with a whole game.
bool EndsAtAResult(const Bytes& bytes) {
    std::size_t end = bytes.size();
    while (end > 0 && (bytes[end - 1] == ' ' || bytes[end - 1] == '\t' || bytes[end - 1] == '\n' ||
                       bytes[end - 1] == '\r')) {
        --end;
    }
    for (const std::string_view result : {"*", "1-0", "0-1", "1/2-1/2"}) {
        if (end < result.size()) continue;
        const std::size_t start = end - result.size();
        if (std::memcmp(bytes.data() + start, result.data(), result.size()) != 0) continue;
        if (start == 0 || bytes[start - 1] == ' ' || bytes[start - 1] == '\n' ||
            bytes[start - 1] == '\t' || bytes[start - 1] == '\r') {
            return true;
        }
    }
    return false;
}

// Where a source that waits is best cut: after the whole text when it ends
// at a result, else where the last game most likely begins (its text has
// not all come yet); 0 for no cut.
std::size_t CutForAWait(const Bytes& bytes) {
    if (EndsAtAResult(bytes)) return bytes.size();
    std::size_t last = 0;
    for (std::size_t cut = FindCut(bytes, kMinCut); cut < bytes.size();
         cut = FindCut(bytes, cut + 1)) {
        last = cut;
    }
    return last;
}

class Pipeline {
public:
    Pipeline(PgnInput& input, const PipelineSettings& settings)
        : input_(input), settings_(settings), maxChunks_(2 * std::max(1u, settings.workers) + 2) {}
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;
    ~Pipeline() { Finish(); }

    // Starts the workers, then the thread that reads the input. False, with
    // nothing read, when either can't start.
    bool Start() {
        // A read on a pipe that waits for more input must not hold up the
        // stop (after an error, a failed merge): the stop wakes it.
        input_.SetReadStop(&readStop_);
        const unsigned count = std::max(1u, settings_.workers);
        for (unsigned i = 0; i < count; ++i) {
            auto worker = std::make_unique<platform::Thread>();
            if (!worker->Start([this] { Work(); })) break;
            workers_.push_back(std::move(worker));
        }
        if (workers_.empty() || !splitter_.Start([this] { Split(); })) {
            Finish();
            return false;
        }
        return true;
    }

    // Stops every thread and waits for them.
    void Finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;  // under the lock, so that no waiter misses it
        }
        readStop_.Raise();
        room_.notify_all();
        filled_.notify_all();
        splitter_.Join();
        for (auto& worker : workers_) worker->Join();
        workers_.clear();
        input_.SetReadStop(nullptr);
    }

    // The oldest chunk not yet released. With `read`, once a worker has read
    // it; without, its text only: a chunk no worker has taken yet is kept
    // from them.
    Chunk* Front(bool read) {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto ready = [&] {
            if (chunks_.empty()) return false;
            const ChunkState state = chunks_.front()->state;
            return state == ChunkState::Read || (!read && state == ChunkState::Filled);
        };
        while (!done_.wait_for(lock, std::chrono::milliseconds(200), ready)) {
            if (!settings_.idle) continue;
            lock.unlock();
            settings_.idle();
            lock.lock();
        }
        chunks_.front()->state = ChunkState::Read;
        return chunks_.front().get();
    }

    // Done with the oldest chunk: its room goes to the next one read.
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Chunk& chunk = *chunks_.front();
            inFlightBytes_ -= chunk.data.size() + chunk.outputBytes;
            chunk.outputBytes = 0;
            chunk.games.clear();
            if (chunk.moves.capacity() * sizeof(FlatMove) > kKeptMoveBytes) {
                std::vector<FlatMove>().swap(chunk.moves);
            }
            // Chunks come and go in numbers (split ones, many workers): the
            // pool keeps a few, with their room.
            if (pool_.size() < kPooledChunks) pool_.push_back(std::move(chunks_.front()));
            chunks_.pop_front();
        }
        room_.notify_one();
    }

    bool Compressed() const { return input_.IsCompressed(); }
    int Depth() const { return settings_.depth; }

private:
    std::unique_ptr<Chunk> TakeRoom() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pool_.empty()) return std::make_unique<Chunk>();
        std::unique_ptr<Chunk> chunk = std::move(pool_.back());
        pool_.pop_back();
        return chunk;
    }

    // Waits for room and hands `chunk` to the workers; false when stopped.
    // In flight are the chunks not yet released: at most maxChunks_ of them,
    // and no new one while their text and what the workers made of it come
    // to kMaxInFlightBytes (one is always let through, so that a single
    // large chunk still moves on).
    bool Publish(std::unique_ptr<Chunk> chunk) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            room_.wait(lock, [this] {
                return stop_ || chunks_.empty() ||
                       (chunks_.size() < maxChunks_ && inFlightBytes_ < kMaxInFlightBytes);
            });
            if (stop_) return false;
            chunk->state = ChunkState::Filled;
            chunk->outputBytes = 0;
            chunk->cutShort = false;
            chunk->splitAfter = false;
            inFlightBytes_ += chunk->data.size();
            chunks_.push_back(std::move(chunk));
        }
        filled_.notify_one();
        done_.notify_all();
        return true;
    }

    // The reading thread: the input read as a character source reads it (the
    // same reads, so the same positions), cut into chunks.
    void Split() {
        Bytes pending;  // read, not yet in a chunk
        std::int64_t pendingStart = 0;
        std::int64_t pendingLine = 1;
        std::vector<FillBlock> blocks;  // the reads that delivered pending bytes
        std::size_t searchFrom = 0;
        // The first chunks are small, each twice the one before, so that the
        // merge starts as soon as a few games are read: all workers start
        // at once, and the first chunk read holds up the merge.
        const std::size_t fullSize = std::max<std::size_t>(settings_.chunkBytes, kMinCut);
        std::size_t target = std::max<std::size_t>(fullSize / 16, kMinCut);
        const std::size_t limit = 8 * fullSize;
        std::vector<unsigned char> buffer(pgn::BufferedCharSource::kBlockSize);
        std::int64_t total = 0;
        bool lookingForMark = true;  // the first reads gather three bytes
        bool failed = false;

        auto emit = [&](std::size_t cut, bool final, std::int64_t endPosition) {
            std::unique_ptr<Chunk> chunk = TakeRoom();
            chunk->start = pendingStart;
            chunk->firstLine = pendingLine;
            chunk->final = final;
            chunk->failed = final && failed;
            chunk->endPosition = endPosition;
            chunk->data.assign(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(cut));
            const std::int64_t end = pendingStart + static_cast<std::int64_t>(cut);
            chunk->blocks.clear();
            for (const FillBlock& block : blocks) {
                chunk->blocks.push_back(block);
                if (block.end >= end) break;
            }
            pendingLine += std::count(chunk->data.begin(), chunk->data.end(), '\n');
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(cut));
            pendingStart = end;
            while (!blocks.empty() && blocks.front().end <= pendingStart) {
                blocks.erase(blocks.begin());
            }
            searchFrom = 0;
            return Publish(std::move(chunk));
        };

        for (;;) {
            if (stop_.load(std::memory_order_relaxed)) return;
            const std::size_t capacity =
                buffer.size() - (lookingForMark ? static_cast<std::size_t>(total) : 0);
            const std::int64_t n = input_.ReadBytes(buffer.data(), capacity);
            if (n <= 0) {
                failed = n < 0;
                const std::int64_t endPosition = input_.Position();
                if (lookingForMark && total > 0) blocks.push_back({total, endPosition});
                emit(pending.size(), true, endPosition);
                break;
            }
            pending.insert(pending.end(), buffer.data(), buffer.data() + n);
            total += n;
            if (lookingForMark) {
                if (total < 3) continue;
                lookingForMark = false;
            }
            blocks.push_back({total, input_.Position()});
            bool published = true;
            while (published && pending.size() >= target) {
                std::size_t cut = FindCut(pending, std::max(searchFrom, target));
                if (cut == pending.size()) {
                    if (pending.size() < limit) {
                        searchFrom = pending.size();
                        break;
                    }
                    // No likely start: any cut will do, a line end the best.
                    const auto newline = std::find(pending.rbegin(), pending.rend(), '\n');
                    const auto atLine = static_cast<std::size_t>(pending.rend() - newline);
                    if (atLine >= kMinCut) cut = atLine;
                }
                published = emit(cut, false, 0);
                target = std::min(fullSize, 2 * target);
            }
            if (!published) return;
            // A source that waits (a pipe whose writer is slow) has the games
            // that have arrived read at once, without waiting for the next
            // ones: cut after them. (Any cut is sound; one inside a game
            // would have the merging thread read on across it itself.) A
            // writer that keeps up refills the pipe within the few
            // milliseconds given, and the chunks keep their size.
            if (!pending.empty() && input_.WouldWait(kWaitBeforeCut)) {
                const std::size_t cut = CutForAWait(pending);
                if (cut > 0 && !emit(cut, false, 0)) return;
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        splitDone_ = true;
        filled_.notify_all();
    }

    void Work() {
        pgn::PgnGame game;  // read into again and again, on this thread
        std::vector<FlattenLevel> stack;
        for (;;) {
            Chunk* chunk = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                filled_.wait(lock, [&] {
                    if (stop_) return true;
                    for (const auto& c : chunks_) {
                        if (c->state == ChunkState::Filled) {
                            chunk = c.get();
                            return true;
                        }
                    }
                    return splitDone_;
                });
                if (chunk == nullptr) return;
                chunk->state = ChunkState::Reading;
            }
            ReadChunk(*chunk, game, stack);
            const std::size_t output = OutputBytes(*chunk);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                chunk->state = ChunkState::Read;
                chunk->outputBytes = output;
                inFlightBytes_ += output;
            }
            done_.notify_all();
        }
    }

    void ReadChunk(Chunk& chunk, pgn::PgnGame& game, std::vector<FlattenLevel>& stack) {
        chunk.moves.clear();
        chunk.games.clear();
        ChunkSource source(chunk);
        pgn::PgnReader reader(source);
        reader.KeepPlies(settings_.depth);
        for (;;) {
            game.Clear();
            GameRecord record;
            record.gameRead = ReadGameOfFile(reader, source, Compressed(), game, record.message);
            record.inputFailed = !record.gameRead && source.Failed();
            record.atResult = record.gameRead && reader.LastGameEndedAtResult();
            record.cutShort = record.gameRead && reader.LastGameCutShort();
            record.endSeen = source.EndSeen();
            record.taken = chunk.start + source.BytesTaken();
            record.line = source.Line();
            record.begin = chunk.moves.size();
            if (record.gameRead) {
                record.rootChildren = FlattenTree(game.Root(), settings_.depth, chunk.moves, stack);
            }
            const bool gameRead = record.gameRead;
            const bool atResult = record.atResult;
            chunk.games.push_back(std::move(record));
            if (!gameRead || stop_.load(std::memory_order_relaxed)) return;
            // Enough games for one chunk: after one that ended at its
            // result the rest of the text goes on as a chunk of its own, for
            // any worker, or (in flight at the bound) for the calling thread
            // to read on from there; should no game end so, at twice as
            // many games, the calling thread reads on from an earlier one.
            const std::size_t count = chunk.games.size();
            const std::size_t most = std::max<std::size_t>(1, settings_.chunkGames);
            // Now and then, what this chunk holds so far counts against the
            // bound too: past it, the calling thread reads on from here.
            if (atResult && count % kBoundCheckGames == 0 && OverBound(chunk)) {
                chunk.cutShort = true;
                return;
            }
            if ((count >= most && atResult) || count >= 2 * most) {
                if (!atResult || !SplitAfter(chunk, chunk.games.back())) chunk.cutShort = true;
                return;
            }
        }
    }

    // What a worker's reading of `chunk` holds so far.
    static std::size_t OutputBytes(const Chunk& chunk) {
        std::size_t output =
            chunk.moves.size() * sizeof(FlatMove) + chunk.games.size() * sizeof(GameRecord);
        for (const GameRecord& record : chunk.games) output += record.message.capacity();
        return output;
    }
    // True when the chunks in flight and `chunk`'s reading so far (not yet
    // counted) reach the bound.
    bool OverBound(const Chunk& chunk) {
        const std::size_t output = OutputBytes(chunk);
        std::lock_guard<std::mutex> lock(mutex_);
        return inFlightBytes_ + output >= kMaxInFlightBytes;
    }

    // Cuts `chunk`, being read on this thread, right after `last` (a game
    // that ended at its result, with nothing after it read) and hands the
    // rest of its text on as the next chunk. False when nothing is left to
    // hand on.
    bool SplitAfter(Chunk& chunk, const GameRecord& last) {
        const std::size_t at = static_cast<std::size_t>(last.taken - chunk.start);
        if (last.endSeen || at >= chunk.data.size()) return false;
        // Not while the chunks in flight are at their bound: then the
        // calling thread reads the rest itself (cutShort).
        if (OverBound(chunk)) return false;
        std::unique_ptr<Chunk> rest = TakeRoom();
        rest->start = last.taken;
        rest->firstLine = last.line;
        rest->final = chunk.final;
        rest->failed = chunk.failed;
        rest->endPosition = chunk.endPosition;
        rest->cutShort = false;
        rest->splitAfter = false;
        rest->outputBytes = 0;
        // The rest takes the chunk's buffer; the chunk keeps a copy of its
        // part, no larger than it.
        Bytes head(chunk.data.begin(), chunk.data.begin() + static_cast<std::ptrdiff_t>(at));
        rest->data = std::move(chunk.data);
        rest->data.erase(rest->data.begin(), rest->data.begin() + static_cast<std::ptrdiff_t>(at));
        rest->blocks.clear();
        for (const FillBlock& block : chunk.blocks) {
            if (block.end > last.taken) rest->blocks.push_back(block);
        }
        // The chunk keeps its blocks: its positions are found among them.
        chunk.data = std::move(head);
        chunk.final = false;
        chunk.failed = false;
        chunk.splitAfter = true;
        {
            // The text's bytes stay counted in flight, now in two chunks.
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = chunks_.begin();
            while (it != chunks_.end() && it->get() != &chunk) ++it;
            rest->state = ChunkState::Filled;
            chunks_.insert(it == chunks_.end() ? it : it + 1, std::move(rest));
        }
        filled_.notify_one();
        return true;
    }

    static constexpr std::size_t kMaxInFlightBytes = std::size_t{16} << 20;
    static constexpr std::size_t kPooledChunks = 8;
    static constexpr std::size_t kBoundCheckGames = 512;
    // A released chunk keeps the room of its moves for the next one up to this.
    static constexpr std::size_t kKeptMoveBytes = std::size_t{1} << 20;

    PgnInput& input_;
    const PipelineSettings settings_;
    const std::size_t maxChunks_;
    std::size_t inFlightBytes_ = 0;  // under the lock
    platform::ReadStop readStop_;    // wakes the reading thread when stopped
    std::mutex mutex_;
    std::condition_variable room_;               // the reading thread waits for room
    std::condition_variable filled_;             // workers wait for a chunk to read
    std::condition_variable done_;               // the merging thread waits for the next chunk
    std::deque<std::unique_ptr<Chunk>> chunks_;  // in the text's order
    std::vector<std::unique_ptr<Chunk>> pool_;   // released, for reuse
    // Read without the lock too: the reading threads look at it between reads
    // and between games.
    std::atomic<bool> stop_{false};
    bool splitDone_ = false;
    platform::Thread splitter_;
    std::vector<std::unique_ptr<platform::Thread>> workers_;
};

// The text from a point on, across the cuts, for the merging thread to read
// on by itself: the chunk it is in is always the pipeline's oldest.
class ReadOnSource : public pgn::BufferedCharSource {
public:
    ReadOnSource(Pipeline& pipeline, Chunk* chunk, std::int64_t from, std::int64_t line)
        : BufferedCharSource(line, from == 0),
          pipeline_(pipeline),
          chunk_(chunk),
          origin_(from),
          pos_(static_cast<std::size_t>(from - chunk->start)) {}

    Chunk* Current() const { return chunk_; }
    // Bytes of the text taken, from the file's start.
    std::int64_t Taken() const { return origin_ + BytesTaken(); }

protected:
    std::int64_t Fill(unsigned char* buffer, std::size_t capacity) override {
        while (pos_ == chunk_->data.size()) {
            if (chunk_->final) return chunk_->failed ? -1 : 0;
            pipeline_.Release();
            chunk_ = pipeline_.Front(false);
            pos_ = 0;
        }
        const std::size_t n = std::min(capacity, chunk_->data.size() - pos_);
        std::memcpy(buffer, chunk_->data.data() + pos_, n);
        pos_ += n;
        return static_cast<std::int64_t>(n);
    }

private:
    Pipeline& pipeline_;
    Chunk* chunk_;
    std::int64_t origin_;
    std::size_t pos_;
};

bool OnlyWhiteSpaceAfter(const Chunk& chunk, std::int64_t taken) {
    if (taken < chunk.start || taken > chunk.End()) return false;
    return std::all_of(chunk.data.begin() + static_cast<std::ptrdiff_t>(taken - chunk.start),
                       chunk.data.end(), [](unsigned char c) { return c <= 32; });
}

// Reads on from `from` (on `line`) in `chunk` on this thread, handing each
// game to the sink, until a game ends at its result with only white space
// left before the next cut: true then, with that chunk released and the
// next chunk's own reading to be used. False when the file's import ended.
bool ReadOn(Pipeline& pipeline, Chunk* chunk, std::int64_t from, std::int64_t line,
            GameSink& sink) {
    ReadOnSource source(pipeline, chunk, from, line);
    GameByGame games(source, pipeline.Compressed(), pipeline.Depth());
    for (;;) {
        GameOfFile read = games.Next();
        const Chunk& current = *source.Current();
        const std::int64_t taken = source.Taken();
        read.position = current.PositionAt(taken, source.EndSeen());
        if (!sink.Take(read) || !read.gameRead) return false;
        if (!current.final && games.LastGameEndedAtResult() &&
            OnlyWhiteSpaceAfter(current, taken)) {
            pipeline.Release();
            return true;
        }
    }
}

}  // namespace

bool ReadInParallel(PgnInput& input, const PipelineSettings& given, GameSink& sink) {
    PipelineSettings settings = given;
    settings.idle = [&sink] { sink.Idle(); };
    Pipeline pipeline(input, settings);
    if (!pipeline.Start()) return false;
    for (;;) {
        Chunk* chunk = pipeline.Front(true);
        const std::vector<GameRecord>& games = chunk->games;
        const std::size_t count = games.size();
        const GameRecord& tail = games.back();
        // How many records stand as the worker read them, and whether the
        // chunk's reading holds right up to the next cut.
        std::size_t use = count;
        bool holds = true;
        if (chunk->splitAfter) {
            // Its last game ended at its result where the next chunk starts.
        } else if (chunk->cutShort) {
            // The worker stopped early: read on after the last game that
            // ended at its result.
            holds = false;
            while (use > 0 && !games[use - 1].atResult) --use;
        } else if (chunk->final || (!tail.message.empty() && !tail.endSeen)) {
            // The file's true end, or an error met before the cut.
        } else if (tail.message.empty() && (count == 1 || games[count - 2].atResult)) {
            use = count - 1;  // the end of the chunk is not the end of the file
        } else {
            holds = false;
            use = count - 1;
            while (use > 0 && !games[use - 1].atResult) --use;
        }
        for (std::size_t i = 0; i < use; ++i) {
            const GameRecord& record = games[i];
            GameOfFile read;
            read.gameRead = record.gameRead;
            read.inputFailed = record.inputFailed;
            read.message = record.message;
            read.cutShort = record.cutShort;
            read.moves = chunk->moves.data() + record.begin;
            read.rootChildren = record.rootChildren;
            read.position = chunk->PositionAt(record.taken, record.endSeen);
            read.line = record.line;
            if (!sink.Take(read) || !read.gameRead) return true;
        }
        if (holds) {
            pipeline.Release();
            continue;
        }
        const std::int64_t from = use > 0 ? games[use - 1].taken : chunk->start;
        const std::int64_t line = use > 0 ? games[use - 1].line : chunk->firstLine;
        if (!ReadOn(pipeline, chunk, from, line, sink)) return true;
    }
}

}  // namespace app
