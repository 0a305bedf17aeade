// The LVS result as a plain report: ports as "instance,port" texts, an error_type per row,
// empty lists and absent fields left out. Written as YAML or JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orlim_core/lvs/result.hpp"
#include "orlim_text/writer.hpp"

namespace orlim_core::lvs {

struct InstanceErrorReport {
    std::string error_type;
    std::string name;
    std::optional<std::string> component;           // missing_in_* only
    std::optional<std::string> schematic_component; // component_mismatch only
    std::optional<std::string> layout_component;    // component_mismatch only

    static InstanceErrorReport from(const InstanceError& error);
};

struct NetErrorReport {
    std::string error_type;
    std::string p1;
    std::string p2;

    static NetErrorReport from(const NetError& error);
};

struct PortErrorReport {
    std::string error_type;
    std::string name;
    std::optional<std::string> instance_port;  // missing_in_* only
    std::optional<std::string> schematic_port; // mismatch only
    std::optional<std::string> layout_port;    // mismatch only

    static PortErrorReport from(const PortError& error);
};

struct OpenErrorReport {
    std::vector<std::string> instance_ports;

    static OpenErrorReport from(const OpenError& error);
};

struct ShortErrorReport {
    std::string chain1;
    std::string chain2;
    std::vector<Polygon> overlap_polygons; // always written, even empty
    std::vector<std::string> through_chains;

    static ShortErrorReport from(const ShortError& error);
};

// Absent values are left out; a near miss lists the open port first, then its neighbour.
struct ConnectionErrorReport {
    std::string error_type;
    std::vector<std::string> ports;
    double x = 0.0;
    double y = 0.0;
    std::optional<double> width1;
    std::optional<double> width2;
    std::optional<std::string> cross_section1;
    std::optional<std::string> cross_section2;
    std::optional<double> distance_nm;
    std::optional<double> angle_difference;
    std::vector<std::string> reasons;
    std::optional<std::string> port_type1;
    std::optional<std::string> port_type2;

    static ConnectionErrorReport from(const ConnectionError& error);
};

struct LvsReport {
    bool ok = true;
    std::uint64_t error_count = 0;
    std::vector<InstanceErrorReport> instance_errors;
    std::vector<NetErrorReport> net_errors;
    std::vector<PortErrorReport> port_errors;
    std::vector<OpenErrorReport> open_errors;
    std::vector<ShortErrorReport> short_errors;
    std::vector<ConnectionErrorReport> connection_errors;

    void write(orlim_text::Writer& w) const;
    std::string to_yaml() const;
    std::string to_json(bool pretty = true) const;
};

// Rows in the result's order; ok is copied, not recomputed.
LvsReport to_report(const LvsResult& result);

} // namespace orlim_core::lvs
