/*
 * Sends a command's text either to standard output with a trailing newline, or to the named file
 * followed by a confirmation naming `label` on standard error, and returns the first failure as an
 * error code.
 */
#include "orlim_cli/cli.hpp"

#include <cerrno>

#include "orlim_core/io.hpp"

namespace orlim_cli {

std::error_code write_output(const std::optional<std::string>& output, std::string_view text,
                             std::string_view label, Streams io) {
    if (!output) {
        // errno is cleared so that an old value is not reported; if the stream failed without
        // setting errno, EIO is returned instead.
        errno = 0;
        std::fwrite(text.data(), 1, text.size(), io.out);
        std::fputc('\n', io.out);
        if (std::fflush(io.out) != 0 || std::ferror(io.out)) {
            return {errno != 0 ? errno : EIO, std::system_category()};
        }
        return {};
    }
    if (std::error_code ec = orlim_core::write_file_text(*output, text)) {
        return ec;
    }
    // %.*s prints the label's view by its length, as a string_view need not be terminated.
    std::fprintf(io.err, "Wrote %.*s to %s\n", static_cast<int>(label.size()), label.data(),
                 output->c_str());
    std::fflush(io.err);
    return {};
}

} // namespace orlim_cli
