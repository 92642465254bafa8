#pragma once
// Helpers for the book's own tests: scratch files, raw bytes, captured messages.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "book/internal/book_format.h"
#include "book/opening_book.h"
#include "platform/console.h"
#include "platform/test_support.h"

namespace book {

// The store's raw reads and writes, for its own tests.
class OpeningBookTestPeer {
public:
    static bool ReadNode(OpeningBook& b, NodeId id, BookNode& node) { return b.ReadNode(id, node); }
    static bool ReadEdges(OpeningBook& b, std::int32_t pos, std::int32_t n, BookEdge* e) {
        return b.ReadEdges(pos, n, e);
    }
    static bool ReadBlockLink(OpeningBook& b, std::int32_t pos, BlockLink& link) {
        return b.ReadBlockLink(pos, link);
    }
    static bool ReadChunkHeader(OpeningBook& b, std::int32_t pos, ChunkHeader& header) {
        return b.ReadChunkHeader(pos, header);
    }
    static const std::vector<std::uint32_t>& NodeBlocks(const OpeningBook& b) {
        return b.NodeBlocks();
    }
    static const std::vector<std::uint32_t>& EdgeBlocks(const OpeningBook& b) {
        return b.EdgeBlocks();
    }
    static bool WriteNode(OpeningBook& b, NodeId id, const BookNode& node) {
        return b.WriteNode(id, node);
    }
    static bool WriteEdges(OpeningBook& b, std::int32_t pos, std::int32_t n, const BookEdge* e) {
        return b.WriteEdges(pos, n, e);
    }
    static NodeId AllocateNodeSlot(OpeningBook& b) { return b.AllocateNodeSlot(); }
    static std::int32_t AppendBlock(OpeningBook& b) { return b.AppendBlock(); }
    static std::int32_t AllocateEdgeStorage(OpeningBook& b, std::int32_t n) {
        return b.AllocateEdgeStorage(n);
    }
    static bool FreeEdgeStorage(OpeningBook& b, std::int32_t pos, std::int32_t n) {
        return b.FreeEdgeStorage(pos, n);
    }
    static bool WriteBlockLink(OpeningBook& b, std::int32_t pos, const BlockLink& link) {
        return b.WriteBlockLink(pos, link);
    }
    static bool WriteChunkHeader(OpeningBook& b, std::int32_t pos, const ChunkHeader& header) {
        return b.WriteChunkHeader(pos, header);
    }
};

}  // namespace book

namespace book::testing_util {

using Bytes = std::vector<unsigned char>;

// Every scratch path handed out, removed when the test program ends.
inline std::vector<std::string>& ScratchPaths() {
    static std::vector<std::string> paths;
    return paths;
}

class ScratchCleaner : public testing::Environment {
public:
    void TearDown() override {
        std::error_code ignored;
        for (const std::string& path : ScratchPaths()) std::filesystem::remove_all(path, ignored);
        ScratchPaths().clear();
    }
};

// Registered once in every test program that includes this header: its
// scratch books go when the program ends.
inline testing::Environment* const kScratchCleaner =
    testing::AddGlobalTestEnvironment(new ScratchCleaner);

// A path under the scratch folder, with nothing there yet. It names the test
// and the process, so tests run in parallel never share a file.
inline std::string FreshPath(const std::string& name) {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string prefix = "book_" + std::to_string(::getpid()) + "_";
    if (test != nullptr) prefix += std::string(test->test_suite_name()) + "." + test->name() + "_";
    const std::string path = (std::filesystem::path(testing::TempDir()) / (prefix + name)).string();
    // A journal left beside an earlier book of the same name (a process of
    // the same id in an earlier run) would be rolled back into this one.
    std::error_code ignored;
    for (const std::string& scratch : {path, path + "-journal"}) {
        std::filesystem::remove_all(scratch, ignored);
        ScratchPaths().push_back(scratch);
    }
    return path;
}

// The file's bytes, or its first `most` bytes, as Bytes (platform/test_support.h
// reads and writes them).
inline Bytes ReadFileBytes(const std::string& path, std::size_t most = SIZE_MAX) {
    const std::string bytes = platform::test::ReadFileBytes(path, most);
    return Bytes(bytes.begin(), bytes.end());
}

inline void WriteFileBytes(const std::string& path, const Bytes& bytes) {
    platform::test::WriteFileBytes(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

inline std::uint16_t Get16(const Bytes& b, std::size_t pos) {
    return format::Load16(&b.at(pos + 1) - 1);
}
inline std::uint32_t Get32(const Bytes& b, std::size_t pos) {
    return format::Load32(&b.at(pos + 3) - 3);
}
inline void Put16(Bytes& b, std::size_t pos, std::uint16_t v) {
    format::Store16(&b.at(pos + 1) - 1, v);
}
inline void Put32(Bytes& b, std::size_t pos, std::uint32_t v) {
    format::Store32(&b.at(pos + 3) - 3, v);
}

// The 1088 bytes of a new book, written out field by field.
inline Bytes NewBookBytes() {
    Bytes b(1088, 0);
    const char magic[] = "MOXBK02";
    std::copy(magic, magic + 8, b.begin());
    Put16(b, 68, 16);    // node block: the root took slot 0
    Put16(b, 580, 8);    // edge block: first free chunk at offset 8
    Put16(b, 586, 504);  // that chunk: nextFree 0, size 504
    return b;
}

// A block of either chain as it is appended.
inline Bytes BlockTemplate() {
    Bytes b(512, 0);
    Put16(b, 4, 8);
    Put16(b, 10, 504);
    return b;
}

// Collects the store's messages while it lives.
class MessageCapture {
public:
    MessageCapture()
        : old_(platform::SetMessageSink(
              [this](const std::string& text) { lines_.push_back(text); })) {}
    ~MessageCapture() { platform::SetMessageSink(std::move(old_)); }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    platform::MessageSink old_;
    std::vector<std::string> lines_;
};

}  // namespace book::testing_util
