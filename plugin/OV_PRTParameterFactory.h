#pragma once

// The maker's host-parameter factory: a parameter name may end in "_" and a type; the host sees
// the name without it, and parameters of type "debug" get no host parameter. Keeps the tables the
// editor and the program functions read.

#include "PRT_JuceAudioParameterFactory.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>

namespace OV
{
class PRTParameterFactory : public PRT::JuceAudioParameterFactory
{
public:
    explicit PRTParameterFactory(const json& description) : PRT::JuceAudioParameterFactory(description) {}

    std::unique_ptr<juce::RangedAudioParameter> create(PRT::CoreObject& core, PRT::ParameterIndex index,
                                                       const PRT::ParameterInfo& info, int versionHint,
                                                       const json& meta) override;

    // The lower-cased text after the last "_" when that "_" is not the first character.
    static std::optional<juce::String> getParameterType(const juce::String& name);
    // The name without "_" and its type.
    static juce::String getParameterName(const juce::String& name);
    static bool isParameterCompatible(const juce::String& name);

    // The host index made for a patch parameter.
    std::optional<std::int32_t> getIndexFromPRTIndex(std::uint64_t index) const;
    bool isPreserved(const juce::String& displayName) const { return preservedNames.count(displayName) != 0; }

    const std::unordered_set<juce::String>& getPreservedNames() const noexcept { return preservedNames; }
    const std::map<std::string, std::uint64_t>& getIndexByName() const noexcept { return indexByName; }
    const std::map<std::uint64_t, std::int32_t>& getHostIndexByIndex() const noexcept { return hostIndexByIndex; }
    std::int32_t getHostParameterCount() const noexcept { return hostParameterCount; }

private:
    std::unordered_set<juce::String> preservedNames;
    std::map<std::string, std::uint64_t> indexByName;
    std::map<std::uint64_t, std::int32_t> hostIndexByIndex;
    std::int32_t hostParameterCount = 0;
};
} // namespace OV
