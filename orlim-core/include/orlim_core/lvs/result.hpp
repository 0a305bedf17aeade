// The LVS result and its error records, and the settings of one LVS run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "px_netlist/netlist.hpp"

namespace orlim_core::lvs {

using px_netlist::InstancePort;

struct InstanceMissingInLayout {
    std::string name;
    std::string component;
};
struct InstanceMissingInSchematic {
    std::string name;
    std::string component;
};
struct ComponentMismatch {
    std::string name;
    std::string schematic_component;
    std::string layout_component;
};
using InstanceError =
    std::variant<InstanceMissingInLayout, InstanceMissingInSchematic, ComponentMismatch>;

enum class NetErrorKind { MissingInLayout, MissingInSchematic };

struct NetError {
    NetErrorKind kind;
    InstancePort p1;
    InstancePort p2;
};

struct PortMissingInLayout {
    std::string name;
    InstancePort port; // the schematic's
};
struct PortMissingInSchematic {
    std::string name;
    InstancePort port; // the layout's
};
struct PortMismatch {
    std::string name;
    InstancePort schematic;
    InstancePort layout;
};
using PortError = std::variant<PortMissingInLayout, PortMissingInSchematic, PortMismatch>;

// Unconnected ports reported together (one, or the open ports of one equivalence group).
struct OpenError {
    std::vector<InstancePort> ports;
};

using Point = std::pair<double, double>; // micrometres
using Polygon = std::vector<Point>;

struct ShortError {
    std::string chain1;
    std::string chain2;
    std::vector<Polygon> overlap_polygons;
    std::vector<InstancePort> chain1_ports;
    std::vector<InstancePort> chain2_ports;
    std::vector<std::string> through_chains; // empty for a direct short
};

// A connection that the netlist comparison cannot see as wrong. Ports are listed in placed
// order: both ends of a net; an open port and its nearest unconnected neighbour; the ports
// of a crowded spot. Positions, widths and distances are in micrometres unless named _nm.
enum class ConnectionErrorKind { WidthMismatch, CrossSectionMismatch, NearMiss, Crowded };

struct ConnectionError {
    ConnectionErrorKind kind = ConnectionErrorKind::WidthMismatch;
    std::vector<InstancePort> ports;
    double x = 0.0; // where it is: the first port
    double y = 0.0;
    std::optional<double> width1; // width mismatch
    std::optional<double> width2;
    std::optional<std::string> cross_section1; // cross-section mismatch
    std::optional<std::string> cross_section2;
    std::optional<double> distance_nm;      // near miss
    std::optional<double> angle_difference; // near miss: degrees away from facing
    std::optional<std::string> port_type1;  // near miss with incompatible types
    std::optional<std::string> port_type2;
    std::vector<std::string> reasons; // near miss: why they did not connect
};

std::string_view connection_error_type(ConnectionErrorKind kind);

struct LvsResult {
    std::vector<InstanceError> instance_errors;
    std::vector<NetError> net_errors;
    std::vector<PortError> port_errors;
    std::vector<OpenError> open_errors;
    std::vector<ShortError> short_errors;
    std::vector<ConnectionError> connection_errors;
    bool ok = true;
    bool connections_checked = false; // the connection checks ran (their list may be empty)

    // ok: true exactly when all lists are empty.
    void recompute_ok() {
        ok = instance_errors.empty() && net_errors.empty() && port_errors.empty() &&
             open_errors.empty() && short_errors.empty() && connection_errors.empty();
    }
    std::size_t error_count() const {
        return instance_errors.size() + net_errors.size() + port_errors.size() +
               open_errors.size() + short_errors.size() + connection_errors.size();
    }
};

// (layer, datatype)
using LayerKey = std::pair<std::int32_t, std::int32_t>;

// Ports of one component that are electrically the same ("pad:e1,e2,e3,e4").
struct EquivalentPortGroup {
    std::string component;
    std::vector<std::string> ports;
};

struct LvsConfig {
    std::vector<LayerKey> short_layers;
    std::vector<std::pair<LayerKey, LayerKey>> connected_layers;
    std::vector<EquivalentPortGroup> equivalent_ports;
    std::optional<std::string> top_cell;
    std::int64_t tolerance = 1; // nanometres
    bool check_connections = false;
    // Off: the run frees, once it is done with them, the parts of the layout that only the
    // visual report reads again: the file, its library and cells, and the instance origins.
    bool keep_layout = true;
};

} // namespace orlim_core::lvs
