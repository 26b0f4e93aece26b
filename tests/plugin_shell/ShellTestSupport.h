/*
 * Lets a test describe a patcher as plain data, run it inside the real processor and read back the
 * events it received. makeTestPatcher() turns the description into the factory the processor
 * takes, and each TestPatcher it makes appends to the Recorder the test still holds. The Recorder
 * also works the other way: its flags change what the patcher does from the next call on. It has
 * no lock, so a test must not touch it while another thread is processing. The remaining helpers
 * describe signal inlets and outlets and read back bus names.
 */
#pragma once

// Shared pieces of the plug-in shell tests: the framework's GUI support for the whole run, and a
// small patcher whose parameters, channel counts and reports a test chooses.

#include "PRT_JuceAudioProcessor.h"
#include "PRT_NullPatcher.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>
#include <vector>

namespace shelltest
{
// The test thread is the message thread; posted updates are run with handleUpdateNowIfNeeded.
struct TestParameter
{
    // A name alone gives a visible, continuous parameter from 0 to 1 that starts at 0.
    TestParameter(std::string n, double min = 0, double max = 1, double init = 0, std::vector<const char*> texts = {},
                  bool isVisible = true, std::string unitText = {})
        : name(std::move(n)), minimum(min), maximum(max), initial(init), enumTexts(std::move(texts)),
          visible(isVisible), unit(std::move(unitText))
    {
    }
    std::string name;
    double minimum = 0;
    double maximum = 1;
    double initial = 0;
    // Only the pointers are kept, so the texts must outlive the parameter and every patcher made
    // from it; string literals do.
    std::vector<const char*> enumTexts; // stepped when not empty
    bool visible = true;
    std::string unit;
};

// What the patcher saw, kept apart so the test can read it after the engine took the patcher.
struct Recorder
{
    std::vector<double> tempos;
    std::vector<std::int64_t> timeSignatures; // numerator, denominator pairs
    std::vector<double> beatTimes;
    std::vector<int> transport;
    std::vector<PRT::MidiEvent> midi;
    // Values as they arrived, before clamping to the range; normalised events appear here already
    // converted.
    std::vector<std::pair<PRT::ParameterIndex, double>> parameterEvents;
    // Sent as a number message on every block while set.
    bool sendLatency = false;
    // Read afresh in each process call, so a test can change it between blocks.
    double latency = 0;
    // When set, conversions from normalised values return their argument (enum rounding tests).
    bool identityConversion = false;
};

// Holds the current parameter values itself and puts everything it observes into the shared
// Recorder. An index past the last parameter is tolerated throughout: reads give a fallback and
// writes are dropped.
class TestPatcher : public PRT::NullPatcher
{
public:
    TestPatcher(std::vector<TestParameter> parameters, std::shared_ptr<Recorder> recorder, PRT::Index inputs = 2,
                PRT::Index outputs = 2)
        : params(std::move(parameters)), values(params.size()), rec(std::move(recorder)), numInputs(inputs),
          numOutputs(outputs)
    {
        // Initial values are taken as given, with neither clamping nor a notification to the
        // engine.
        for (std::size_t i = 0; i < params.size(); ++i)
            values[i] = params[i].initial;
    }

    PRT::ParameterIndex getNumParameters() const override { return params.size(); }
    PRT::ConstCharPointer getParameterName(PRT::ParameterIndex i) const override
    {
        return i < params.size() ? params[i].name.c_str() : "bogus";
    }
    // The name doubles as the identifier, so parameters need distinct names wherever a test tells
    // them apart by id.
    PRT::ConstCharPointer getParameterId(PRT::ParameterIndex i) const override { return getParameterName(i); }
    void getParameterInfo(PRT::ParameterIndex i, PRT::ParameterInfo* info) const override
    {
        // For an unknown index the caller's structure stays untouched.
        if (i >= params.size())
            return;
        const auto& p = params[i];
        info->min = p.minimum;
        info->max = p.maximum;
        info->initialValue = p.initial;
        // A continuous parameter reports 0 steps. The text and unit pointers refer to storage
        // inside `params`, which does not change after construction, so they stay valid as long as
        // the patcher lives.
        info->steps = static_cast<std::int32_t>(p.enumTexts.size());
        info->visible = p.visible;
        if (!p.enumTexts.empty())
            info->enumValues = p.enumTexts.data();
        info->unit = p.unit.c_str();
    }
    PRT::ParameterValue getParameterValue(PRT::ParameterIndex i) override { return i < values.size() ? values[i] : 0; }
    void setParameterValue(PRT::ParameterIndex i, PRT::ParameterValue v, PRT::MillisecondTime) override
    {
        if (i >= values.size())
            return;
        // The engine is told the stored value, not the requested one: 1.5 on a range of 0 to 1 is
        // kept and announced as 1.
        values[i] = constrainParameterValue(i, v);
        getEngine()->notifyParameterValueChanged(i, values[i], false);
    }
    PRT::ParameterValue constrainParameterValue(PRT::ParameterIndex i, PRT::ParameterValue v) const override
    {
        if (i >= params.size())
            return v;
        return std::clamp(v, params[i].minimum, params[i].maximum);
    }
    PRT::ParameterValue convertToNormalizedParameterValue(PRT::ParameterIndex i, PRT::ParameterValue v) const override
    {
        if (i >= params.size())
            return v;
        const auto& p = params[i];
        // Linear, and clamped first so that the result stays within 0 to 1: on a range of -10 to
        // 10, 5 gives 0.75 and -20 gives 0. The maximum must lie above the minimum, since their
        // difference is the divisor.
        return (std::clamp(v, p.minimum, p.maximum) - p.minimum) / (p.maximum - p.minimum);
    }
    PRT::ParameterValue convertFromNormalizedParameterValue(PRT::ParameterIndex i, PRT::ParameterValue n) const override
    {
        // This return comes before the clamp, so with identityConversion set even values outside 0
        // to 1 pass unchanged.
        if (rec->identityConversion || i >= params.size())
            return n;
        const auto& p = params[i];
        // Nothing is rounded to a step, even for enums: 0.5 on a range of 0 to 3 gives 1.5.
        return p.minimum + std::clamp(n, 0.0, 1.0) * (p.maximum - p.minimum);
    }

    PRT::Index getNumInputChannels() const override { return numInputs; }
    PRT::Index getNumOutputChannels() const override { return numOutputs; }

    void process(const PRT::SampleValue* const* inputs, PRT::Index ins, PRT::SampleValue* const* outputs,
                 PRT::Index outs, PRT::Index frames) override
    {
        PRT::NullPatcher::process(inputs, ins, outputs, outs, frames);
        if (rec->sendLatency)
            getEngine()->sendNumMessage(PRT::JuceAudioProcessor::kLatencyTag, 0, rec->latency,
                                        getEngine()->getCurrentTime());
    }

    void processParameterEvent(PRT::ParameterIndex i, PRT::ParameterValue v, PRT::MillisecondTime t) override
    {
        // Recorded before setParameterValue() clamps the value or ignores the index, so the test
        // sees exactly what was sent.
        rec->parameterEvents.emplace_back(i, v);
        setParameterValue(i, v, t);
    }
    void processNormalizedParameterEvent(PRT::ParameterIndex i, PRT::ParameterValue v, PRT::MillisecondTime t) override
    {
        // Converts first and then takes the same path as a plain event, so either kind leaves one
        // entry in parameterEvents.
        processParameterEvent(i, convertFromNormalizedParameterValue(i, v), t);
    }
    void processMidiEvent(PRT::MillisecondTime t, std::int32_t port, const std::uint8_t* data, PRT::Index length) override
    {
        PRT::MidiEvent e;
        e.time = t;
        e.port = port;
        e.length = length;
        // At most three bytes are copied while `length` keeps the full size, so a longer message
        // shows only its beginning.
        std::copy(data, data + std::min<PRT::Index>(length, 3), e.data);
        rec->midi.push_back(e);
    }
    void processTempoEvent(PRT::MillisecondTime, double tempo) override { rec->tempos.push_back(tempo); }
    void processTransportEvent(PRT::MillisecondTime, PRT::TransportState state) override
    {
        rec->transport.push_back(static_cast<int>(state));
    }
    void processBeatTimeEvent(PRT::MillisecondTime, double beatTime) override { rec->beatTimes.push_back(beatTime); }
    void processTimeSignatureEvent(PRT::MillisecondTime, std::int64_t numerator, std::int64_t denominator) override
    {
        // One event adds two entries: 7/8 appends 7 and then 8.
        rec->timeSignatures.push_back(numerator);
        rec->timeSignatures.push_back(denominator);
    }

private:
    // Must stay declared before `values`: members are initialised in declaration order, and
    // `values` takes its size from this vector.
    std::vector<TestParameter> params;
    std::vector<double> values;
    std::shared_ptr<Recorder> rec;
    PRT::Index numInputs;
    PRT::Index numOutputs;
};

inline PRT::JuceAudioProcessor::PatcherFactory makeTestPatcher(std::vector<TestParameter> parameters,
                                                                std::shared_ptr<Recorder> recorder,
                                                                PRT::Index inputs = 2, PRT::Index outputs = 2)
{
    // Captures by copy, so the factory can outlive the arguments and be called repeatedly. Each
    // patcher gets its own parameters, but all of them write to the same recorder.
    return [=] {
        return PRT::UniquePtr<PRT::PatcherInterface>(new TestPatcher(parameters, recorder, inputs, outputs));
    };
}

// A description with "inlets" and "outlets" of the given numbers of signal channels.
inline nlohmann::json ioDescription(int inlets, int outlets)
{
    nlohmann::json d = nlohmann::json::object();
    // Creating the array first makes a count of 0 an empty list instead of a missing key. Indices
    // and tags start at 1, so two inlets are tagged in1 and in2.
    d["inlets"] = nlohmann::json::array();
    for (int i = 1; i <= inlets; ++i)
        d["inlets"].push_back({{"type", "signal"}, {"index", i}, {"tag", "in" + std::to_string(i)}, {"meta", ""}});
    d["outlets"] = nlohmann::json::array();
    for (int i = 1; i <= outlets; ++i)
        d["outlets"].push_back({{"type", "signal"}, {"index", i}, {"tag", "out" + std::to_string(i)}, {"meta", ""}});
    return d;
}

inline std::vector<std::string> busNames(juce::AudioProcessor& p, bool isInput)
{
    // Names stand in bus order, so entry i belongs to bus i of the chosen direction.
    std::vector<std::string> names;
    for (int i = 0; i < p.getBusCount(isInput); ++i)
        names.push_back(p.getBus(isInput, i)->getName().toStdString());
    return names;
}
} // namespace shelltest
