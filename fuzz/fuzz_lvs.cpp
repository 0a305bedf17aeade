// Fuzz harness: the whole LVS run from a layout and a schematic file through the YAML and
// JSON reports, the marker database and the HTML report. Both reports must read back, and a
// run that frees the layout after extraction must give the same report and database.
//
// Input: one settings byte, the schematic's length (two bytes, little endian), the schematic
// text, then the GDS bytes. Settings bits: 0 short layer 1/0, 1 layers 1/0 and 2/0 connected,
// 2 connection checks, 3 an equivalent-port group, 4-7 the tolerance.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "orlim_core/gds/parser.hpp"
#include "orlim_core/lvs/html.hpp"
#include "orlim_core/ops/lvs.hpp"
#include "orlim_rdb/rdb.hpp"
#include "orlim_text/document.hpp"

namespace {

using namespace orlim_core;

std::filesystem::path scratch(std::string_view suffix) {
    const std::filesystem::path dir = std::filesystem::exists("/dev/shm")
                                          ? std::filesystem::path("/dev/shm")
                                          : std::filesystem::temp_directory_path();
    return dir / ("orlim_fuzz_lvs_" + std::to_string(::getpid()) + std::string(suffix));
}

void write(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Large arrays are legal but expanding them only slows the search down.
bool small_layout(std::string_view bytes) {
    auto lib = gds::stream::parse_library(
        FileBytes::copy_of(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!lib) {
        return true; // the run reports the same error
    }
    std::uint64_t placed = 0;
    for (const auto& s : lib->structures) {
        placed += s.instance_count;
    }
    return placed <= 100'000;
}

lvs::LvsConfig settings(std::uint8_t bits) {
    lvs::LvsConfig config;
    const lvs::LayerKey one{1, 0};
    const lvs::LayerKey two{2, 0};
    if (bits & 1U) {
        config.short_layers.push_back(one);
    }
    if (bits & 2U) {
        config.connected_layers.emplace_back(one, two);
    }
    config.check_connections = (bits & 4U) != 0;
    if (bits & 8U) {
        config.equivalent_ports.push_back({"mmi1x2", {"o2", "o3"}});
    }
    config.tolerance = static_cast<std::int64_t>(bits >> 4U) - 2; // -2 .. 13 nm
    return config;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const std::size_t length = data[1] | (static_cast<std::size_t>(data[2]) << 8U);
    if (3 + length > size) {
        return 0;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string_view schematic_text = bytes.substr(3, length);
    const std::string_view layout_bytes = bytes.substr(3 + length);
    if (!small_layout(layout_bytes)) {
        return 0;
    }
    const auto schematic_file = scratch(".pic.yml");
    const auto layout_file = scratch(".gds");
    write(schematic_file, schematic_text);
    write(layout_file, layout_bytes);

    const std::vector<std::string> args{schematic_file.string()};
    auto output = ops::lvs_files(args, layout_file, settings(data[0]));
    lvs::LvsConfig lean_settings = settings(data[0]);
    lean_settings.keep_layout = false;
    auto lean = ops::lvs_files(args, layout_file, lean_settings);
    if (output.has_value() != lean.has_value() || (!output && output.error() != lean.error())) {
        std::abort();
    }
    if (output) {
        const auto yaml = ops::lvs_text(*output, ops::LvsFormat::Yaml, layout_file);
        const auto json = ops::lvs_text(*output, ops::LvsFormat::Json, layout_file);
        if (!orlim_text::Document::from_yaml(yaml) || !orlim_text::Document::from_json(json)) {
            std::abort();
        }
        const auto markers = ops::lvs_markers(*output, layout_file);
        if (yaml != ops::lvs_text(*lean, ops::LvsFormat::Yaml, layout_file) ||
            markers.to_lyrdb() != ops::lvs_text(*lean, ops::LvsFormat::Lyrdb, layout_file)) {
            std::abort();
        }
        lvs::HtmlOptions small;
        small.max_pictures = 4;
        small.overview_width = 64;
        small.entry_width = 32;
        (void)lvs::to_html(*output, markers, {}, small);
    }
    std::filesystem::remove(schematic_file);
    std::filesystem::remove(layout_file);
    return 0;
}
