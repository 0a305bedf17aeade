// Schematic cells read straight from YAML events into compact storage: what writing them again
// as JSON needs, without a document tree and without the full model.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "px_netlist/netlist.hpp"

namespace px_netlist {

// Splits an "instance,port" text at its first comma and trims both pieces; false without a
// comma.
bool split_instance_port(std::string_view text, std::string_view& instance, std::string_view& port);

class LeanCells {
public:
    // Reads a YAML schematic: with `flat`, one netlist that becomes the cell `flat_name`; else a
    // map of cells, or one netlist when a netlist field is among its top-level keys. Gives
    // nothing when the text holds anything this reader leaves to the document reader: any
    // error, aliases, routes, an empty document.
    static std::optional<LeanCells> from_yaml(std::string_view text, bool flat,
                                              std::string_view flat_name);

    LeanCells(LeanCells&&) noexcept;
    LeanCells& operator=(LeanCells&&) noexcept;
    ~LeanCells();

    std::size_t size() const;
    // The compact JSON text that recursive_to_json(cells, false) gives for the same cells,
    // written into `buffer` (its contents dropped, its room reused) when one is given.
    std::string to_json(std::string buffer = {}) const;
    // The cells as the netlist model, as the document reader gives them with these options.
    RecursiveNetlist to_model(ReadOptions options) &&;

    struct Data;

private:
    explicit LeanCells(std::unique_ptr<Data> data);
    std::unique_ptr<Data> data_;
};

} // namespace px_netlist
