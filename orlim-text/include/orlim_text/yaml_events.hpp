// A pull reader of YAML events, for readers that build their result straight from the event
// stream instead of a document tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orlim_text/document.hpp"

namespace orlim_text {

class YamlEvents {
public:
    enum class Type : std::uint8_t {
        StreamStart,
        StreamEnd,
        DocumentStart,
        DocumentEnd,
        MapStart,
        MapEnd,
        SeqStart,
        SeqEnd,
        Scalar,
        Alias,
        Error, // the text is not valid YAML; the document reader gives the message
    };

    // The text must outlive the reader. A leading byte order mark is skipped.
    explicit YamlEvents(std::string_view text);
    ~YamlEvents();
    YamlEvents(const YamlEvents&) = delete;
    YamlEvents& operator=(const YamlEvents&) = delete;

    // Pulls the next event; the previous one's texts are gone. Error is final.
    Type next();
    Type type() const { return type_; }
    // The current scalar's value (escapes resolved); valid until the next call to next().
    std::string_view scalar() const { return scalar_; }
    // Whether the current scalar was written plain (unquoted, not a block scalar).
    bool plain() const { return plain_; }
    // A plain scalar with no text at all ("key:" with nothing after it).
    bool empty_scalar() const { return plain_ && scalar_.empty(); }
    // The current scalar's kind under the YAML 1.2 core schema (quoted ones are strings).
    NodeKind scalar_kind() const { return plain_ ? yaml_core_kind(scalar_) : NodeKind::String; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    Type type_ = Type::Error;
    std::string_view scalar_;
    bool plain_ = false;
};

// The generic value of a YAML scalar of the given kind and text, as the document tree gives it.
nlohmann::json yaml_scalar_value(NodeKind kind, std::string_view text);

} // namespace orlim_text
