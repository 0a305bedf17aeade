// The "array" value of an instance as both netlist writers write it.
#pragma once

#include "orlim_text/writer.hpp"
#include "px_netlist/netlist.hpp"

namespace px_netlist {

// Pitches as the shortest text that reads back as the same 32-bit float.
void write_array(orlim_text::Writer& w, const Array& a);

} // namespace px_netlist
