// The reference reading of port metadata, written from the definitions: every field is
// searched from its entry's header to the end of the header's property value. Quadratic in
// the number of entries per value; the one-pass reader is checked against it.
#pragma once

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <re2/re2.h>

#include "orlim_core/gds/metadata.hpp"
#include "orlim_text/writer.hpp"

namespace orlim_test {

using orlim_core::gds::metadata::RawPort;

// Each entry's header starts a segment that runs to the next NUL or to the end of the text. Each
// field is the first match within that segment, so an entry without a field of its own takes the
// field from a later entry in the same value. The result lists entries in header order.
inline std::vector<RawPort> reference_ports(std::string_view bytes, double um_per_dbu = 0.001) {
    static const RE2 header(R"(zindel:ports:(\p{Nd}+)'\)=\{)");
    static const RE2 name(R"('name'=>'([^']+)')");
    static const RE2 trans(R"('trans'=>\[trans:r(\p{Nd}+) (-?\p{Nd}+),(-?\p{Nd}+)\])");
    static const RE2 dcplx(R"('dcplx_trans'=>\[dcplxtrans:r(-?[0-9]+(?:\.[0-9]*)?) )"
                           R"(\*[0-9.eE+-]+ (-?[0-9]+(?:\.[0-9]*)?(?:[eE][-+]?[0-9]+)?),)"
                           R"((-?[0-9]+(?:\.[0-9]*)?(?:[eE][-+]?[0-9]+)?)\])");
    static const RE2 type(R"('port_type'=>'([^']+)')");
    static const RE2 xs(R"('cross_section'=>'([^']+)')");
    static const RE2 xs_header(R"(zindel:cross_section:([^']+)'\)=\{)");
    static const RE2 width(R"('width'=>#l?(\p{Nd}+))");

    // Invalid UTF-8 is replaced before matching, because the patterns use \p{Nd} and expect valid
    // UTF-8 text.
    std::string text =
        orlim_text::is_valid_utf8(bytes) ? std::string(bytes) : orlim_text::to_valid_utf8(bytes);
    const auto segment = [&](std::size_t at) {
        const std::size_t nul = text.find('\0', at);
        return re2::StringPiece(text.data() + at,
                                (nul == std::string::npos ? text.size() : nul) - at);
    };
    const auto each = [&](const RE2& re, auto&& f) {
        re2::StringPiece in(text.data(), text.size()), m;
        std::size_t pos = 0;
        // The next search starts just past the match. An empty match advances by one byte so that
        // the loop always ends.
        while (pos <= text.size() && re.Match(in, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
            const auto start = static_cast<std::size_t>(m.data() - text.data());
            f(segment(start));
            pos = start + m.size() + (m.empty() ? 1 : 0);
        }
    };
    // Only a full parse counts: "12x" or an out-of-range value gives nullopt rather than a partial
    // number.
    const auto num = [](re2::StringPiece s, auto v) -> std::optional<decltype(v)> {
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec != std::errc{} || p != s.data() + s.size())
            return std::nullopt;
        return v;
    };
    // All cross-section widths are collected before any ports are read, so a port finds its width
    // whether the cross-section header comes before or after it. A repeated cross-section name
    // keeps the last width.
    std::unordered_map<std::string, std::int64_t> widths;
    each(xs_header, [&](re2::StringPiece seg) {
        re2::StringPiece n, w;
        if (RE2::PartialMatch(seg, xs_header, &n) && RE2::PartialMatch(seg, width, &w)) {
            if (auto v = num(w, std::int64_t{}))
                widths[std::string(n)] = *v;
        }
    });
    std::vector<RawPort> ports;
    each(header, [&](re2::StringPiece seg) {
        re2::StringPiece n, r, x, y, t;
        // An entry without a name produces no port.
        if (!RE2::PartialMatch(seg, name, &n))
            return;
        RawPort p;
        p.name = std::string(n);
        // The integer trans is tried first. The dcplx form is read in micrometres and rounded to
        // database units: 1.5 at 0.001 um per unit gives 1500.
        if (RE2::PartialMatch(seg, trans, &r, &x, &y)) {
            p.rotation = num(r, std::int32_t{}).value_or(0);
            p.x = num(x, std::int64_t{}).value_or(0);
            p.y = num(y, std::int64_t{}).value_or(0);
        } else if (RE2::PartialMatch(seg, dcplx, &r, &x, &y)) {
            auto a = num(r, 0.0), fx = num(x, 0.0), fy = num(y, 0.0);
            const auto dbu = [&](double um) {
                const double v = std::round(um / um_per_dbu);
                // Magnitudes of 9.2e18 or more become 0 instead of overflowing the cast.
                return std::fabs(v) < 9.2e18 ? static_cast<std::int64_t>(v) : 0;
            };
            // If any of the three numbers fails to parse or is not finite, rotation and position
            // keep their defaults.
            if (a && fx && fy && std::isfinite(*a) && std::isfinite(*fx) && std::isfinite(*fy)) {
                p.rotation = *a;
                p.x = dbu(*fx);
                p.y = dbu(*fy);
            }
        }
        if (RE2::PartialMatch(seg, type, &t))
            p.port_type = std::string(t);
        if (RE2::PartialMatch(seg, xs, &t)) {
            p.cross_section = std::string(t);
            if (auto it = widths.find(*p.cross_section); it != widths.end())
                p.width = it->second;
        }
        ports.push_back(std::move(p));
    });
    return ports;
}

} // namespace orlim_test
