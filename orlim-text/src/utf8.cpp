/*
 * Checks UTF-8 text and repairs invalid text by replacement. Both public functions walk the text
 * with utf8_sequence, which accepts only well-formed sequences: no overlong forms, no surrogates
 * and nothing above U+10FFFF.
 */
#include "orlim_text/utf8.hpp"

#include <cstddef>

namespace orlim_text {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is invalid.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        return 1;
    }
    std::size_t n;
    // lo and hi bound the second byte only; every later byte must be a plain continuation byte,
    // 0x80–0xBF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        // E0 needs A0 or more to reject overlong forms; ED stops at 9F to exclude surrogates.
        if (b0 == 0xE0) {
            lo = 0xA0;
        } else if (b0 == 0xED) {
            hi = 0x9F;
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        // F0 needs 90 or more against overlong forms; F4 stops at 8F, capping code points at
        // U+10FFFF.
        if (b0 == 0xF0) {
            lo = 0x90;
        } else if (b0 == 0xF4) {
            hi = 0x8F;
        }
    } else {
        return 0;
    }
    if (i + n > s.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
            return 0;
        }
    }
    return n;
}

} // namespace

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = utf8_sequence(s, i);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string to_valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8_sequence(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // A truncated sequence is replaced as a whole: skip its continuation bytes.
            ++i;
            // A lone continuation byte never starts a valid sequence, so this skips the whole
            // tail: E2 82 followed by 'A' yields one U+FFFD and then 'A'.
            while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 &&
                   utf8_sequence(s, i) == 0) {
                ++i;
            }
            continue;
        }
        out.append(s, i, n);
        i += n;
    }
    return out;
}

} // namespace orlim_text
