#include "orlim_core/ops/extract.hpp"

namespace orlim_core::ops {

Result<extract::Extraction> extract(const std::filesystem::path& gds_path,
                                    std::int64_t tolerance_nm) {
    auto gds = gds::parser::GdsData::load(gds_path);
    if (!gds) {
        return Unexpected(gds.error());
    }
    auto x = extract::extract_layout(std::move(*gds), {.tolerance_nm = tolerance_nm});
    if (x) {
        // The fronts write the netlist from ids; no name is looked up.
        x->release_instance_index();
    }
    return x;
}

Result<gds::parser::ComponentPorts> extract_ports(const std::filesystem::path& gds_path) {
    return gds::parser::load_component_ports(gds_path);
}

} // namespace orlim_core::ops
