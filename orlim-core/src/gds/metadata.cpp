#include "orlim_core/gds/metadata.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <re2/re2.h>

#include "orlim_text/writer.hpp"

namespace orlim_core::gds::metadata {

namespace {

struct Patterns {
    // Decimal digits of any script are matched; only ASCII digits convert to numbers.
    RE2 port_header{R"(zindel:ports:(\p{Nd}+)'\)=\{)"};
    RE2 name{R"('name'=>'([^']+)')"};
    RE2 trans{R"('trans'=>\[trans:r(\p{Nd}+) (-?\p{Nd}+),(-?\p{Nd}+)\])"};
    // Any angle; position in micrometres; the magnification plays no part.
    RE2 dcplx_trans{
        R"('dcplx_trans'=>\[dcplxtrans:r(-?[0-9]+(?:\.[0-9]*)?) \*[0-9.eE+-]+ )"
        R"((-?[0-9]+(?:\.[0-9]*)?(?:[eE][-+]?[0-9]+)?),(-?[0-9]+(?:\.[0-9]*)?(?:[eE][-+]?[0-9]+)?)\])"};
    RE2 port_type{R"('port_type'=>'([^']+)')"};
    RE2 cross_section{R"('cross_section'=>'([^']+)')"};
    RE2 cross_section_header{R"(zindel:cross_section:([^']+)'\)=\{)"};
    RE2 width{R"('width'=>#l?(\p{Nd}+))"};
};

const Patterns& patterns() {
    static const Patterns p; // compiled once per process, thread-safe initialisation
    return p;
}

template <class T> std::optional<T> to_int(std::string_view s) {
    T v{};
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || ptr != s.data() + s.size()) {
        return std::nullopt;
    }
    return v;
}

std::optional<double> to_double(std::string_view s) {
    double v{};
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || ptr != s.data() + s.size() || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

// Micrometres to database units, halves away from zero; 0 when out of range.
std::int64_t to_dbu(double um, double um_per_dbu) {
    const double v = std::round(um / um_per_dbu);
    constexpr double limit = 9.2233720368547758e18; // 2^63
    return v > -limit && v < limit ? static_cast<std::int64_t>(v) : 0;
}

std::string_view view(re2::StringPiece s) {
    return {s.data(), s.size()};
}

// Calls f(match_start) for each non-overlapping match of re in text, left to right.
template <class F> void for_each_match(const RE2& re, std::string_view text, F&& f) {
    re2::StringPiece input(text.data(), text.size());
    re2::StringPiece whole;
    std::size_t pos = 0;
    while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, &whole, 1)) {
        const auto start = static_cast<std::size_t>(whole.data() - text.data());
        f(start);
        pos = start + whole.size();
        if (whole.empty()) {
            ++pos;
        }
    }
}

// The first match of one pattern in text[from, end), for a run of queries with ascending
// starts. A search is reused while it started at or before the query and found nothing or
// a match at or after it; the patterns look neither behind nor ahead of their match, so that
// is the query's own answer. Each byte is searched about once per pattern.
class FieldFinder {
public:
    static constexpr int max_groups = 4;

    FieldFinder(const RE2& re, std::string_view text)
        : re_(re), text_(text), groups_(1 + re.NumberOfCapturingGroups()) {}

    // Group 0 is the whole match; null when there is none.
    const re2::StringPiece* find(std::size_t from, std::size_t end) {
        const bool reusable =
            searched_ && end == end_ && from_ <= from && (!found_ || start_ >= from);
        if (!reusable) {
            searched_ = true;
            from_ = from;
            end_ = end;
            re2::StringPiece input(text_.data(), text_.size());
            found_ = re_.Match(input, from, end, RE2::UNANCHORED, match_.data(), groups_);
            if (found_) {
                start_ = static_cast<std::size_t>(match_[0].data() - text_.data());
            }
        }
        return found_ ? match_.data() : nullptr;
    }

private:
    const RE2& re_;
    std::string_view text_;
    int groups_;
    bool searched_ = false;
    bool found_ = false;
    std::size_t from_ = 0;
    std::size_t end_ = 0;
    std::size_t start_ = 0;
    std::array<re2::StringPiece, max_groups> match_{};
};

// End of the segment that starts at pos: the next NUL, or the end of the text. Queries come
// with ascending positions.
class SegmentEnds {
public:
    explicit SegmentEnds(std::string_view text) : text_(text) {}
    std::size_t at(std::size_t pos) {
        if (pos >= next_nul_ && next_nul_ != std::string_view::npos) {
            next_nul_ = text_.find('\0', pos);
        }
        return next_nul_ == std::string_view::npos ? text_.size() : next_nul_;
    }

private:
    std::string_view text_;
    std::size_t next_nul_ = 0;
};

void read_placement(const re2::StringPiece* trans, const re2::StringPiece* dcplx, double um_per_dbu,
                    RawPort& port) {
    if (trans) {
        port.rotation = to_int<std::int32_t>(view(trans[1])).value_or(0);
        port.x = to_int<std::int64_t>(view(trans[2])).value_or(0);
        port.y = to_int<std::int64_t>(view(trans[3])).value_or(0);
        return;
    }
    if (!dcplx) {
        return;
    }
    auto angle = to_double(view(dcplx[1]));
    auto x = to_double(view(dcplx[2]));
    auto y = to_double(view(dcplx[3]));
    if (!angle || !x || !y || !(um_per_dbu > 0.0)) {
        return;
    }
    port.rotation = *angle;
    port.x = to_dbu(*x, um_per_dbu);
    port.y = to_dbu(*y, um_per_dbu);
}

} // namespace

PropertyEntries parse_properties(std::string_view bytes, double um_per_dbu) {
    std::string decoded;
    std::string_view text = bytes;
    if (!orlim_text::is_valid_utf8(bytes)) {
        decoded = orlim_text::to_valid_utf8(bytes);
        text = decoded;
    }
    const Patterns& p = patterns();
    PropertyEntries out;

    {
        SegmentEnds ends(text);
        FieldFinder header(p.cross_section_header, text);
        FieldFinder width(p.width, text);
        for_each_match(p.cross_section_header, text, [&](std::size_t start) {
            const std::size_t end = ends.at(start);
            const re2::StringPiece* name = header.find(start, end);
            if (!name) {
                return;
            }
            const re2::StringPiece* digits = width.find(start, end);
            if (!digits) {
                return;
            }
            if (auto w = to_int<std::int64_t>(view(digits[1]))) {
                out.cross_sections.insert_or_assign(std::string(view(name[1])), *w);
            }
        });
    }

    SegmentEnds ends(text);
    FieldFinder name(p.name, text);
    FieldFinder trans(p.trans, text);
    FieldFinder dcplx(p.dcplx_trans, text);
    FieldFinder port_type(p.port_type, text);
    FieldFinder cross_section(p.cross_section, text);
    for_each_match(p.port_header, text, [&](std::size_t start) {
        const std::size_t end = ends.at(start);
        const re2::StringPiece* n = name.find(start, end);
        if (!n) {
            return;
        }
        RawPort port;
        port.name = std::string(view(n[1]));
        const re2::StringPiece* t = trans.find(start, end);
        read_placement(t, t ? nullptr : dcplx.find(start, end), um_per_dbu, port);
        if (const re2::StringPiece* pt = port_type.find(start, end)) {
            port.port_type = std::string(view(pt[1]));
        }
        if (const re2::StringPiece* xs = cross_section.find(start, end)) {
            port.cross_section = std::string(view(xs[1]));
            if (auto it = out.cross_sections.find(view(xs[1])); it != out.cross_sections.end()) {
                port.width = it->second;
            }
        }
        out.ports.push_back(std::move(port));
    });
    return out;
}

Result<std::vector<RawPort>> parse_ports_from_properties(std::string_view bytes,
                                                         double um_per_dbu) {
    return std::move(parse_properties(bytes, um_per_dbu).ports);
}

void apply_shared_widths(std::vector<RawPort>& ports, const CrossSectionTable& shared) {
    if (shared.empty()) {
        return;
    }
    for (RawPort& port : ports) {
        if (port.width || !port.cross_section) {
            continue;
        }
        if (auto it = shared.find(*port.cross_section); it != shared.end()) {
            port.width = it->second;
        }
    }
}

} // namespace orlim_core::gds::metadata
