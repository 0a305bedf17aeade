// Fuzz harness: the event-stream reader of YAML schematics against the document reader. What
// the event reader accepts, the document reader must read to the same cells, written the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orlim_core/schematic/load.hpp"
#include "px_netlist/lean.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orlim_core::schematic;
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto lean = px_netlist::LeanCells::from_yaml(text, is_flat_netlist(text), "cell");
    if (!lean) {
        return 0;
    }
    auto doc = orlim_text::Document::from_yaml(text);
    if (!doc) {
        std::abort();
    }
    auto cells = read_schematic(text, *doc, "cell");
    if (!cells) {
        std::abort();
    }
    const std::string json = px_netlist::recursive_to_json(*cells, false);
    if (lean->to_json() != json ||
        px_netlist::recursive_to_json(std::move(*lean).to_model({}), false) != json) {
        std::abort();
    }
    return 0;
}
