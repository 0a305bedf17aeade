// The LVS result as one self-contained HTML page: verdict and counts, an overview of the top
// cell with a marker per error, and per error its message with a picture of the layout
// around its markers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "orlim_core/lvs/run.hpp"
#include "orlim_rdb/rdb.hpp"

namespace orlim_core::lvs {

struct HtmlHeader {
    std::string layout;                  // the layout file as given
    std::vector<std::string> schematics; // the schematic files as given
    std::string date;                    // shown as it is
    std::string version;
};

struct HtmlOptions {
    std::size_t max_pictures = 500; // entries after these are listed without a picture
    int overview_width = 1000;      // pixels
    int entry_width = 560;
    std::size_t max_paths = 3000; // polygons drawn as outlines per picture; smaller ones as pixels
    std::size_t max_bytes = 16'000'000; // no further pictures once the page is this large
};

// One entry per item of `db` (the marker database of `output`), in its order, with the
// item's first text as message and its boxes, edges, points and polygons as markers. Only
// `header.date` varies between runs on the same input.
std::string to_html(const LvsOutput& output, const orlim_rdb::ReportDatabase& db,
                    const HtmlHeader& header, const HtmlOptions& options = {});

} // namespace orlim_core::lvs
