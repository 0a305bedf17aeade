/*
 * Builds OrlimError values from error codes and reader errors, and renders each one with a prefix
 * that names its kind.
 */
#include "orlim_core/error.hpp"

#include <cstring>

#include "orlim_text/document.hpp"

namespace orlim_core {

// For system and generic codes it gives the strerror text plus the number, as "<text> (os error
// N)"; codes of other categories use their own message.
std::string describe_os_error(std::error_code ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
        return std::string(std::strerror(ec.value())) + " (os error " + std::to_string(ec.value()) +
               ")";
    }
    return ec.message();
}

// The reader's message goes through parse, so its kind is whatever parse assigns.
OrlimError OrlimError::from_reader(const orlim_text::ReadError& e) {
    return parse(e.message);
}

OrlimError OrlimError::io(std::error_code ec) {
    return {ErrorKind::IoError, describe_os_error(ec), ec};
}

// A kind not covered by the switch is rendered without a prefix.
std::string OrlimError::display() const {
    const char* prefix = "";
    switch (kind) {
    case ErrorKind::GdsError:
        prefix = "GDS file error: ";
        break;
    case ErrorKind::IoError:
        prefix = "IO error: ";
        break;
    case ErrorKind::MetadataParseError:
        prefix = "Failed to parse metadata: ";
        break;
    case ErrorKind::CellNotFound:
        prefix = "Cell not found: ";
        break;
    case ErrorKind::SerializationError:
        prefix = "Serialization error: ";
        break;
    case ErrorKind::ParseError:
        prefix = "Parse error: ";
        break;
    }
    return prefix + message;
}

} // namespace orlim_core
