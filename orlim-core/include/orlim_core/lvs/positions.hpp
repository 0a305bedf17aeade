// Where the layout's ports lie, by (instance name, port name), with every port of an instance
// reachable from its name: what markers and short detection need of the extraction.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "px_netlist/netlist.hpp"

namespace orlim_core::lvs {

struct PortPosition {
    std::optional<double> width; // micrometres
    double x = 0.0;
    double y = 0.0;
};

class PortPositions {
public:
    struct Entry {
        std::string port;
        PortPosition position;
    };

    // A later position for the same (instance, port) replaces the earlier one in place.
    void set(std::string_view instance, std::string_view port, const PortPosition& position) {
        auto it = by_instance_.find(instance);
        if (it == by_instance_.end()) {
            it = by_instance_.emplace(std::string(instance), std::vector<Entry>{}).first;
        }
        for (Entry& e : it->second) {
            if (e.port == port) {
                e.position = position;
                return;
            }
        }
        it->second.push_back({std::string(port), position});
    }

    const PortPosition* find(std::string_view instance, std::string_view port) const {
        const auto it = by_instance_.find(instance);
        if (it == by_instance_.end())
            return nullptr;
        for (const Entry& e : it->second) {
            if (e.port == port)
                return &e.position;
        }
        return nullptr;
    }
    const PortPosition* find(const px_netlist::InstancePort& p) const {
        return find(p.instance, p.port);
    }

    // The instance's ports in the order they were first set; empty when unknown.
    std::span<const Entry> ports_of(std::string_view instance) const {
        const auto it = by_instance_.find(instance);
        if (it == by_instance_.end())
            return {};
        return it->second;
    }

    // Calls f(instance, entry) for every port; the order of instances is unspecified.
    template <class F> void for_each(F&& f) const {
        for (const auto& [instance, entries] : by_instance_) {
            for (const Entry& e : entries)
                f(std::string_view(instance), e);
        }
    }

    bool empty() const { return by_instance_.empty(); }
    std::size_t instance_count() const { return by_instance_.size(); }
    void reserve(std::size_t instances) { by_instance_.reserve(instances); }

private:
    std::unordered_map<std::string, std::vector<Entry>, px_netlist::StringHash,
                       px_netlist::StringEq>
        by_instance_;
};

} // namespace orlim_core::lvs
