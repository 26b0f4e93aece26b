/*
 * Turns patch parameters into host parameters, splitting an optional type off the end of each
 * name. create() alone fills the tables: display name to patch index, patch index to host index,
 * and the preserved names. The static name helpers are also used when a preset is converted to
 * JSON, so both sides treat names alike.
 */
#include "OV_PRTParameterFactory.h"

namespace OV
{
namespace
{
int typeSeparator(const juce::String& name)
{
    return name.lastIndexOfChar('_');
}
} // namespace

std::optional<juce::String> PRTParameterFactory::getParameterType(const juce::String& name)
{
    const int at = typeSeparator(name);
    // A "_" in first place leaves no name before it, so "_x" has no type; "gain_Float" gives
    // "float" and "gain_" gives an empty type.
    if (at <= 0)
        return std::nullopt;
    return name.substring(at + 1).toLowerCase();
}

juce::String PRTParameterFactory::getParameterName(const juce::String& name)
{
    const int at = typeSeparator(name);
    return at <= 0 ? name : name.substring(0, at);
}

bool PRTParameterFactory::isParameterCompatible(const juce::String& name)
{
    const auto type = getParameterType(name);
    return !(type && *type == "debug");
}

std::unique_ptr<juce::RangedAudioParameter> PRTParameterFactory::create(PRT::CoreObject& core,
                                                                        PRT::ParameterIndex index,
                                                                        const PRT::ParameterInfo& info,
                                                                        int versionHint, const json& meta)
{
    auto name = PRT::fromPatchText(core.getParameterName(index));
    const auto type = getParameterType(name);
    if (type && *type == "debug")
        return nullptr;
    // Removes the type and its "_": "mix_float" loses 5 + 1 characters and becomes "mix".
    if (type && name.toLowerCase().endsWith(*type))
        name = name.dropLastCharacters(type->length() + 1);

    PRT::ParameterInfo copy = info;
    const std::string displayName = name.isEmpty() ? std::string(info.displayName ? info.displayName : "")
                                                   : PRT::toPatchText(name);
    copy.displayName = displayName.c_str(); // outlives the parameter's construction below

    auto parameter = isEnumerated(copy) ? createEnum(core, index, copy, versionHint, meta)
                                        : createFloat(core, index, copy, versionHint, meta);

    indexByName[displayName] = index;
    // Debug parameters returned earlier and use no number, so host indices run from 0 without
    // gaps.
    hostIndexByIndex[index] = hostParameterCount;
    ++hostParameterCount;
    if (meta.is_object() && meta.contains("preserve"))
        preservedNames.insert(PRT::fromPatchText(displayName.c_str()));
    return parameter;
}

std::optional<std::int32_t> PRTParameterFactory::getIndexFromPRTIndex(std::uint64_t index) const
{
    const auto found = hostIndexByIndex.find(index);
    if (found == hostIndexByIndex.end())
        return std::nullopt;
    return found->second;
}
} // namespace OV
