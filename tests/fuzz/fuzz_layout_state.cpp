// The page's layout state: JSON text from the page, arriving as the bridge delivers "setState"
// (its argument checked and converted as every call's are) and handed to the processor as the
// editor does. A state that is refused changes nothing (layout, stored page state, saved state);
// one that is applied passes the processor's own check, is stored, and the instance plays with it.

#include "FuzzProcessor.h"
#include "OV_BridgeProtocol.h"
#include "OV_PageState.h"
#include "OV_SavedState.h"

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
    const std::string body = "[" + std::string(reinterpret_cast<const char*>(data), size) + "]";
    const auto call = OV::Bridge::checkCall("setState", body);
    if (!call.ok || call.args.empty())
        return 0; // the bridge refuses it: it never reaches the processor
    const juce::var state = OV::SavedState::toVar(call.args[0]);

    const OV::LayoutSet before = p.getCurrentLayout();
    const std::string savedBefore = prt_fuzz::savedState(p);
    const juce::Result result = OV::setPageState(p, state);
    const OV::LayoutSet after = p.getCurrentLayout();
    if (result.failed()) {
        if (!sameLayout(before, after))
            prt_fuzz::fail("a refused layout state changed the layout (" + result.getErrorMessage().toStdString() + ")");
        if (prt_fuzz::savedState(p) != savedBefore)
            prt_fuzz::fail("a refused layout state changed the saved state");
        if (result.getErrorMessage().isEmpty())
            prt_fuzz::fail("a refused layout state does not say why");
        return 0;
    }
    if (p.checkStateChange(state).failed())
        prt_fuzz::fail("an applied layout state fails the processor's own check");
    if (!state.isVoid() && after.generation == before.generation)
        prt_fuzz::fail("an applied layout state was not published");
    prt_fuzz::runBlock(p);
    return 0;
}
