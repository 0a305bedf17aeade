// Whole-file reading and writing.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace orlim_core {

// A file's bytes, read in one go into a buffer that is not zero-filled first. Large buffers
// sit on huge pages where the system offers them, which makes filling them much cheaper.
struct FileBytes {
    struct Free {
        void operator()(unsigned char* p) const noexcept;
    };
    std::unique_ptr<unsigned char[], Free> data;
    std::size_t size = 0;

    // A buffer for n bytes (plus one spare byte), contents undefined; data is null when
    // the memory cannot be had.
    static FileBytes allocate(std::size_t n);
    // A copy of n bytes.
    static FileBytes copy_of(const void* p, std::size_t n);
};

// Says whether a stream read so far may still become valid input; `scanned` is the caller's
// cursor, 0 at the start. Reading stops after the first chunk that makes it false.
using StreamCheck = bool (*)(std::span<const unsigned char> bytes, std::size_t& scanned);

// Reads a file whole. A directory gives std::errc::is_a_directory; a path holding a NUL byte
// std::errc::invalid_argument. A file that is not a regular one (a pipe, a device of unbounded
// size) is read until it ends or `keep_reading` says no more can make it valid.
std::expected<FileBytes, std::error_code> read_file_bytes(const std::filesystem::path& path,
                                                          StreamCheck keep_reading = nullptr);
// Text input: reading a stream stops at a NUL byte, which no text input may hold.
std::expected<std::string, std::error_code> read_file_text(const std::filesystem::path& path);
bool text_continues(std::span<const unsigned char> bytes, std::size_t& scanned);

// Writes the text exactly into the file. A regular file (or a new one) is written to a
// temporary file beside it and renamed into place, so a failure leaves the previous file
// untouched and no temporary file behind; a device or pipe is written in place.
std::error_code write_file_text(const std::filesystem::path& path, std::string_view text);

} // namespace orlim_core
