// Netlist extraction from a loaded layout: the instances of the top cell (or, for flattened
// components, the instances inside them), the nets of touching ports and the top cell's ports.
//
// An Extraction keeps the layout and works in ids: an instance is its slot in extraction
// order, a placed port its index in the placed-port list. Texts view the layout it holds,
// so they stay valid while it lives, also after it is moved. Tables keyed by text are built
// only on request.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "orlim_core/error.hpp"
#include "orlim_core/extract/ports.hpp"
#include "orlim_core/gds/parser.hpp"
#include "orlim_core/lvs/positions.hpp"
#include "orlim_core/strings.hpp"
#include "orlim_netlist/extracted.hpp"
#include "orlim_text/constants.hpp"

namespace orlim_core::extract {

using orlim_netlist::ExtractedNetlist;
using orlim_netlist::InstancePort;
using orlim_netlist::Net;

// Component names whose instances are replaced by their contents.
using FlattenSet = std::unordered_set<std::string, StringHash, StringEq>;

// Seconds spent in the stages of one extraction, for benchmarks.
struct ExtractStages {
    double record = 0.0;   // walking the hierarchy, placing ports
    double index = 0.0;    // building the port index
    double matching = 0.0; // pairing ports into nets
    double finish = 0.0;   // port identities and top-cell ports
};

struct ExtractOptions {
    std::int64_t tolerance_nm = orlim_text::DEFAULT_TOLERANCE_NM;
    FlattenSet flatten = {};         // empty: nothing is flattened
    ExtractStages* stages = nullptr; // filled when given
    // Off: once the hierarchy is walked, the layout's file and what views it (the library and
    // the cells) are freed, for a caller that will not read shapes or the hierarchy again. The
    // names the extraction keeps are copied first.
    bool keep_layout = true;
};

// Instance name -> origin in micrometres, top-cell coordinates.
using InstancePositions =
    std::unordered_map<std::string, std::pair<double, double>, StringHash, StringEq>;

class Extraction {
public:
    using InstanceId = std::uint32_t; // place in extraction order
    using PortId = std::uint32_t;     // place in the placed-port list

    // One placed port: its instance, its name, position and width in micrometres.
    struct PlacedPort {
        InstanceId instance;
        std::string_view port;
        double x;
        double y;
        std::optional<double> width;
    };

    Extraction(Extraction&&) noexcept;
    Extraction& operator=(Extraction&&) noexcept;
    ~Extraction();

    // The layout extracted from. Without keep_layout, only its port table, unit, generated
    // names and diagnostics: no library and no cells.
    const gds::parser::GdsData& gds() const;
    // The layout's warnings and those of the extraction (instances merged under one name).
    const Diagnostics& diagnostics() const;

    // Instances in extraction order. A name recorded twice has one slot (its first place)
    // with the later component and origin.
    std::size_t instance_count() const;
    std::string_view instance_name(InstanceId id) const;
    std::string_view component(InstanceId id) const;
    // The same component as an index into components(): one text per referenced cell, so a
    // text may repeat.
    std::uint32_t component_id(InstanceId id) const;
    std::span<const std::string_view> components() const;
    // After release_origins, both coordinates are NaN.
    std::pair<double, double> instance_origin(InstanceId id) const;
    // The instance of that name, through the walk's name index. After a release the index is
    // built again on first use, which is not thread-safe.
    std::optional<InstanceId> find_instance(std::string_view name) const;
    void release_instance_index();
    // Frees the origins, for a caller that will not read them again.
    void release_origins();

    // The placed ports in list order (the order of every port result); a repeated
    // (instance, port name) appears once per placement.
    std::size_t port_count() const;
    PlacedPort placed_port(PortId id) const;
    // Connections as pairs of placed ports, in net order.
    std::span<const PortPair> connections() const;
    // Top-cell port name -> the placed port it exposes, in netlist order.
    std::span<const std::pair<std::string_view, PortId>> top_ports() const;

    // A placed port as matching saw it, the raw port it was placed from, the index over the
    // placed ports (after a release built again on first use, which is not thread-safe) and
    // the tolerance it is built for.
    const PortSpot& spot(PortId id) const;
    const gds::metadata::RawPort& raw_port(PortId id) const;
    // The placed port's type as an id: equal ids for equal texts, 0 for an untyped port.
    std::uint32_t port_type_id(PortId id) const;
    const PortIndex& port_index() const;
    // Frees the port index, for a caller that will not need it.
    void release_port_index();
    std::int64_t tolerance_nm() const;
    // Per placed port: whether its (instance, port) is open, as in open_ports().
    std::vector<bool> open_flags() const;

    // The extracted netlist: instances, nets, top-cell ports.
    ExtractedNetlist netlist() const;
    // Placed ports whose (instance, port) is neither a net end nor exposed by a top-cell
    // port, in list order.
    std::vector<InstancePort> open_ports() const;

    // Text-keyed tables: instance -> origin; (instance, port) -> width and position, a later
    // placed port replacing an earlier one.
    InstancePositions instance_positions() const;
    lvs::PortPositions port_positions() const;

    // The netlist's text, written from the ids without building the netlist.
    void write(orlim_text::Writer& w) const;
    std::string to_yaml() const;
    std::string to_json() const;

    struct State;

private:
    friend Result<Extraction> extract_layout(gds::parser::GdsData gds,
                                             const ExtractOptions& options);
    explicit Extraction(std::unique_ptr<State> state);
    InstancePort instance_port(PortId id) const;
    std::unique_ptr<State> state_;
};

// Extracts an already loaded layout, which the result keeps.
Result<Extraction> extract_layout(gds::parser::GdsData gds, const ExtractOptions& options = {});

// Instance -> number of ports: from the port table for known components, otherwise the
// distinct port names the instance shows in nets and top-level ports.
std::unordered_map<std::string, std::size_t, StringHash, StringEq>
count_instance_ports(const ExtractedNetlist& netlist, const gds::parser::ComponentPorts& table);

} // namespace orlim_core::extract
