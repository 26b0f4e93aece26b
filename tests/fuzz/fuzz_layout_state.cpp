// The page's layout state: JSON text from the page, handed to the processor as the bridge's
// "setState" does. A state that is refused leaves the layout the audio path uses as it was; one
// that is applied passes the processor's own check and the instance plays with it.

#include "FuzzProcessor.h"

#include <cstddef>
#include <cstdint>

namespace
{
bool sameLayout(const OV::LayoutSet& a, const OV::LayoutSet& b)
{
    return a.routing == b.routing && a.states == b.states && a.gains == b.gains
           && a.highCutFrequency == b.highCutFrequency && a.generation == b.generation;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& p = prt_fuzz::processor();
    juce::var state;
    if (juce::JSON::parse(juce::String::fromUTF8(reinterpret_cast<const char*>(data), static_cast<int>(size)), state)
            .failed())
        return 0; // the page only sends JSON
    const OV::LayoutSet before = p.getCurrentLayout();
    const juce::Result result = p.applyLayoutState(state);
    const OV::LayoutSet after = p.getCurrentLayout();
    if (result.failed()) {
        if (!sameLayout(before, after))
            prt_fuzz::fail("a refused layout state changed the layout (" + result.getErrorMessage().toStdString() + ")");
        if (p.getLastLayoutError() != result.getErrorMessage())
            prt_fuzz::fail("a refused layout state does not say why");
        return 0;
    }
    if (p.checkStateChange(state).failed())
        prt_fuzz::fail("an applied layout state fails the processor's own check");
    if (after.generation == before.generation)
        prt_fuzz::fail("an applied layout state was not published");
    prt_fuzz::runBlock(p);
    return 0;
}
