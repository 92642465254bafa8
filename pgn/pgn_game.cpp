#include "pgn/pgn_game.h"

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/sanitizer.h"
#include "platform/text.h"

namespace pgn {

namespace {

// Under the address sanitizer every node and child list comes from the heap,
// so that its checks see them.
constexpr bool kKeepFreed = !platform::kAddressSanitized;

// Freed nodes kept for the next ones of the thread, up to a bound, and
// given back to the heap when the thread ends.
class NodeCache {
public:
    NodeCache() = default;
    NodeCache(const NodeCache&) = delete;
    NodeCache& operator=(const NodeCache&) = delete;
    ~NodeCache() {
        while (head_ != nullptr) ::operator delete(Take());
    }

    void* Take() {
        if (head_ == nullptr) return nullptr;
        Free* node = head_;
        head_ = node->next;
        --count_;
        return node;
    }
    bool Keep(void* memory) {
        if (count_ >= kMaxKept) return false;
        head_ = new (memory) Free{head_};
        ++count_;
        return true;
    }

private:
    struct Free {
        Free* next;
    };
    static constexpr int kMaxKept = kKeepFreed ? 4096 : 0;

    Free* head_ = nullptr;
    int count_ = 0;
};

thread_local NodeCache nodeCache;

using ChildList = std::vector<std::unique_ptr<GameNode>>;

// The emptied child lists of freed nodes, their buffers kept for the next
// nodes of the thread that get a child: small ones only, up to a bound.
class ChildListCache {
public:
    // Leaves `list` empty; its buffer is kept or given back to the heap.
    void Keep(ChildList& list) {
        if (list.capacity() == 0) return;
        list.clear();
        if (!kKeepFreed || list.capacity() > kMaxCapacity || spare_.size() >= kMaxKept) {
            ChildList().swap(list);
            return;
        }
        if (spare_.capacity() == 0) spare_.reserve(kMaxKept);
        // A vector moved from is left empty, without a buffer.
        spare_.push_back(std::move(list));
    }
    // Gives the empty `list` a kept buffer, if there is one.
    void Lend(ChildList& list) {
        if (spare_.empty()) return;
        list = std::move(spare_.back());
        spare_.pop_back();
    }

private:
    static constexpr std::size_t kMaxKept = 4096;
    static constexpr std::size_t kMaxCapacity = 8;

    std::vector<ChildList> spare_;
};

thread_local ChildListCache childListCache;

}  // namespace

void* GameNode::operator new(std::size_t size) {
    if (size == sizeof(GameNode)) {
        if (void* memory = nodeCache.Take()) return memory;
    }
    return ::operator new(size);
}

void GameNode::operator delete(void* node, std::size_t size) {
    if (size == sizeof(GameNode) && nodeCache.Keep(node)) return;
    ::operator delete(node);
}

GameNode::~GameNode() {
    FreeSubtree();
    childListCache.Keep(children_);
}

void GameNode::FreeSubtree() {
    // A line of moves is a chain of nodes as long as the line: take the
    // subtrees apart on a work list so that no destructor recurses.
    goesOn_ = false;
    if (children_.empty()) return;
    // A vector moved from is left empty, without a buffer.
    ChildList pending = std::move(children_);
    while (!pending.empty()) {
        std::unique_ptr<GameNode> node = std::move(pending.back());
        pending.pop_back();
        for (auto& child : node->children_) pending.push_back(std::move(child));
        childListCache.Keep(node->children_);
    }
    // The emptied list keeps its buffer for this node's next children.
    children_ = std::move(pending);
}

GameNode* GameNode::FindChildNode(chess::Move move) const {
    for (const auto& child : children_) {
        if (child->move_ == move) return child.get();
    }
    return nullptr;
}

GameNode* GameNode::AppendChild(std::unique_ptr<GameNode> child) {
    if (children_.capacity() == 0) childListCache.Lend(children_);
    children_.push_back(std::move(child));
    return children_.back().get();
}

bool PgnGame::KeepsTag(std::string_view name) {
    return (name.size() == 3 && platform::EqualsNoCase(name, "FEN")) ||
           (name.size() == 7 && platform::EqualsNoCase(name, "Variant"));
}

void PgnGame::SetTag(std::string_view name, std::string_view value) {
    if (platform::EqualsNoCase(name, "FEN")) {
        fen_.assign(value.substr(0, kMaxTagValue));
    } else if (platform::EqualsNoCase(name, "Variant")) {
        variant_.assign(value.substr(0, kMaxTagValue));
    }
}

std::string PgnGame::GetTag(std::string_view name) const {
    if (platform::EqualsNoCase(name, "FEN")) return fen_;
    if (platform::EqualsNoCase(name, "Variant")) return variant_;
    return std::string();
}

bool PgnGame::OfAnotherVariant() const {
    if (variant_.empty()) return false;
    for (const char* chess : {"Standard", "Chess", "Normal", "From Position"}) {
        if (platform::EqualsNoCase(variant_, chess)) return false;
    }
    return true;
}

void PgnGame::Clear() {
    fen_.clear();
    variant_.clear();
    root_.FreeSubtree();
    setUpLine_ = 0;
    startLine_ = 0;
}

}  // namespace pgn
