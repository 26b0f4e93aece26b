/*
 * Turns the parameters of a patch into host parameters whose current values live in the core
 * object alone: reading, writing and converting a value goes to the core each time. The factory
 * first collects the "meta" objects of the patch description by parameter index; create() then
 * picks the enumerated or the plain kind from the parameter's info and takes only the automation
 * flag from meta. The core is held by reference, so it must outlive the parameters made here.
 */
#include "PRT_JuceAudioParameterFactory.h"

#include "OV_JuceCompat.h"

#include <cmath>
#include <cstdio>
#include <iostream>

namespace PRT
{
// Each byte passes through unsigned char first, so that 0xE9 becomes character 233 and not a
// negative number where char is signed. A null text gives an empty string.
juce::String fromPatchText(const char* text)
{
    juce::String result;
    if (text == nullptr)
        return result;
    for (const char* p = text; *p != 0; ++p)
        result += juce::String::charToString(static_cast<juce::juce_wchar>(static_cast<unsigned char>(*p)));
    return result;
}

// Reverses fromPatchText for characters below 256; others do not fit one byte and become '?'.
std::string toPatchText(const juce::String& text)
{
    std::string result;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p) {
        const auto c = *p;
        result.push_back(static_cast<char>(c < 256 ? c : '?'));
    }
    return result;
}

bool readInt32(const nlohmann::json& value, std::int32_t& result)
{
    if (value.is_number_integer()) {
        result = value.get<std::int32_t>();
        return true;
    }
    if (!value.is_number_float())
        return false;
    const double number = value.get<double>();
    // The limits are exclusive because the cast cuts the fraction: -2147483648.5 still becomes
    // -2147483648. The negated form makes a NaN fail as well; casting a value that does not fit
    // would be undefined.
    if (!(number > -2147483649.0 && number < 2147483648.0))
        return false;
    result = static_cast<std::int32_t>(number);
    return true;
}

// The sum wraps modulo 2^32. "ab" gives 97 * 65599 + 98 = 6363201; a null or empty id gives 0.
std::uint32_t hashParameterId(const char* id)
{
    std::uint32_t h = 0;
    for (const char* p = id; p != nullptr && *p != 0; ++p)
        h = h * 65599u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*p)));
    return h;
}

// Zero padding keeps the length fixed, so "ab" becomes "hashed_0x00611841". The buffer holds eight
// digits and the terminating zero.
juce::String hashedParameterId(const char* id)
{
    char digits[9];
    std::snprintf(digits, sizeof(digits), "%08x", static_cast<unsigned>(hashParameterId(id)));
    return juce::String("hashed_0x") + juce::String(digits);
}

namespace
{
// A stepped parameter gets a linear range with interval 1. Otherwise the framework raises the
// normalised position to the power 1 / skew, so the skew is the reciprocal of the exponent: from 0
// to 100 with exponent 2, skew 0.5 maps position 0.5 to 25. The exponent must not be zero there.
juce::NormalisableRange<float> makeRange(const ParameterInfo& info)
{
    const auto start = static_cast<float>(info.min);
    const auto end = static_cast<float>(info.max);
    if (info.steps != 0)
        return juce::NormalisableRange<float>(start, end, 1.0f, 1.0f, false);
    return juce::NormalisableRange<float>(start, end, 0.0f, static_cast<float>(1.0 / info.exponent), false);
}

// Nearest integer, halves to the even neighbour (independent of the floating-point rounding mode).
double roundHalfToEven(double x)
{
    const double lower = std::floor(x);
    const double fraction = x - lower;
    if (fraction < 0.5)
        return lower;
    if (fraction > 0.5)
        return lower + 1.0;
    // Exactly halfway: 2.5 has the even floor 2 and stays there, 3.5 goes up to 4. A NaN also gets
    // here and stays a NaN.
    return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}
} // namespace

// The base class receives the hashed identifier, while getParameterID() answers with the patch's
// own. The 0 to 1 range is a placeholder until the body sets the real one.
FloatParameter::FloatParameter(CoreObject& core, ParameterIndex index, const ParameterInfo& info, int versionHint,
                               bool isAutomatable)
    : juce::RangedAudioParameter(OV::JuceCompat::parameterID(hashedParameterId(core.getParameterId(index)), versionHint),
                                 fromPatchText(core.getParameterName(index))),
      parameterIndex(index), coreObject(core), range(0.0f, 1.0f), automatable(isAutomatable)
{
    label = fromPatchText(info.unit);
    displayName = fromPatchText(info.displayName);
    if (displayName.isEmpty())
        displayName = fromPatchText(core.getParameterId(index));
    defaultValue = static_cast<float>(core.convertToNormalizedParameterValue(index, info.initialValue));
    range = makeRange(info);
}

float FloatParameter::getValue() const
{
    return static_cast<float>(coreObject.getParameterNormalized(parameterIndex));
}

// Compares in float, the precision getValue() returns. This also stops an echo: a change that came
// from the core and is set here again sends nothing back.
void FloatParameter::setValue(float newValue)
{
    // A NaN on either side counts as a change.
    if (newValue == getValue())
        return;
    coreObject.setParameterValueNormalized(parameterIndex, newValue, 0);
}

juce::String FloatParameter::getText(float normalisedValue, int) const
{
    const auto value = static_cast<float>(coreObject.convertFromNormalizedParameterValue(parameterIndex, normalisedValue));
    return juce::String(value, 2);
}

// The framework parses the number at the start of the text, so "440 Hz" is read as 440 and text
// without a number as 0.
float FloatParameter::getValueForText(const juce::String& text) const
{
    return static_cast<float>(coreObject.convertToNormalizedParameterValue(parameterIndex, text.getDoubleValue()));
}

juce::String FloatParameter::getParameterID() const
{
    return fromPatchText(coreObject.getParameterId(parameterIndex));
}

// Copies the first info.steps texts, so enumValues must hold at least that many.
EnumParameter::EnumParameter(CoreObject& core, ParameterIndex index, const ParameterInfo& info, int versionHint,
                             bool isAutomatable)
    : FloatParameter(core, index, info, versionHint, isAutomatable)
{
    if (info.enumValues != nullptr)
        for (std::int32_t i = 0; i < info.steps; ++i)
            enumTexts.push_back(fromPatchText(info.enumValues[i]));
}

juce::String EnumParameter::getText(float normalisedValue, int maximumLength) const
{
    // The rounded value is a zero-based index: with three texts, 1.5 selects the third and 3
    // selects none. The negated test below also turns away a NaN before the cast to an index.
    const double k = roundHalfToEven(coreObject.convertFromNormalizedParameterValue(parameterIndex, normalisedValue));
    if (!(k >= 0.0 && k < static_cast<double>(enumTexts.size())))
        return {};
    return enumTexts[static_cast<std::size_t>(k)].substring(0, maximumLength);
}

// Unusable entries are skipped one by one, and a later entry with the same index replaces an
// earlier one. After an exception the entries stored so far stay.
JuceAudioParameterFactory::JuceAudioParameterFactory(const json& description)
{
    try {
        if (!description.is_object())
            return;
        const auto found = description.find("parameters");
        if (found == description.end() || !found->is_array())
            return;
        for (const auto& entry : *found) {
            if (!entry.is_object())
                continue;
            const auto index = entry.find("index");
            const auto meta = entry.find("meta");
            std::int32_t i = 0;
            if (index == entry.end() || !readInt32(*index, i) || meta == entry.end() || !meta->is_object())
                continue;
            metaByIndex[static_cast<std::uint64_t>(static_cast<std::int64_t>(i))] = *meta;
        }
    } catch (const std::exception& e) {
        std::cerr << "exception reading parameters json " << e.what() << std::endl;
    }
}

// Asks for texts as well as steps, so a stepped parameter without texts becomes a FloatParameter
// with interval 1.
std::unique_ptr<juce::RangedAudioParameter> JuceAudioParameterFactory::create(CoreObject& core, ParameterIndex index,
                                                                              const ParameterInfo& info,
                                                                              int versionHint, const json& meta)
{
    if (isEnumerated(info))
        return createEnum(core, index, info, versionHint, meta);
    return createFloat(core, index, info, versionHint, meta);
}

std::unique_ptr<juce::RangedAudioParameter> JuceAudioParameterFactory::createEnum(CoreObject& core,
                                                                                  ParameterIndex index,
                                                                                  const ParameterInfo& info,
                                                                                  int versionHint, const json& meta)
{
    return std::make_unique<EnumParameter>(core, index, info, versionHint, automate(meta));
}

std::unique_ptr<juce::RangedAudioParameter> JuceAudioParameterFactory::createFloat(CoreObject& core,
                                                                                   ParameterIndex index,
                                                                                   const ParameterInfo& info,
                                                                                   int versionHint, const json& meta)
{
    return std::make_unique<FloatParameter>(core, index, info, versionHint, automate(meta));
}

bool JuceAudioParameterFactory::automate(const json& meta)
{
    if (!meta.is_object())
        return true;
    const auto found = meta.find("automate");
    if (found == meta.end() || !found->is_boolean())
        return true;
    return found->get<bool>();
}

JuceAudioParameterFactory::json JuceAudioParameterFactory::getMeta(ParameterIndex index) const
{
    const auto found = metaByIndex.find(index);
    return found == metaByIndex.end() ? json() : found->second;
}
} // namespace PRT
