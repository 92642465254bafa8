// Power cuts at many moments of a run, as a disk would leave them: each
// file's content at its last sync, plus any subset of the 512-byte sectors
// written since (and of the size changes); a file made or removed only once
// its folder was synced. A seam in platform/ (platform::StorageWatch) tells
// the model every write, resize, sync, creation, removal and folder sync of
// an import run in this process. Each image is opened by moxbook, which
// rolls a hot journal back; the book must then check sound and hold the
// lines and counts of one of the run's commit points. Cuts during a
// recovery are modelled the same way.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "import/book_importer.h"
#include "platform/file_space.h"
#include "platform/storage_watch.h"
#include "tests/test_input.h"
#include "tests/tool_run.h"

namespace reliability {
namespace {

// What a file system keeps of each file through a power cut.
class PowerCutModel : public platform::StorageWatch {
public:
    // `path` is there, synced, with `bytes`.
    void Known(const std::string& path, const std::string& bytes) {
        File& file = files_[path];
        file.durable = file.current = bytes;
        file.durableEntry = file.entry = true;
        file.pending.clear();
    }
    // Called after every change the model is told of.
    void OnEvent(std::function<void()> hook) { onEvent_ = std::move(hook); }

    // The files a power cut now could leave: path -> bytes, for those there.
    std::map<std::string, std::string> Image(std::mt19937& random) const {
        std::map<std::string, std::string> image;
        std::bernoulli_distribution coin(0.5);
        for (const auto& [path, file] : files_) {
            const bool there = file.entry == file.durableEntry ? file.entry : coin(random);
            if (!there) continue;
            std::string bytes = file.durable;
            for (const Op& op : file.pending) {
                if (op.resize) {
                    if (coin(random)) bytes.resize(static_cast<std::size_t>(op.pos), '\0');
                    continue;
                }
                // Sector by sector, each kept or lost.
                for (std::int64_t at = op.pos;
                     at < op.pos + static_cast<std::int64_t>(op.bytes.size());) {
                    const std::int64_t end = std::min<std::int64_t>(
                        (at / 512 + 1) * 512, op.pos + static_cast<std::int64_t>(op.bytes.size()));
                    if (coin(random)) {
                        if (static_cast<std::int64_t>(bytes.size()) < end) {
                            bytes.resize(static_cast<std::size_t>(end), '\0');
                        }
                        bytes.replace(static_cast<std::size_t>(at),
                                      static_cast<std::size_t>(end - at), op.bytes,
                                      static_cast<std::size_t>(at - op.pos),
                                      static_cast<std::size_t>(end - at));
                    }
                    at = end;
                }
            }
            image[path] = bytes;
        }
        return image;
    }
    // The synced bytes of `path` (a commit point's book, right after one).
    const std::string& Durable(const std::string& path) const { return files_.at(path).durable; }
    bool IsThere(const std::string& path) const {
        const auto found = files_.find(path);
        return found != files_.end() && found->second.entry;
    }
    bool HasPending(const std::string& path) const {
        const auto found = files_.find(path);
        return found != files_.end() && !found->second.pending.empty();
    }

    void Created(const std::string& path) override {
        File& file = files_[path];
        file.durable.clear();
        file.current.clear();
        file.pending.clear();
        file.entry = true;
        Event();
    }
    void Wrote(const std::string& path, std::int64_t pos, const void* data,
               std::size_t size) override {
        File& file = files_[path];
        const std::string bytes(static_cast<const char*>(data), size);
        if (file.current.size() < pos + size) file.current.resize(pos + size, '\0');
        file.current.replace(static_cast<std::size_t>(pos), size, bytes);
        file.pending.push_back({false, pos, bytes});
        Event();
    }
    void Resized(const std::string& path, std::int64_t length) override {
        File& file = files_[path];
        file.current.resize(static_cast<std::size_t>(length), '\0');
        file.pending.push_back({true, length, {}});
        Event();
    }
    void Synced(const std::string& path) override {
        File& file = files_[path];
        file.durable = file.current;
        file.pending.clear();
        Event();
    }
    void Removed(const std::string& path) override {
        files_[path].entry = false;
        Event();
    }
    void FolderSynced(const std::string& folder) override {
        for (auto& [path, file] : files_) {
            if (platform::FolderOf(path) == folder) file.durableEntry = file.entry;
        }
        Event();
    }

private:
    struct Op {
        bool resize;
        std::int64_t pos;  // a write's position, or the new length
        std::string bytes;
    };
    struct File {
        std::string durable;  // at the last sync
        std::string current;
        bool durableEntry = false;
        bool entry = false;
        std::vector<Op> pending;  // since the last sync
    };
    void Event() {
        if (onEvent_) onEvent_();
    }

    std::map<std::string, File> files_;
    std::function<void()> onEvent_;
};

// Installs the model as the storage watch while it lives.
class Watching {
public:
    explicit Watching(PowerCutModel& model) { platform::SetStorageWatch(&model); }
    ~Watching() { platform::SetStorageWatch(nullptr); }
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;
};

using Edges = std::map<std::string, EdgeFacts>;

// A book's lines as text: its edges with sides, counts and children.
std::string LinesOf(const Edges& edges) {
    std::string text;
    for (const auto& [path, facts] : edges) {
        text += path + " " + std::to_string(facts.sides) + " " + std::to_string(facts.count) +
                (facts.hasChild ? " +" : "") + "\n";
    }
    return text;
}

std::string LinesOfBytes(const std::string& dir, const std::string& bytes) {
    WriteFileBytes(dir + "/commit.book", bytes);
    return LinesOf(BookEdges(dir + "/commit.book"));
}

struct Scenario {
    const char* name;
    unsigned seed;  // of the games imported in the run
    int games;
    int plies;
};

// The book of 60 games' lines, then the run: new games, or those 60 again.
const Scenario kScenarios[] = {
    {"new games", 2, 90, 24},
    {"re-import", 1, 60, 16},
};

class PowerLoss : public testing::TestWithParam<Scenario> {};

TEST_P(PowerLoss, LeavesTheBookOfACommitPoint) {
    const Scenario& scenario = GetParam();
    const std::string dir = ScratchDir();
    const std::string book = dir + "/opening.book";
    const std::string journal = book + "-journal";
    WriteFileBytes(dir + "/before.pgn", RandomGamesPgn(1, 60, 16));
    WriteFileBytes(dir + "/run.pgn", RandomGamesPgn(scenario.seed, scenario.games, scenario.plies));
    ASSERT_EQ(RunTool({"opening.book", "-DEPTH", "40", "before.pgn"}, dir).exitCode, 0);

    PowerCutModel model;
    model.Known(book, ReadFileBytes(book));
    std::set<std::string> commitPoints = {LinesOfBytes(dir, ReadFileBytes(book))};
    std::vector<std::map<std::string, std::string>> images;
    std::mt19937 random(20261230);
    std::bernoulli_distribution take(0.5);
    bool hadJournal = false;
    model.OnEvent([&] {
        // A commit point is reached once its journal's removal is synced.
        const bool journalThere = model.IsThere(journal);
        if (hadJournal && !journalThere && !model.HasPending(book)) {
            commitPoints.insert(LinesOfBytes(dir, model.Durable(book)));
        }
        hadJournal = journalThere || (hadJournal && model.HasPending(book));
        if (take(random)) images.push_back(model.Image(random));
    });
    {
        Watching watching(model);
        app::BookImporter importer;
        importer.SetReaderThread(false);
        ASSERT_TRUE(importer.Open(book));
        importer.SetCommitSpacingForTesting(4);
        std::string messages;
        EXPECT_TRUE(importer.ImportPgnFile(dir + "/run.pgn", book::kBothSides, 40, true, messages))
            << messages;
        const platform::Status closed = importer.CloseBook();
        EXPECT_TRUE(closed) << closed.Reason();
    }
    model.OnEvent(nullptr);
    ASSERT_GT(commitPoints.size(), 5u);
    ASSERT_GT(images.size(), 50u);

    // Cuts during recoveries: some images with a journal are rolled back
    // here, watched, and cut again.
    std::vector<std::map<std::string, std::string>> recoveryImages;
    for (const auto& image : images) {
        if (recoveryImages.size() >= 30 || image.count(journal) == 0 || !take(random)) continue;
        const std::string redo = dir + "/redo";
        std::filesystem::remove_all(redo);
        std::filesystem::create_directories(redo);
        PowerCutModel again;
        for (const auto& [path, bytes] : image) {
            const std::string there = redo + "/" + std::filesystem::path(path).filename().string();
            WriteFileBytes(there, bytes);
            again.Known(there, bytes);
        }
        again.OnEvent([&] {
            std::map<std::string, std::string> cut;
            for (const auto& [path, bytes] : again.Image(random)) {
                cut[dir + "/" + std::filesystem::path(path).filename().string()] = bytes;
            }
            recoveryImages.push_back(cut);
        });
        Watching watching(again);
        book::OpeningBook opened;
        EXPECT_TRUE(opened.OpenBook(redo + "/opening.book", true));
    }
    images.insert(images.end(), recoveryImages.begin(), recoveryImages.end());

    int rolledBack = 0;
    for (std::size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(testing::Message() << scenario.name << ", image " << i);
        const std::string cut = dir + "/cut";
        std::filesystem::remove_all(cut);
        std::filesystem::create_directories(cut);
        for (const auto& [path, bytes] : images[i]) {
            WriteFileBytes(cut + "/" + std::filesystem::path(path).filename().string(), bytes);
        }
        rolledBack += images[i].count(journal) != 0;
        const ToolResult opened = RunTool({"opening.book"}, cut);
        ASSERT_EQ(opened.exitCode, 0) << opened.err;
        EXPECT_FALSE(std::filesystem::exists(cut + "/opening.book-journal"));
        EXPECT_EQ(CheckAfterStop(cut + "/opening.book"), std::vector<std::string>{});
        EXPECT_EQ(commitPoints.count(LinesOf(BookEdges(cut + "/opening.book"))), 1u)
            << "the lines of no commit point";
        if (HasFailure()) return;
    }
    std::printf(
        "%s: %zu images (%d with a journal, %zu cut during a recovery), %zu commit "
        "points\n",
        scenario.name, images.size(), rolledBack, recoveryImages.size(), commitPoints.size());
}

INSTANTIATE_TEST_SUITE_P(Runs, PowerLoss, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& run) {
                             return run.index == 0 ? std::string("NewGames")
                                                   : std::string("ReImport");
                         });

}  // namespace
}  // namespace reliability
