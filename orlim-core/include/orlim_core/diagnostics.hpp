// Warnings an operation returns about input it merged or dropped; the core never prints them.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace orlim_core {

enum class WarningKind : std::size_t {
    MergedInstances, // two references recorded under one instance name
    MissingCell,     // a reference to a cell the layout does not define
    DroppedArray,    // an array reference with a non-positive count
};
inline constexpr std::size_t WARNING_KIND_COUNT = 3;

// Every warning is counted; only the first few texts of each kind are kept.
class Diagnostics {
public:
    static constexpr std::size_t KEPT_PER_KIND = 3;

    // `text` is called only when its result is kept.
    template <class F> void warn(WarningKind kind, F&& text) {
        const auto k = static_cast<std::size_t>(kind);
        if (counts_[k]++ < KEPT_PER_KIND) {
            texts_[k].push_back(text());
        }
    }
    std::size_t count(WarningKind kind) const { return counts_[static_cast<std::size_t>(kind)]; }
    bool empty() const {
        for (std::size_t c : counts_) {
            if (c != 0) {
                return false;
            }
        }
        return true;
    }
    // The kept texts kind by kind, each kind followed by "... and N more" when some were not
    // kept.
    std::vector<std::string> lines() const {
        static constexpr std::array<const char*, WARNING_KIND_COUNT> what = {
            "merged instances", "references to missing cells", "dropped array references"};
        std::vector<std::string> out;
        for (std::size_t k = 0; k < WARNING_KIND_COUNT; ++k) {
            out.insert(out.end(), texts_[k].begin(), texts_[k].end());
            if (counts_[k] > texts_[k].size()) {
                out.push_back(std::to_string(counts_[k] - texts_[k].size()) + " more " + what[k]);
            }
        }
        return out;
    }

private:
    std::array<std::size_t, WARNING_KIND_COUNT> counts_{};
    std::array<std::vector<std::string>, WARNING_KIND_COUNT> texts_;
};

} // namespace orlim_core
