/*
 * Loads whole files into one heap buffer and writes text files, using POSIX calls. read_file_bytes
 * sizes regular files with fstat and reads them in one pass; for pipes and other streams it
 * doubles the buffer as it fills and calls a StreamCheck after each chunk to decide whether to
 * continue. The checker keeps its scan position in scanned across calls. write_file_text replaces
 * regular files through a temporary file and a rename, and writes other files in place. Fd closes
 * its descriptor when it leaves scope.
 */
#include "orlim_core/io.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orlim_core {

// Matches allocate, which obtains memory from malloc or aligned_alloc.
void FileBytes::Free::operator()(unsigned char* p) const noexcept {
    std::free(p);
}

// Allocates one byte more than n. On failure data is null and size is 0. From 8 MiB up, the memory
// is aligned to 2 MiB and rounded up to a multiple of it, as aligned_alloc requires: n = 8 MiB
// gives 10 MiB.
FileBytes FileBytes::allocate(std::size_t n) {
    constexpr std::size_t huge = std::size_t{2} << 20;
    FileBytes b;
    b.size = n;
    unsigned char* p = nullptr;
    if (n >= 4 * huge) {
        const std::size_t rounded = (n + 1 + huge - 1) / huge * huge;
        p = static_cast<unsigned char*>(std::aligned_alloc(huge, rounded));
        if (p != nullptr) {
            ::madvise(p, rounded, MADV_HUGEPAGE); // advisory: failure only costs speed
        }
    } else {
        p = static_cast<unsigned char*>(std::malloc(n + 1));
    }
    if (p == nullptr) {
        b.size = 0;
    }
    b.data.reset(p);
    return b;
}

// With n of 0, or on allocation failure, nothing is copied.
FileBytes FileBytes::copy_of(const void* p, std::size_t n) {
    FileBytes b = allocate(n);
    if (n != 0 && b.data) {
        std::memcpy(b.data.get(), p, n);
    }
    return b;
}

namespace {

// Must be called right after the failing call, before anything else can change errno.
std::error_code last_error() {
    return {errno, std::system_category()};
}

// Closes the descriptor on destruction unless fd has been set to -1.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Reads exactly n bytes unless the file ends first; returns the count read.
std::expected<std::size_t, std::error_code> read_all(int fd, unsigned char* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        // Short reads loop, EINTR is retried and 0 means end of file.
        const ssize_t got = ::read(fd, out + done, n - done);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_error());
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

} // namespace

std::expected<FileBytes, std::error_code> read_file_bytes(const std::filesystem::path& path,
                                                          StreamCheck keep_reading) {
    // A path holding a NUL would be cut short by c_str, so it is rejected.
    if (path.native().find('\0') != std::string::npos) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) {
        return std::unexpected(last_error());
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) {
        return std::unexpected(last_error());
    }
    if (S_ISDIR(st.st_mode)) {
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    }
    if (S_ISREG(st.st_mode)) {
        FileBytes bytes = FileBytes::allocate(static_cast<std::size_t>(st.st_size));
        if (!bytes.data) {
            return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
        }
        auto got = read_all(f.fd, bytes.data.get(), bytes.size);
        if (!got) {
            return std::unexpected(got.error());
        }
        bytes.size = *got; // the file may have shrunk meanwhile
        return bytes;
    }
    // Pipes and other streams: read in growing chunks.
    std::size_t cap = 1 << 16;
    std::size_t scanned = 0;
    FileBytes bytes = FileBytes::allocate(cap);
    bytes.size = 0;
    for (;;) {
        // When the buffer is full it is doubled and copied, and the old buffer is freed by the
        // move assignment.
        if (bytes.size == cap) {
            FileBytes grown = FileBytes::allocate(cap * 2);
            if (!grown.data) {
                return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
            }
            std::memcpy(grown.data.get(), bytes.data.get(), bytes.size);
            grown.size = bytes.size;
            bytes = std::move(grown);
            cap *= 2;
        }
        auto got = read_all(f.fd, bytes.data.get() + bytes.size, cap - bytes.size);
        if (!got) {
            return std::unexpected(got.error());
        }
        if (*got == 0) {
            return bytes;
        }
        bytes.size += *got;
        // The checker may stop the read early, for example at a GDS ENDLIB or a NUL in text.
        if (keep_reading != nullptr &&
            !keep_reading(std::span<const unsigned char>(bytes.data.get(), bytes.size), scanned)) {
            return bytes; // what follows cannot make the input valid
        }
    }
}

// Checks only the bytes added since the last call, then sets scanned to the end so that each byte
// is checked once.
bool text_continues(std::span<const unsigned char> bytes, std::size_t& scanned) {
    const bool nul = std::memchr(bytes.data() + scanned, 0, bytes.size() - scanned) != nullptr;
    scanned = bytes.size();
    return !nul;
}

std::expected<std::string, std::error_code> read_file_text(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path, text_continues);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    return std::string(reinterpret_cast<const char*>(bytes->data.get()), bytes->size);
}

namespace {

std::error_code write_all(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        done += static_cast<std::size_t>(put);
    }
    return {};
}

// Writes straight into a file that is not a regular one (a device, a pipe).
std::error_code write_in_place(const std::filesystem::path& path, std::string_view text) {
    Fd f{::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)};
    if (f.fd < 0) {
        return last_error();
    }
    if (std::error_code ec = write_all(f.fd, text)) {
        return ec;
    }
    // Taking fd out of Fd lets a close error be reported, and the destructor then does not close
    // it a second time.
    const int fd = f.fd;
    f.fd = -1;
    return ::close(fd) != 0 ? last_error() : std::error_code{};
}

} // namespace

std::error_code write_file_text(const std::filesystem::path& path, std::string_view text) {
    if (path.native().find('\0') != std::string::npos) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    // A link is followed, so the file it names is replaced and the link stays.
    std::error_code ec;
    std::filesystem::path target = path;
    if (std::filesystem::is_symlink(path, ec)) {
        target = std::filesystem::weakly_canonical(path, ec);
        if (ec) {
            return ec;
        }
    }
    // A missing target makes exists false, which leads to the temporary-file path below.
    const auto status = std::filesystem::status(target, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        if (std::filesystem::is_directory(status)) {
            return std::make_error_code(std::errc::is_a_directory);
        }
        return write_in_place(target, text);
    }
    // A temporary file beside the target, renamed over it once complete: a failure leaves
    // the previous file as it was.
    const std::filesystem::path dir = target.parent_path();
    const std::string base = "." + target.filename().string() + ".tmp" +
                             std::to_string(static_cast<long>(::getpid())) + "-";
    std::filesystem::path temp;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0; ++attempt) {
        temp = dir / (base + std::to_string(attempt));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 1000)) {
            return last_error();
        }
    }
    // Otherwise the new file gets 0666 as reduced by the umask.
    if (std::filesystem::exists(status)) {
        ::fchmod(fd, static_cast<mode_t>(status.permissions())); // keep the file's mode
    }
    ec = write_all(fd, text);
    // EINVAL from fsync is ignored.
    if (!ec && ::fsync(fd) != 0 && errno != EINVAL) {
        ec = last_error();
    }
    if (::close(fd) != 0 && !ec) {
        ec = last_error();
    }
    // Renames only after a complete write; POSIX rename replaces the target in one step within one
    // file system.
    if (!ec && ::rename(temp.c_str(), target.c_str()) != 0) {
        ec = last_error();
    }
    // Removes the temporary file after any failure.
    if (ec) {
        ::unlink(temp.c_str());
    }
    return ec;
}

} // namespace orlim_core
