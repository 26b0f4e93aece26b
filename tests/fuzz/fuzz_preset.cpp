// The patch preset JSON: the text a saved state carries under "prt", which is the patch's whole
// state. It goes in the way a host restores it, inside the instance's own saved state. Text the
// preset reader refuses is refused by the restore too and changes nothing; a preset that is
// applied leaves an instance that saves and restores itself and plays.

#include "FuzzProcessor.h"
#include "PRT_PresetJson.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& p = prt_fuzz::processor();
    const std::string text(reinterpret_cast<const char*>(data), size);
    bool readable = true;
    try {
        PRT::convertJSONToPreset(text);
    } catch (const std::exception&) {
        readable = false;
    }

    const std::string before = prt_fuzz::savedState(p);
    auto document = nlohmann::json::parse(before.c_str()); // the text ends at the zero byte
    document["prt"] = text;
    std::string bytes;
    try {
        bytes = document.dump();
    } catch (const nlohmann::json::exception&) {
        return 0; // not UTF-8: no saved state can carry it as text
    }
    p.setStateInformation(bytes.c_str(), static_cast<int>(bytes.size() + 1));
    const bool applied = p.getLastRestoreError().isEmpty();
    if (!readable) {
        if (applied)
            prt_fuzz::fail("a preset the reader refuses was applied");
        if (prt_fuzz::savedState(p) != before)
            prt_fuzz::fail("a refused preset changed the instance");
        return 0;
    }
    if (!applied)
        return 0; // readable, but not the patch's (the restore says why)
    const std::string after = prt_fuzz::savedState(p);
    p.setStateInformation(after.data(), static_cast<int>(after.size()));
    if (p.getLastRestoreError().isNotEmpty())
        prt_fuzz::fail("the saved state after a preset is refused: " + p.getLastRestoreError().toStdString());
    prt_fuzz::runBlock(p);
    return 0;
}
