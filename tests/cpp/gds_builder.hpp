// Writes GDSII records for tests, including deliberately broken ones.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orlim_core/io.hpp"

namespace orlim_test {

// Encodes a double as an 8-byte GDSII real; exact for every double in the format's range.
inline std::vector<unsigned char> encode_real8(double v) {
    // Zero gets all eight bytes set to 0, since the normalising loops below would never finish for
    // it.
    std::vector<unsigned char> out(8, 0);
    if (v == 0.0) {
        return out;
    }
    const bool negative = v < 0;
    double m = std::fabs(v);
    int e = 0; // m = f * 16^e with 1/16 <= f < 1
    // The two loops scale m into [1/16, 1) one hex digit at a time. For v = 1.0, the first loop
    // gives m = 1/16 and e = 1.
    while (m >= 1.0) {
        m /= 16.0;
        ++e;
    }
    while (m < 1.0 / 16.0) {
        m *= 16.0;
        --e;
    }
    // m < 1 gives ldexp(m, 56) < 2^56, so the mantissa fits the seven low bytes. For 1.0 it is
    // 2^52.
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(m, 56));
    // The sign goes in the top bit and the exponent is stored plus 64. For 1.0 the first byte is
    // 65 (0x41).
    out[0] = static_cast<unsigned char>((negative ? 0x80 : 0) | (e + 64));
    // The mantissa is written big-endian over bytes 1 to 7, so 1.0 encodes as 41 10 00 00 00 00 00
    // 00.
    for (int i = 7; i >= 1; --i) {
        out[static_cast<std::size_t>(i)] =
            static_cast<unsigned char>((mantissa >> (8 * (7 - i))) & 0xFF);
    }
    return out;
}

// Builds a GDSII byte stream by chaining calls. Each helper appends records in the order the
// caller gives, and nothing is checked, so tests can write records out of order or unclosed.
class GdsBuilder {
public:
    // Writes a two-byte big-endian length that counts the four header bytes, then the type, then
    // the data type. An empty payload therefore gives length 4.
    GdsBuilder& raw(std::uint8_t type, std::uint8_t dtype, const std::vector<unsigned char>& data) {
        const std::size_t len = data.size() + 4;
        bytes_.push_back(static_cast<unsigned char>(len >> 8));
        bytes_.push_back(static_cast<unsigned char>(len & 0xFF));
        bytes_.push_back(type);
        bytes_.push_back(dtype);
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return *this;
    }
    // Appends bytes with no record header, for truncated or garbage input.
    GdsBuilder& bytes(const std::vector<unsigned char>& b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    // Each value is written as two big-endian bytes of its 16-bit two's complement form; for
    // example -1 gives FF FF.
    static std::vector<unsigned char> i16s(std::initializer_list<int> vs) {
        std::vector<unsigned char> d;
        for (int v : vs) {
            const auto u = static_cast<std::uint16_t>(v);
            d.push_back(static_cast<unsigned char>(u >> 8));
            d.push_back(static_cast<unsigned char>(u & 0xFF));
        }
        return d;
    }
    // Each value is narrowed to 32 bits and written as four big-endian bytes.
    static std::vector<unsigned char> i32s(std::initializer_list<long long> vs) {
        std::vector<unsigned char> d;
        for (long long v : vs) {
            const auto u = static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
            for (int s = 24; s >= 0; s -= 8) {
                d.push_back(static_cast<unsigned char>((u >> s) & 0xFF));
            }
        }
        return d;
    }
    // Pads odd-length text with one zero byte, so "lib" becomes four bytes and "ab" stays at two.
    static std::vector<unsigned char> text(std::string_view s) {
        std::vector<unsigned char> d(s.begin(), s.end());
        if (d.size() % 2 != 0) {
            d.push_back(0);
        }
        return d;
    }

    GdsBuilder& header() { return raw(0x00, 2, i16s({600})); }
    GdsBuilder& bgnlib() { return raw(0x01, 2, i16s({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})); }
    GdsBuilder& libname(std::string_view n = "lib") { return raw(0x02, 6, text(n)); }
    GdsBuilder& units(double user = 0.001, double meters = 1e-9) {
        std::vector<unsigned char> d = encode_real8(user);
        const auto m = encode_real8(meters);
        d.insert(d.end(), m.begin(), m.end());
        return raw(0x03, 5, d);
    }
    // Writes the four library-opening records in order, using the default units unless others are
    // passed.
    GdsBuilder& start(double user = 0.001, double meters = 1e-9) {
        return header().bgnlib().libname().units(user, meters);
    }
    GdsBuilder& endlib() { return raw(0x04, 0, {}); }
    // The record of twelve zero 16-bit words is written before the structure name.
    GdsBuilder& bgnstr(std::string_view name) {
        raw(0x05, 2, i16s({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        return raw(0x06, 6, text(name));
    }
    GdsBuilder& endstr() { return raw(0x07, 0, {}); }
    GdsBuilder& boundary(int layer, int datatype,
                         std::initializer_list<std::pair<long long, long long>> pts) {
        return boundary(layer, datatype, std::vector<std::pair<long long, long long>>(pts));
    }
    GdsBuilder& boundary(int layer, int datatype,
                         const std::vector<std::pair<long long, long long>>& pts) {
        // Points are written exactly as given; nothing closes the polygon, so a test must repeat
        // the first point itself if it needs a closed ring.
        raw(0x08, 0, {});
        raw(0x0D, 2, i16s({layer}));
        raw(0x0E, 2, i16s({datatype}));
        std::vector<unsigned char> xy;
        for (auto [x, y] : pts) {
            const auto p = i32s({x, y});
            xy.insert(xy.end(), p.begin(), p.end());
        }
        raw(0x10, 3, xy);
        return raw(0x11, 0, {});
    }
    // The has_ flags decide whether the magnification and angle records are written at all; their
    // values are ignored when a flag is false.
    struct Trans {
        bool reflect = false;
        bool has_angle = false;
        double angle = 0.0;
        bool has_mag = false;
        double mag = 1.0;
    };
    GdsBuilder& strans(const Trans& t) {
        // The flag record is written every time, with 0x8000 when reflect is set and 0 otherwise.
        // Magnification comes before angle.
        raw(0x1A, 1, i16s({t.reflect ? 0x8000 : 0}));
        if (t.has_mag) {
            raw(0x1B, 5, encode_real8(t.mag));
        }
        if (t.has_angle) {
            raw(0x1C, 5, encode_real8(t.angle));
        }
        return *this;
    }
    GdsBuilder& property(int attr, std::string_view value) {
        raw(0x2B, 2, i16s({attr}));
        return raw(0x2C, 6, text(value));
    }
    // An SREF without ENDEL, so that properties can follow.
    GdsBuilder& sref_open(std::string_view cell, long long x, long long y,
                          const Trans* t = nullptr) {
        raw(0x0A, 0, {});
        raw(0x12, 6, text(cell));
        if (t != nullptr) {
            strans(*t);
        }
        return raw(0x10, 3, i32s({x, y}));
    }
    GdsBuilder& endel() { return raw(0x11, 0, {}); }
    GdsBuilder& sref(std::string_view cell, long long x, long long y, const Trans* t = nullptr) {
        return sref_open(cell, x, y, t).endel();
    }
    // After the optional transform, the column/row record is written, then xy6, which is passed as
    // one XY record of the six coordinates given.
    GdsBuilder& aref_open(std::string_view cell, int cols, int rows,
                          std::initializer_list<long long> xy6, const Trans* t = nullptr) {
        raw(0x0B, 0, {});
        raw(0x12, 6, text(cell));
        if (t != nullptr) {
            strans(*t);
        }
        raw(0x13, 2, i16s({cols, rows}));
        return raw(0x10, 3, i32s(xy6));
    }

    // Lets tests inspect or cut the raw bytes, for example to truncate a file at `size()`.
    const std::vector<unsigned char>& data() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

    // Wraps the bytes built so far as `FileBytes` for code that reads GDS input.
    orlim_core::FileBytes file() const {
        return orlim_core::FileBytes::copy_of(bytes_.data(), bytes_.size());
    }

private:
    std::vector<unsigned char> bytes_;
};

} // namespace orlim_test
