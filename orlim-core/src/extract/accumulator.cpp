/*
 * Builds the flat instance list of an extraction. It walks a cell's references depth first on an
 * explicit stack and names each placed instance by its hierarchical path. Each instance's
 * component id and origin go into an open-addressing InstanceTable, and its ports, placed into
 * top-cell coordinates, go into the accumulator. Each cell is looked up once during a walk and
 * cached with its simplified component name, id and raw ports. A reference whose component is in
 * the flatten set is opened rather than recorded, and a repeated name merges into one instance,
 * with the later placement winning.
 */
#include "accumulator.hpp"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "orlim_text/constants.hpp"

namespace orlim_core::extract {

using gds::parser::GdsCellData;
using gds::parser::GdsData;
using gds::parser::GdsInstanceRef;
using gds::parser::simplify_cell_name;

// The table is kept at most half full: with 8 names and 16 buckets, (8+1)*2 = 18 > 16, so it grows
// to 32 buckets. Each bucket holds the hash's upper 32 bits as a tag and the slot plus one, so 0
// marks an empty bucket; probing is linear. An existing name keeps its slot and takes the new
// component.
std::uint32_t InstanceTable::insert_or_assign(std::string_view name, std::uint32_t component) {
    if ((names_.size() + 1) * 2 > buckets_.size()) {
        rehash(std::max<std::size_t>(16, buckets_.size() * 2));
    }
    const std::uint64_t h = std::hash<std::string_view>{}(name);
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    const std::size_t mask = buckets_.size() - 1;
    for (std::size_t at = h & mask;; at = (at + 1) & mask) {
        Bucket& b = buckets_[at];
        if (b.slot == 0) {
            const auto slot = static_cast<std::uint32_t>(names_.size());
            b = Bucket{tag, slot + 1};
            names_.push_back(name);
            components_.push_back(component);
            return slot;
        }
        if (b.hash == tag && names_[b.slot - 1] == name) {
            components_[b.slot - 1] = component;
            return b.slot - 1;
        }
    }
}

std::uint32_t InstanceTable::find(std::string_view name) {
    // With no buckets yet, reserve builds at least 16, so the mask is valid and the probe stops at
    // an empty bucket. An absent name gives none.
    if (buckets_.empty()) {
        reserve(names_.size());
    }
    const std::uint64_t h = std::hash<std::string_view>{}(name);
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    const std::size_t mask = buckets_.size() - 1;
    for (std::size_t at = h & mask;; at = (at + 1) & mask) {
        const Bucket& b = buckets_[at];
        if (b.slot == 0) {
            return none;
        }
        if (b.hash == tag && names_[b.slot - 1] == name) {
            return b.slot - 1;
        }
    }
}

// Touches the same start bucket that find and insert_or_assign probe first; it has no other
// effect.
void InstanceTable::prefetch(std::string_view name) const {
    if (!buckets_.empty()) {
        __builtin_prefetch(&buckets_[std::hash<std::string_view>{}(name) & (buckets_.size() - 1)]);
    }
}

// The bucket count is the smallest power of two that is at least 16 and at least 2n: n = 20 gives
// 16, then 32, then 64. It never shrinks.
void InstanceTable::reserve(std::size_t n) {
    names_.reserve(n);
    components_.reserve(n);
    std::size_t count = 16;
    while (count < n * 2) {
        count *= 2;
    }
    if (count > buckets_.size()) {
        rehash(count);
    }
}

// Names whose characters lie in [first, last) are copied into the arena, so the table stops
// viewing that buffer. std::less gives a total order even over pointers into unrelated buffers.
// The contents are unchanged, so the hashes and buckets stay valid.
void InstanceTable::copy_names_within(const char* first, const char* last, StringArena& arena) {
    const std::less<const char*> before;
    for (std::string_view& name : names_) {
        if (!before(name.data(), first) && before(name.data(), last)) {
            name = arena.store(name);
        }
    }
}

// Names are already unique, so each one only needs the first empty bucket from its start position.
void InstanceTable::rehash(std::size_t count) {
    buckets_.assign(count, Bucket{0, 0});
    const std::size_t mask = count - 1;
    for (std::size_t slot = 0; slot < names_.size(); ++slot) {
        const std::uint64_t h = std::hash<std::string_view>{}(names_[slot]);
        std::size_t at = h & mask;
        while (buckets_[at].slot != 0) {
            at = (at + 1) & mask;
        }
        buckets_[at] =
            Bucket{static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(slot + 1)};
    }
}

CellInfo Accumulator::cell(const GdsData& gds, std::string_view cell_name) {
    // References to one cell tend to come in runs.
    if (last_name_.data() != nullptr && cell_name == last_name_) {
        return last_;
    }
    auto it = cells_.find(cell_name);
    // A new cell gets its simplified name stored in the arena and the next component id. Its ports
    // are appended to raw_ports, with first_raw marking where they start. Each port gets a type
    // id, 1-based per distinct type string in first-seen order, or 0 when it has no type.
    if (it == cells_.end()) {
        CellInfo info{.component = components_.store(simplify_cell_name(cell_name)),
                      .component_id = static_cast<std::uint32_t>(components.size()),
                      .ports = gds.get_cell_ports(cell_name)};
        components.push_back(info.component);
        if (info.ports != nullptr) {
            info.first_raw = static_cast<std::uint32_t>(raw_ports.size());
            for (const auto& r : *info.ports) {
                raw_ports.push_back(&r);
                raw_types.push_back(
                    r.port_type
                        ? type_ids_.try_emplace(*r.port_type, type_ids_.size() + 1).first->second
                        : 0);
            }
        }
        it = cells_.emplace(cell_name, info).first;
    }
    // A null data pointer tells the shortcut that there is no last cell, so a key without data is
    // kept as a non-null empty view.
    last_name_ = it->first.data() != nullptr ? it->first : std::string_view("", 0);
    last_ = it->second;
    return last_;
}

void Accumulator::end_walk() {
    // last_name_ views a key of the cache, so the shortcut is cleared together with it.
    release(cells_);
    last_name_ = {};
    last_ = {};
}

void record_instance(Accumulator& acc, const GdsData& gds, std::string_view name,
                     const CellInfo& cell, const Placement& placement) {
    const std::uint32_t slot = acc.instances.insert_or_assign(name, cell.component_id);
    // Slots are handed out one by one in step with origins, so slot == origins.size() means the
    // name is new. Otherwise the earlier origin is overwritten, yet the ports of both placements
    // are recorded under the same slot.
    if (slot == acc.origins.size()) {
        acc.origins.emplace_back(placement.x, placement.y);
    } else {
        if (acc.diagnostics != nullptr) {
            acc.diagnostics->warn(WarningKind::MergedInstances, [&] {
                return fmt::format("two references are named '{}'; they are merged into one "
                                   "instance",
                                   name);
            });
        }
        acc.origins[slot] = {placement.x, placement.y};
    }
    if (cell.ports == nullptr || cell.ports->empty()) {
        return;
    }
    acc.recordings.push_back(static_cast<std::uint32_t>(acc.ports.size()));
    // Cosine and sine are computed once per placement and shared by all of its ports.
    const auto [c, s] = cos_sin_degrees(placement.rotation);
    const auto& raw = *cell.ports;
    for (std::size_t k = 0; k < raw.size(); ++k) {
        PortSpot& spot = acc.ports.emplace_back();
        place_spot(raw[k], placement, c, s, gds.um_per_dbu, spot);
        spot.instance = slot;
        spot.raw = cell.first_raw + static_cast<std::uint32_t>(k);
    }
}

Result<void> extract_cell_recursive(const GdsData& gds, std::string_view cell,
                                    std::string_view prefix, const Placement& placement,
                                    const FlattenSet& flatten, Accumulator& acc) {
    struct Frame {
        const GdsCellData* cell;
        std::string_view prefix;
        Placement placement;
        std::size_t next;
    };
    const GdsCellData* root = gds.get_cell(cell);
    if (root == nullptr) {
        return {};
    }
    // Each frame keeps the index of its next child, and buf is reused for every name. A root cell
    // missing from the library gives success with nothing recorded.
    std::vector<Frame> stack{{root, prefix, placement, 0}};
    std::string buf;
    while (!stack.empty()) {
        // f is not used after push_back, which may reallocate the stack.
        Frame& f = stack.back();
        if (f.next == f.cell->instances.size()) {
            stack.pop_back();
            continue;
        }
        const GdsInstanceRef& child = f.cell->instances[f.next++];
        buf.assign(f.prefix);
        buf.push_back(orlim_text::HIERARCHY_SEPARATOR);
        buf.append(child.name);
        // Names are copied into acc.names so their views outlive buf; a child becomes prefix,
        // separator, child name.
        const std::string_view name = acc.names.store(buf);
        const Placement composed = compose(f.placement, child);
        const CellInfo info = acc.cell(gds, child.cell_name);
        // The emptiness check skips hashing when nothing is flattened. A flattened child whose
        // cell is missing contributes nothing.
        if (!flatten.empty() && flatten.contains(info.component)) {
            if (const GdsCellData* inner = gds.get_cell(child.cell_name)) {
                stack.push_back(Frame{inner, name, composed, 0});
            }
            continue;
        }
        record_instance(acc, gds, name, info, composed);
        // Checked after each record; merged names do not raise the count.
        if (acc.instances.size() > orlim_text::MAX_EXTRACTED_INSTANCES) {
            return Unexpected(
                OrlimError::gds(fmt::format("flattening cell '{}' places more than {} instances",
                                            cell, orlim_text::MAX_EXTRACTED_INSTANCES)));
        }
    }
    return {};
}

} // namespace orlim_core::extract
