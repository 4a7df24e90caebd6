// The module start-up: what runs when the module is loaded, before any host
// call, and the entry the module itself supplies to it.
#pragma once

#include <cstdint>

// Defined by the module: accepts (non-zero) or refuses (0) the load.
extern "C" std::int16_t LibMain(std::uint16_t hInstance, std::uint16_t wDataSeg,
                                std::uint16_t cbHeapSize, char* lpszCmdLine);

namespace startup {

// One run of the start-up sequence for a module that declares a local heap of
// cbHeapSize bytes: set up the heap (0 when it cannot be), lock the data
// segment, initialise, and hand over to LibMain. Returns LibMain's answer.
std::int16_t RunModuleStartup(std::uint16_t cbHeapSize);

}  // namespace startup
