#pragma once

// The speaker panner "vpab" and its voice muting "mute32". Voice n of the panner takes speaker
// signal n of "CONTOUR" and adds it into the eight direction buses: the elevation splits it with
// equal power between the upper ring (D0..D3) and the lower ring (D4..D7), the azimuth pans it
// circularly with equal power over each ring's four directions. Positions come from the speaker
// position list; mute32 silences the voices beyond the list's speaker count.

#include "PRT_PatchSupport.h"
#include "dsp/SumKernels.h"

#include <array>

namespace PRT::patch {

class SpeakerPanner : public PatcherBase {
public:
    static constexpr Index kNumInputs = 32;
    static constexpr Index kNumOutputs = 8;

    void initialize() override;
    using PatcherBase::initialize;
    Index getNumInputChannels() const override { return kNumInputs; }
    Index getNumOutputChannels() const override { return kNumOutputs; }
    void prepareToProcess(double rate, Index maxFrames, bool force) override { prepareBase(rate, maxFrames, force); }
    // Adds the voice's speaker into the eight direction buses (outputs 0..7), which the caller
    // cleared; a muted voice returns at once.
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;
    // The same block as terms for the caller to sum: appends {speaker, ring gain, pan gain} to the
    // list of each bus the voice feeds (`counts[b]` terms in `terms[b]` so far); a muted voice
    // adds none.
    void addTerms(const SampleValue* const* inputs, Index numInputs, Index frames, PannedTerm (*terms)[32],
                  std::size_t* counts);
    void processClockEvent(MillisecondTime time, ClockIndex index, bool, ParameterValue) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value) override;
    ConstCharPointer resolveTag(MessageTag tag) const override;

    // Schedules the voice's start-up at the engine's current time.
    void startup();
    // The start-up action: unmute, take input n and pair n of later position lists.
    void startupAction();
    // A speaker position list: azimuths at even positions, elevations at odd ones.
    void receivePositions(const list& positions);

    // Equal-power gain of ring k (0 upper, 1 lower) at ring position p.
    static double ringGain(double p, double k);
    // Equal-power gain of pan channel c (0..3) at azimuth position w, circular over four channels.
    static double panGain(double w, int c);
    // The azimuth position w of an azimuth in degrees.
    static double azimuthPosition(double azimuth);

    std::int64_t voiceNumber = 0;
    double inputChoice = 1;      // k in [k, k + 1) takes speaker k
    double azimuthMatch = 0;     // list index (1-based) of the voice's azimuth
    double elevationMatch = 0;   // list index (1-based) of the voice's elevation
    list storedPositions;        // the last speaker position list
    NumberBox number_obj_59;     // azimuth chain
    NumberBox number_obj_169;
    NumberBox number_obj_60;     // elevation chain
    NumberBox number_obj_170;
    double azimuth = 0;          // degrees, as delivered
    double elevation = 0;        // degrees, clipped to [-45, 45]

private:
    // The ring and pan gains of the position they were computed for.
    struct Gains {
        bool valid = false;
        double azimuth = 0, elevation = 0;
        double ring[2] = {0, 0}; // upper, lower
        double pan[4] = {0, 0, 0, 0};
    };
    Gains _gains;

    void takeAzimuth(double value);
    void takeElevation(double value);
};

// "mute32": a voice is unmuted when its number is at most half the length of the last speaker
// position list, muted otherwise.
class PannerVoiceMuting : public ControlPatcher {
public:
    void initialize() override;
    using PatcherBase::initialize;

    void controls(std::array<SpeakerPanner, 32>& voices) { _voices = &voices; }

    void receiveLength(double length);
    // Runs the loop again with the kept length.
    void run();

    double storedLength = 0; // elements of the last position list
    double halfLength = 0;

private:
    std::array<SpeakerPanner, 32>* _voices = nullptr;
};

} // namespace PRT::patch
