// Filling a Document: the readers report collections and scalars in document order.
#pragma once

#include <algorithm>
#include <limits>
#include <optional>

#include "orlim_text/document.hpp"

namespace orlim_text {

// Collects nodes into one flat array in document order. Each open collection remembers how long
// pending_ was when it began; end moves the ids gathered since then into kids_ as one contiguous
// range, so every collection's children sit together even though nested collections close in
// between.
class Document::Builder {
public:
    // begin fails once 128 collections are open, so a 129th nesting level is refused.
    static constexpr std::size_t kMaxDepth = 128;

    explicit Builder(std::string_view source, bool json) {
        doc_.source_ = source;
        doc_.json_ = json;
        // Generous reservations cost address space only: untouched pages are never mapped.
        doc_.nodes_.reserve(source.size() / 4 + 16);
        doc_.kids_.reserve(source.size() / 4 + 16);
        doc_.strings_.reserve(source.size());
    }

    std::size_t depth() const { return open_.size(); }
    std::size_t node_count() const { return doc_.nodes_.size(); }
    const Document& doc() const { return doc_; }

    // False when the nesting is too deep or the document too large to index.
    bool begin(NodeKind kind, std::size_t offset) {
        if (open_.size() >= kMaxDepth) {
            return false;
        }
        auto id = new_node(kind, kOpen, offset);
        if (!id) {
            return false;
        }
        // pending_start lets end tell this collection's children from those of its ancestors,
        // which sit earlier in pending_.
        open_.push_back({*id, pending_.size()});
        return true;
    }
    // Returns the id of the closed collection.
    bool end(NodeId& closed) {
        // Requires a matching begin: open_ must not be empty.
        const Open o = open_.back();
        open_.pop_back();
        // Example: with 3 ids pending when the map began and 7 now, the map gets 4 children.
        const std::size_t count = pending_.size() - o.pending_start;
        if (doc_.kids_.size() + count > std::numeric_limits<std::uint32_t>::max()) {
            return false;
        }
        Node& n = doc_.nodes_[o.id];
        n.children.start = static_cast<std::uint32_t>(doc_.kids_.size());
        n.children.length = static_cast<std::uint32_t>(count);
        n.flags &= static_cast<std::uint8_t>(~kOpen);
        // Inner collections close first, so a parent's range lands in kids_ after the ranges of
        // its descendants.
        doc_.kids_.insert(doc_.kids_.end(),
                          pending_.begin() + static_cast<std::ptrdiff_t>(o.pending_start),
                          pending_.end());
        // pending_ returns to its length at begin, and the closed collection is then attached as a
        // single item of its parent.
        pending_.resize(o.pending_start);
        closed = o.id;
        attach(o.id);
        return true;
    }
    bool text_scalar(NodeKind kind, std::uint8_t flags, std::string_view text, std::size_t offset) {
        // Checked before new_node so that no node is created when strings_ offsets would outgrow
        // 32 bits.
        if (doc_.strings_.size() + text.size() > std::numeric_limits<std::uint32_t>::max()) {
            return false;
        }
        auto id = new_node(kind, flags, offset);
        if (!id) {
            return false;
        }
        Node& n = doc_.nodes_[*id];
        n.text.start = static_cast<std::uint32_t>(doc_.strings_.size());
        n.text.length = static_cast<std::uint32_t>(text.size());
        doc_.strings_.append(text);
        attach(*id);
        return true;
    }
    // A scalar whose text stands unchanged in the source at [start, start + length).
    bool source_scalar(NodeKind kind, std::uint8_t flags, std::size_t start, std::size_t length,
                       std::size_t offset) {
        // Spans reaching past 32-bit offsets can't be stored, so the slice is copied into strings_
        // instead; kInSource is set only when start and length fit.
        if (start + length > std::numeric_limits<std::uint32_t>::max()) {
            return text_scalar(kind, flags, doc_.source_.substr(start, length), offset);
        }
        auto id = new_node(kind, flags | kInSource, offset);
        if (!id) {
            return false;
        }
        Node& n = doc_.nodes_[*id];
        n.text.start = static_cast<std::uint32_t>(start);
        n.text.length = static_cast<std::uint32_t>(length);
        attach(*id);
        return true;
    }
    // set receives the fresh zero-initialised node to fill in its value fields; its text span
    // stays empty.
    template <class Set> bool value_scalar(NodeKind kind, std::size_t offset, Set set) {
        auto id = new_node(kind, 0, offset);
        if (!id) {
            return false;
        }
        set(doc_.nodes_[*id]);
        attach(*id);
        return true;
    }
    // An alias: the anchored node appears once more, shared.
    void alias(NodeId target) { attach(target); }
    bool is_open(NodeId id) const { return (doc_.nodes_[id].flags & kOpen) != 0; }

    Document finish() { return std::move(doc_); }

private:
    struct Open {
        NodeId id;
        std::size_t pending_start;
    };
    // Fails rather than letting ids pass 32 bits; offsets are clamped instead, so 5,000,000,000 is
    // stored as 4,294,967,295.
    std::optional<NodeId> new_node(NodeKind kind, std::uint8_t flags, std::size_t offset) {
        if (doc_.nodes_.size() >= std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
        Node n{};
        n.kind = kind;
        n.flags = flags;
        n.offset = static_cast<std::uint32_t>(
            std::min<std::size_t>(offset, std::numeric_limits<std::uint32_t>::max()));
        doc_.nodes_.push_back(n);
        return static_cast<NodeId>(doc_.nodes_.size() - 1);
    }
    // With nothing open the node becomes the document's root; a later top-level node replaces it.
    void attach(NodeId id) {
        if (open_.empty()) {
            doc_.root_ = id;
        } else {
            pending_.push_back(id);
        }
    }

    Document doc_;
    std::vector<Open> open_;
    std::vector<NodeId> pending_;
};

} // namespace orlim_text
