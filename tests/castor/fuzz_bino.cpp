// libFuzzer entry for the ".bino" reader: any byte string must end in a valid set or a report.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "castor/hrirtools.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    castor::hrirtools set;
    set.readstream(in);
    if (set.valid && (set.left.rows() != set.azimuths.numel() || set.table.numel() != 65160)) __builtin_trap();
    return 0;
}
