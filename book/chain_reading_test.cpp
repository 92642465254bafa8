// The links read for the whole file in one pass, and the damage scan run in
// stretches side by side, against the reading they replace: a walk along
// each chain one link at a time, and the scan in one pass on one thread.
// Random damage is written into a sound book (links, free offsets, records,
// lists and chunk headers, a cut file, holes); the chains, the faults where
// the walks stop, the node count, whether the book opens, and every finding
// of the scan must be the same.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <random>
#include <vector>

#include "book/internal/block_file.h"
#include "book/internal/book_test_util.h"
#include "book/internal/chain_links.h"
#include "book/internal/damage_scan.h"
#include "book/opening_book.h"
#include "platform/file_space.h"

namespace book {
namespace {

namespace f = format;
using testing_util::Bytes;
using testing_util::FreshPath;
using testing_util::Get32;
using testing_util::Put16;
using testing_util::Put32;
using testing_util::ReadFileBytes;
using testing_util::WriteFileBytes;

// A sound book of some thousand nodes, over a few hundred blocks: lines of
// random moves from a small pool, so that they share beginnings and lists
// grow and move.
Bytes SoundBook(unsigned seed) {
    const std::string path = FreshPath("base.book");
    {
        OpeningBook book;
        EXPECT_TRUE(book.OpenBook(path, true));
        std::mt19937 random(seed);
        for (int game = 0; game < 400; ++game) {
            NodeId node = 0;
            const int plies = 1 + static_cast<int>(random() % 30);
            for (int ply = 0; ply < plies && node >= 0; ++ply) {
                const int pick = static_cast<int>(random() % (ply < 3 ? 6u : 3u)) + ply * 7;
                const chess::Move move =
                    chess::MakeMoveCode(pick % 64, (pick * 5 + 1) % 64, 1 + pick % 6);
                node = book.MergeEdge(node, EdgeUpdate::WithChild(move, kBothSides, true));
            }
        }
        EXPECT_TRUE(book.FinishBook());
    }
    return ReadFileBytes(path);
}

// How a walk along one chain ended, and what it passed.
struct Chain {
    f::ChainFault fault = f::ChainFault::None;
    std::int64_t from = 0;
    std::int64_t pos = 0;
    BlockLink lastLink;
    std::vector<std::uint32_t> blocks;

    bool operator==(const Chain& other) const {
        return fault == other.fault && from == other.from && pos == other.pos &&
               lastLink.nextBlock == other.lastLink.nextBlock &&
               lastLink.freeOffset == other.lastLink.freeOffset &&
               lastLink.reserved == other.lastLink.reserved && blocks == other.blocks;
    }
};

template <typename ReadLink>
Chain Walk(std::int64_t first, std::int64_t length, ReadLink readLink) {
    Chain chain;
    const f::ChainWalk walk = f::WalkChain(first, length, chain.blocks, readLink);
    chain.fault = walk.fault;
    chain.from = walk.from;
    chain.pos = walk.pos;
    chain.lastLink = walk.lastLink;
    return chain;
}

// The walk as it was: each link read from the file's bytes when the walk
// comes to it.
Chain WalkOneLinkAtATime(const Bytes& bytes, std::int64_t first) {
    const auto length = static_cast<std::int64_t>(bytes.size());
    return Walk(first, length, [&bytes](std::int64_t pos, BlockLink& link) {
        if (pos + f::kLinkSize > static_cast<std::int64_t>(bytes.size())) return false;
        link = f::DecodeLink(bytes.data() + pos);
        return true;
    });
}

// The walk over the links read for the whole file, a segment at a time;
// the same as a walk link by link over them.
Chain WalkLinks(const internal::BlockLinks& links, std::int64_t first, std::int64_t length) {
    const Chain byLink = Walk(first, length, [&links](std::int64_t pos, BlockLink& link) {
        return links.Read(pos, link);
    });
    Chain bySegment;
    const f::ChainWalk walk = links.Walk(first, length, bySegment.blocks);
    bySegment.fault = walk.fault;
    bySegment.from = walk.from;
    bySegment.pos = walk.pos;
    bySegment.lastLink = walk.lastLink;
    EXPECT_EQ(bySegment, byLink);
    return bySegment;
}

// The scan as it was: one pass on one thread, in chain order.
internal::DamageMarks ScanOnOneThread(const internal::BlockFile& file,
                                      const internal::BookChains& chains) {
    internal::DamageMarks marks;
    const int nodeCount = chains.nodeCount;
    const std::int64_t length = file.Length();
    auto listIsSound = [&chains](const BookNode& node) {
        return f::CheckRecord(node, [&chains](std::int64_t block) {
                   return internal::IsMarkedEdgeBlock(chains.isEdgeBlock, block);
               }) == f::RecordFault::None;
    };
    const std::size_t blocks = chains.isEdgeBlock.size();
    std::vector<std::uint64_t> listed(blocks, 0);
    std::vector<std::uint64_t> twice;
    auto indexOf = [](std::int64_t blockPos) {
        return static_cast<std::size_t>((blockPos - f::kHeaderSize) / f::kBlockSize);
    };
    auto cellsOf = [](std::int64_t pos, std::int64_t bytes) {
        const std::int64_t first = (pos - f::BlockOf(pos) - f::kLinkSize) / f::kEdgeSize;
        const std::int64_t count = (bytes + f::kEdgeSize - 1) / f::kEdgeSize;
        return ((std::uint64_t{1} << count) - 1) << first;
    };
    auto forEachRecord = [&](auto visit) {
        NodeId id = 0;
        for (const std::uint32_t blockPos : chains.nodeBlocks) {
            if (id >= nodeCount) break;
            const int inBlock = std::min(f::kNodesPerBlock, nodeCount - id);
            const unsigned char* records = file.BytesAt(
                blockPos + f::kLinkSize, static_cast<std::size_t>(inBlock * f::kNodeSize));
            if (records == nullptr) break;
            for (int k = 0; k < inBlock; ++k, ++id) {
                const BookNode node = f::DecodeNode(records + k * f::kNodeSize);
                if (node.edgeCount != 0) visit(id, node);
            }
        }
    };
    forEachRecord([&](NodeId, const BookNode& node) {
        if (!listIsSound(node)) {
            if (node.edgeCount > 0 && node.edgeCount <= f::kMaxEdges && node.edgePos >= length) {
                marks.laterBlocks.push_back(static_cast<std::uint32_t>(f::BlockOf(node.edgePos)));
            }
            return;
        }
        const std::size_t index = indexOf(f::BlockOf(node.edgePos));
        const std::uint64_t mine = cellsOf(node.edgePos, node.edgeCount * f::kEdgeSize);
        if (const std::uint64_t taken = listed[index] & mine; taken != 0) {
            if (twice.empty()) twice.assign(blocks, 0);
            twice[index] |= taken;
        }
        listed[index] |= mine;
    });
    std::vector<std::uint64_t> named(static_cast<std::size_t>(nodeCount) / 64 + 1, 0);
    for (const std::uint32_t blockPos : chains.edgeBlocks) {
        const std::size_t index = indexOf(blockPos);
        const unsigned char* block = file.BytesAt(blockPos, f::kBlockSize);
        if (block == nullptr) continue;
        std::uint64_t free = 0;
        (void)f::WalkFreeList(block, [&](int at, const ChunkHeader& chunk) {
            free |= cellsOf(blockPos + at, chunk.size);
            return true;
        });
        if ((free & listed[index]) != 0) {
            if (twice.empty()) twice.assign(blocks, 0);
            twice[index] |= free & listed[index];
        }
        const std::uint64_t shared = twice.empty() ? 0 : twice[index];
        for (std::uint64_t bits = listed[index]; bits != 0; bits &= bits - 1) {
            const int cell = std::countr_zero(bits);
            const auto child =
                static_cast<NodeId>(f::Load32(block + f::kLinkSize + cell * f::kEdgeSize + 8));
            if (child >= nodeCount) {
                marks.hiddenIds.push_back(child);
            } else if (child > 0) {
                std::uint64_t& word = named[static_cast<std::size_t>(child / 64)];
                const std::uint64_t bit = std::uint64_t{1} << (child % 64);
                if ((word & bit) != 0 || ((shared >> cell) & 1) != 0) {
                    marks.overlapping.push_back(child);
                }
                word |= bit;
            }
        }
    }
    if (!twice.empty()) {
        forEachRecord([&](NodeId id, const BookNode& node) {
            if (!listIsSound(node)) return;
            const std::size_t index = indexOf(f::BlockOf(node.edgePos));
            if ((twice[index] & cellsOf(node.edgePos, node.edgeCount * f::kEdgeSize)) != 0) {
                marks.overlapping.push_back(id);
            }
        });
        for (const std::uint32_t blockPos : chains.edgeBlocks) {
            if (twice[indexOf(blockPos)] != 0) marks.overlapBlocks.push_back(blockPos);
        }
    }
    for (auto* sorted : {&marks.overlapping, &marks.hiddenIds}) {
        std::sort(sorted->begin(), sorted->end());
        sorted->erase(std::unique(sorted->begin(), sorted->end()), sorted->end());
    }
    std::sort(marks.overlapBlocks.begin(), marks.overlapBlocks.end());
    std::sort(marks.laterBlocks.begin(), marks.laterBlocks.end());
    return marks;
}

void ExpectSameMarks(const internal::DamageMarks& a, const internal::DamageMarks& b) {
    EXPECT_EQ(a.overlapping, b.overlapping);
    EXPECT_EQ(a.overlapBlocks, b.overlapBlocks);
    EXPECT_EQ(a.hiddenIds, b.hiddenIds);
    EXPECT_EQ(a.laterBlocks, b.laterBlocks);
}

// One kind of damage or another, a few times over, at random places.
void Damage(Bytes& bytes, std::mt19937& random) {
    // The whole blocks of the file as it is now.
    auto anyBlock = [&] {
        const auto blocks =
            static_cast<std::uint32_t>((bytes.size() - f::kHeaderSize) / f::kBlockSize);
        return f::kHeaderSize + f::kBlockSize * (random() % blocks);
    };
    auto anyPos = [&]() -> std::uint32_t {
        switch (random() % 5) {
            case 0:
                return static_cast<std::uint32_t>(anyBlock());  // another block, either way
            case 1:
                return static_cast<std::uint32_t>(anyBlock() + random() % 512);  // off the grid
            case 2:
                return static_cast<std::uint32_t>(bytes.size() + 512 * (random() % 3));  // past
            case 3:
                return 0;
            default:
                return static_cast<std::uint32_t>(random());
        }
    };
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < changes; ++i) {
        const std::size_t block = static_cast<std::size_t>(anyBlock());
        switch (random() % 7) {
            case 0:
            case 1:  // a link
                Put32(bytes, block, anyPos());
                break;
            case 2:  // a free offset
                Put16(bytes, block + 4,
                      static_cast<std::uint16_t>(random() % 6 == 0 ? random()
                                                                   : 8 + 8 * (random() % 64)));
                break;
            case 3: {  // a record, or an edge's child
                const std::size_t at = block + 8 + 4 * (random() % 126);
                Put32(bytes, at,
                      random() % 2 == 0 ? Get32(bytes, at) + (random() % 5) - 2 : anyPos());
                break;
            }
            case 4: {  // a list moved onto another's, or a record copied
                const std::size_t to = block + 8 + 8 * (random() % 63);
                const std::size_t from =
                    static_cast<std::size_t>(anyBlock()) + 8 + 8 * (random() % 63);
                Put32(bytes, to, Get32(bytes, from));
                Put32(bytes, to + 4, Get32(bytes, from + 4));
                break;
            }
            case 5: {  // a chunk header
                const std::size_t at = block + 8 + 12 * (random() % 42);
                Put16(bytes, at, static_cast<std::uint16_t>(8 + 12 * (random() % 42)));
                Put16(bytes, at + 2, static_cast<std::uint16_t>(12 * (random() % 43)));
                break;
            }
            default:  // the file cut, anywhere
                if (random() % 3 == 0)
                    bytes.resize(f::kHeaderSize + random() % (bytes.size() - f::kHeaderSize));
                break;
        }
        if (bytes.size() < static_cast<std::size_t>(f::kNewBookSize)) return;
    }
}

TEST(ChainReading, FindsTheChainsAndTheDamageOfTheWalkOneLinkAtATime) {
    const Bytes sound = SoundBook(11);
    ASSERT_GT(sound.size(), 100u * f::kBlockSize);
    std::mt19937 random(2026);
    int opened = 0;
    int refused = 0;
    int marked = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        Bytes bytes = sound;
        if (round > 0) Damage(bytes, random);
        const auto length = static_cast<std::int64_t>(bytes.size());
        const Chain nodes = WalkOneLinkAtATime(bytes, f::kFirstNodeBlock);
        const Chain edges = WalkOneLinkAtATime(bytes, f::kFirstEdgeBlock);
        const std::string path = FreshPath("damaged.book");
        WriteFileBytes(path, bytes);
        for (const unsigned threads : {1u, 3u, 8u}) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            const internal::BlockLinks fromView(bytes.data(), length, {{0, length}}, threads);
            EXPECT_EQ(WalkLinks(fromView, f::kFirstNodeBlock, length), nodes);
            EXPECT_EQ(WalkLinks(fromView, f::kFirstEdgeBlock, length), edges);
            platform::File file;
            ASSERT_TRUE(file.Open(path, platform::File::Mode::ReadOnly));
            const internal::BlockLinks fromFile(file, length, platform::DataStretches(file, length),
                                                threads);
            EXPECT_EQ(WalkLinks(fromFile, f::kFirstNodeBlock, length), nodes);
            EXPECT_EQ(WalkLinks(fromFile, f::kFirstEdgeBlock, length), edges);
        }
        // The book opens exactly when both chains are sound, share no block
        // and the last node block counts its records, with those chains.
        bool whole = nodes.fault == f::ChainFault::None && edges.fault == f::ChainFault::None &&
                     f::NodesInLastBlock(nodes.lastLink.freeOffset) >= 0;
        for (const std::uint32_t block : nodes.blocks) {
            whole = whole && !std::binary_search(edges.blocks.begin(), edges.blocks.end(), block);
        }
        const int nodeCount = whole
                                  ? static_cast<int>(f::kNodesPerBlock * (nodes.blocks.size() - 1) +
                                                     f::NodesInLastBlock(nodes.lastLink.freeOffset))
                                  : -1;
        OpeningBook book;
        const bool opens = book.OpenBookReadOnly(path).Ok();
        EXPECT_EQ(opens, whole && nodeCount > 0);
        if (!opens) {
            ++refused;
            continue;
        }
        ++opened;
        EXPECT_EQ(OpeningBookTestPeer::NodeBlocks(book), nodes.blocks);
        EXPECT_EQ(OpeningBookTestPeer::EdgeBlocks(book), edges.blocks);
        EXPECT_EQ(book.GetNodeCount(), nodeCount);
        book.CloseBook();

        // The scan, on one thread as it was and in stretches.
        internal::BlockFile file;
        ASSERT_TRUE(file.File().Open(path, platform::File::Mode::ReadOnly));
        ASSERT_TRUE(file.Map(length, true));
        internal::BlockBits isEdgeBlock;
        isEdgeBlock.Assign(
            static_cast<std::size_t>((edges.blocks.back() - f::kHeaderSize) / f::kBlockSize) + 1);
        for (const std::uint32_t pos : edges.blocks) {
            isEdgeBlock.Set(static_cast<std::size_t>((pos - f::kHeaderSize) / f::kBlockSize));
        }
        const internal::BookChains chains{nodes.blocks, edges.blocks, isEdgeBlock, nodeCount};
        const internal::DamageMarks expected = ScanOnOneThread(file, chains);
        if (!expected.overlapping.empty() || !expected.hiddenIds.empty() ||
            !expected.laterBlocks.empty()) {
            ++marked;
        }
        for (const unsigned threads : {1u, 2u, 5u, 16u}) {
            SCOPED_TRACE(testing::Message() << "scan on " << threads << " threads");
            ExpectSameMarks(internal::ScanForDamage(file, chains, threads), expected);
        }
        (void)file.Close();
    }
    // The rounds reach every outcome.
    EXPECT_GT(opened, 30);
    EXPECT_GT(refused, 30);
    EXPECT_GT(marked, 10);
}

// A record's list is sound by the fast test exactly when the one definition
// of a sound record says so, and covers the cells of its bytes.
TEST(ChainReading, SoundListCellsAgreesWithCheckRecord) {
    std::mt19937 random(7);
    internal::BlockBits isEdgeBlock;
    isEdgeBlock.Assign(40);
    for (std::size_t i = 0; i < isEdgeBlock.size(); ++i) {
        if (random() % 2 == 0) isEdgeBlock.Set(i);
    }
    for (int round = 0; round < 200000; ++round) {
        BookNode node;
        node.edgeCount = static_cast<std::int32_t>(random() % 50) - 3;
        node.edgePos = random() % 8 == 0 ? static_cast<std::int32_t>(random())
                                         : static_cast<std::int32_t>(random() % (64 + 512 * 44));
        const bool expected = f::CheckRecord(node, [&](std::int64_t block) {
                                  return internal::IsMarkedEdgeBlock(isEdgeBlock, block);
                              }) == f::RecordFault::None;
        if (node.edgeCount == 0) continue;  // the scan passes over records without edges
        std::size_t index = 0;
        std::uint64_t cells = 0;
        ASSERT_EQ(internal::SoundListCells(node, isEdgeBlock, index, cells), expected)
            << node.edgeCount << " at " << node.edgePos;
        if (!expected) continue;
        EXPECT_EQ(index, static_cast<std::size_t>((node.edgePos - 64) / 512));
        const int first = static_cast<int>((node.edgePos - 64) % 512 - 8) / 12;
        EXPECT_EQ(cells, ((std::uint64_t{1} << node.edgeCount) - 1) << first);
    }
}

// Holes are zeros and are not read: a book with a sparse tail opens with the
// chains of its blocks.
TEST(ChainReading, HolesReadAsZeros) {
    const Bytes sound = SoundBook(3);
    const std::string path = FreshPath("sparse.book");
    WriteFileBytes(path, sound);
    const auto length = static_cast<std::int64_t>(sound.size()) + 64 * f::kBlockSize;
    ASSERT_TRUE(std::filesystem::exists(path));
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(length));
    Bytes bytes = sound;
    bytes.resize(static_cast<std::size_t>(length), 0);
    platform::File file;
    ASSERT_TRUE(file.Open(path, platform::File::Mode::ReadOnly));
    for (const auto& data : {platform::DataStretches(file, length),
                             internal::BlockLinks::DataStretches{{0, length}}}) {
        const internal::BlockLinks links(file, length, data, 2);
        for (std::int64_t pos = f::kHeaderSize; pos + f::kBlockSize <= length;
             pos += f::kBlockSize) {
            BlockLink link;
            ASSERT_TRUE(links.Read(pos, link));
            EXPECT_EQ(link.nextBlock, Get32(bytes, static_cast<std::size_t>(pos))) << pos;
        }
    }
    OpeningBook book;
    ASSERT_TRUE(book.OpenBookReadOnly(path));
    EXPECT_EQ(OpeningBookTestPeer::NodeBlocks(book),
              WalkOneLinkAtATime(bytes, f::kFirstNodeBlock).blocks);
    EXPECT_EQ(OpeningBookTestPeer::EdgeBlocks(book),
              WalkOneLinkAtATime(bytes, f::kFirstEdgeBlock).blocks);
}

}  // namespace
}  // namespace book
