#pragma once

// Host parameters that forward every value question to the patch runtime's core object, and the
// factory that makes one per patch parameter from the patch description.

#include "PRT_CoreObject.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace PRT
{
// Texts of the patch are byte strings; bytes from 128 up are Latin-1 characters.
juce::String fromPatchText(const char* text);
std::string toPatchText(const juce::String& text);

// A JSON number read as a signed 32-bit integer (fractions cut toward zero). False for anything
// else, and for a floating value no 32-bit integer can hold.
bool readInt32(const nlohmann::json& value, std::int32_t& result);

// The identifier under which the framework stores a parameter: "hashed_0x" and the 8 hexadecimal
// digits of the id's name hash (h = h * 65599 + byte, bytes taken as signed).
std::uint32_t hashParameterId(const char* id);
juce::String hashedParameterId(const char* id);

class FloatParameter : public juce::RangedAudioParameter
{
public:
    FloatParameter(CoreObject& core, ParameterIndex index, const ParameterInfo& info, int versionHint,
                   bool automatable);

    float getValue() const override;
    // Sends nothing when the value is already the current one.
    void setValue(float newValue) override;
    float getDefaultValue() const override { return defaultValue; }
    juce::String getName(int maximumLength) const override { return displayName.substring(0, maximumLength); }
    juce::String getLabel() const override { return label; }
    juce::String getText(float normalisedValue, int maximumLength) const override;
    float getValueForText(const juce::String& text) const override;
    bool isAutomatable() const override { return automatable; }
    // The patch's own id; the framework's stored id is the hashed one.
    juce::String getParameterID() const override;
    const juce::NormalisableRange<float>& getNormalisableRange() const override { return range; }

    ParameterIndex getParameterIndex() const noexcept { return parameterIndex; }

protected:
    ParameterIndex parameterIndex;
    CoreObject& coreObject;
    juce::String label;
    juce::String displayName;
    float defaultValue = 0.0f;
    juce::NormalisableRange<float> range;
    bool automatable = true;
};

class EnumParameter : public FloatParameter
{
public:
    EnumParameter(CoreObject& core, ParameterIndex index, const ParameterInfo& info, int versionHint,
                  bool automatable);

    // The text of the value rounded half to even; empty outside the texts.
    juce::String getText(float normalisedValue, int maximumLength) const override;

    const std::vector<juce::String>& getEnumTexts() const noexcept { return enumTexts; }

private:
    std::vector<juce::String> enumTexts;
};

class JuceAudioParameterFactory
{
public:
    using json = nlohmann::json;

    // Keeps a copy of the "meta" object of every "parameters" entry that has one.
    explicit JuceAudioParameterFactory(const json& description);
    JuceAudioParameterFactory(const JuceAudioParameterFactory&) = default;
    JuceAudioParameterFactory& operator=(const JuceAudioParameterFactory&) = default;
    virtual ~JuceAudioParameterFactory() = default;

    // A new host parameter, or null when the patch parameter gets none.
    virtual std::unique_ptr<juce::RangedAudioParameter> create(CoreObject& core, ParameterIndex index,
                                                               const ParameterInfo& info, int versionHint,
                                                               const json& meta);
    virtual std::unique_ptr<juce::RangedAudioParameter> createEnum(CoreObject& core, ParameterIndex index,
                                                                   const ParameterInfo& info, int versionHint,
                                                                   const json& meta);
    virtual std::unique_ptr<juce::RangedAudioParameter> createFloat(CoreObject& core, ParameterIndex index,
                                                                    const ParameterInfo& info, int versionHint,
                                                                    const json& meta);

    // The "automate" boolean of meta; true for anything else.
    static bool automate(const json& meta);

    // The stored "meta" object of the entry with this index; null when there is none.
    json getMeta(ParameterIndex index) const;
    const std::unordered_map<std::uint64_t, json>& getMetaByIndex() const noexcept { return metaByIndex; }

protected:
    static bool isEnumerated(const ParameterInfo& info) { return info.enumValues != nullptr && info.steps >= 1; }

    std::unordered_map<std::uint64_t, json> metaByIndex;
};
} // namespace PRT
