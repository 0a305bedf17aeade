// Project settings for LVS runs: the configuration file and its merge with explicit values,
// and the text forms of layer keys and equivalent port groups.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orlim_core/lvs/result.hpp"

namespace orlim_core::config {

using lvs::EquivalentPortGroup;
using lvs::LayerKey;
using lvs::LvsConfig;
using LayerPair = std::pair<LayerKey, LayerKey>;

// Values a caller passed itself; each list and the top cell count when present, even empty.
struct ExplicitOptions {
    bool tolerance_given = false;
    std::int64_t tolerance = 1;
    std::optional<std::vector<LayerKey>> short_layers;
    std::optional<std::vector<LayerPair>> connected_layers;
    std::optional<std::vector<EquivalentPortGroup>> equivalent_ports;
    std::optional<std::string> top_cell;
    bool check_connections = false; // on when given; off leaves the configured value
};

struct OrlimConfig {
    std::optional<std::int64_t> tolerance;
    std::optional<std::string> top_cell;
    std::optional<std::vector<LayerKey>> short_layers;
    std::optional<std::vector<LayerPair>> connected_layers;
    std::optional<std::vector<EquivalentPortGroup>> equivalent_ports; // table order of the file
    std::optional<bool> check_connections;
    std::optional<std::string> html_report; // file of the visual LVS report

    // "orlim.toml" in `dir`, else the table tool.orlim of "pyproject.toml" there, else the
    // empty configuration. A file that cannot be read, is not TOML or holds a wrongly typed
    // key is passed over silently. The empty path is the current directory.
    static OrlimConfig load(const std::filesystem::path& dir = {});
    // The settings of one TOML text; nothing when it is not TOML or a key is wrongly typed.
    // With `in_pyproject`, the keys are those of its tool.orlim table, and a text without
    // that table gives nothing.
    static std::optional<OrlimConfig> parse(std::string_view text, bool in_pyproject = false);

    // Per field: the explicit value, else the configured one, else the default.
    LvsConfig to_lvs_config(const ExplicitOptions& given) const;
};

// Why a setting text was dropped: with a warning for the user, or silently.
enum class TextIssue { Warn, Drop };

// "layer,datatype", each piece trimmed and a signed 32-bit decimal; other than two pieces
// warns, a bad number drops.
std::expected<LayerKey, TextIssue> parse_layer_key(std::string_view text);
// "l1,d1:l2,d2"; other than two pieces around ":" warns, a bad layer key drops.
std::expected<LayerPair, TextIssue> parse_layer_pair(std::string_view text);
// "component:port1,port2,..."; no colon drops, fewer than two ports warns. Names are
// trimmed and empty port names kept.
std::expected<EquivalentPortGroup, TextIssue> parse_equivalent_ports(std::string_view text);

} // namespace orlim_core::config
