/*
 * Parses the built-in patch description once at load and builds processors from adapted copies of
 * it. Creating an instance copies the description and presets, adjusts the description to the
 * current host and only then hands it to the parameter factory and the processor. The Audio Unit
 * path wraps such a factory call in a temporary wrapper-type mark and sets the bus layout
 * afterwards.
 */
#include "OV_PluginFactory.h"

#include "BRMAudioProcessor.h"

#include "OV_JuceCompat.h"
#include "OV_Log.h"
#include "OV_PRTParameterFactory.h"
#include "OV_UsageReport.h"
#include "PRT_JuceAudioParameterFactory.h"
#include "PRT_JuceAudioProcessor.h"
#include "PRT_PatchDescription.h"

#include <string>

namespace PRT
{
namespace
{
// Runs while patcher_description is initialised. The end of the text comes from its size, so no
// terminating zero is needed.
nlohmann::json parseAtLoad(const char* text, std::size_t size)
{
    // The logging switch is fixed first, as everything logged later depends on it.
    OV::GetLog();
    return nlohmann::json::parse(text, text + size);
}
} // namespace

const nlohmann::json patcher_description = parseAtLoad(patcherDescriptionText, patcherDescriptionTextSize);
const nlohmann::json patcher_presets = nlohmann::json::parse("{}");
} // namespace PRT

namespace OV
{
namespace
{
// Names the pair an inlet belongs to by rounding an odd index up to the next even one: 3 gives 3 +
// 1 = 4 and 4 gives 4 + 0 = 4, so both are "3/4".
std::string stereoBusName(std::int32_t index)
{
    const std::int64_t second = std::int64_t(index) + index % 2; // no overflow for any index
    return std::to_string(second - 1) + "/" + std::to_string(second);
}

// The processor chain of this plug-in, built on the adapted description.
juce::AudioProcessor* makeProcessor(const nlohmann::json& description, const nlohmann::json& presets,
                                    const PRT::BinaryData& data, const GASettings& settings, PRTParameterFactory& factory)
{
    return new BRMAudioProcessor(description, presets, data, settings, factory);
}
} // namespace

void adjustDescription(nlohmann::json& description, HostKind host)
{
    if (!description.is_object())
        return;
    const bool live = host == HostKind::abletonLive;

    const auto inlets = description.find("inlets");
    if (inlets != description.end() && inlets->is_array()) {
        for (auto& inlet : *inlets) {
            // Entries lacking one of the three members are left untouched, which also keeps the
            // at() call below from throwing.
            if (!inlet.is_object() || !inlet.contains("index") || !inlet.contains("tag") || !inlet.contains("type"))
                continue;
            std::int32_t i = 0;
            if (!PRT::readInt32(inlet.at("index"), i))
                continue; // not an inlet the patch could have written
            // Hiding comes first, so an inlet above 32 gets no bus name even in Live. Index 32 is
            // the last one kept and falls into "31/32".
            if (i > 32) {
                inlet["type"] = "none";
            } else if (live) {
                const auto name = stereoBusName(i);
                // An existing "meta" object keeps its other members and only "bus" is set; a
                // missing "meta" or one of another type is replaced.
                auto meta = inlet.find("meta");
                if (meta != inlet.end() && meta->is_object())
                    (*meta)["bus"] = name;
                else
                    inlet["meta"] = nlohmann::json{{"bus", name}};
            }
        }
    }

    const auto outlets = description.find("outlets");
    // The position in the array decides, not a member of the outlet: positions 0 and 1 keep their
    // type, on every host.
    if (outlets != description.end() && outlets->is_array())
        for (std::size_t position = 2; position < outlets->size(); ++position)
            if ((*outlets)[position].is_object())
                (*outlets)[position]["type"] = "none";
}

juce::AudioProcessor* createPluginProcessor()
{
    PRT::BinaryDataImpl data;
    // Copies, because the parsed documents are constant and serve every later instance too.
    nlohmann::json description = PRT::patcher_description;
    nlohmann::json presets = PRT::patcher_presets;
    adjustDescription(description, HostInfo::current().kind);
    const GASettings settings = GASettings::fromBuild();
    // Must follow adjustDescription, so that the parameters and the processor are built from the
    // same adapted description.
    PRTParameterFactory factory(description);
    return makeProcessor(description, presets, data, settings, factory);
}

std::unique_ptr<juce::AudioProcessor> instantiateAsAudioUnit(const std::function<juce::AudioProcessor*()>& factory)
{
    juce::initialiseJuce_GUI();

    // The destructor takes the mark back even when the factory throws; otherwise a later instance
    // could be created with the wrong wrapper type.
    struct WrapperMark
    {
        WrapperMark() { JuceCompat::setWrapperTypeOfNextInstance(juce::AudioProcessor::wrapperType_AudioUnit); }
        ~WrapperMark() { JuceCompat::setWrapperTypeOfNextInstance(juce::AudioProcessor::wrapperType_Undefined); }
    };
    std::unique_ptr<juce::AudioProcessor> processor;
    {
        const WrapperMark mark;
        processor.reset(factory());
    }
    if (processor == nullptr)
        return processor;

    // A disabled bus still knows the layout it last had while enabled, so collecting these layouts
    // and setting them together asks for all buses to be on. One call is used because a processor
    // judges a layout as a whole.
    juce::AudioProcessor::BusesLayout layout;
    for (int i = 0; i < processor->getBusCount(true); ++i)
        layout.inputBuses.add(processor->getBus(true, i)->getLastEnabledLayout());
    for (int i = 0; i < processor->getBusCount(false); ++i)
        layout.outputBuses.add(processor->getBus(false, i)->getLastEnabledLayout());
    processor->setBusesLayout(layout);
    return processor;
}
} // namespace OV
