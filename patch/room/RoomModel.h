#pragma once

// Child "CONTOUR" of the top-level patcher: the room model. Once per block it pans the 32
// speaker signals onto eight room directions ("vpab" voices, muted beyond the speaker count by
// "mute32"), makes the early reflections of each direction ("early" voices), filters their
// reverb send ("p_obj-7") into the late reverberation ("late"), and returns the eight room
// channels, early part plus late part. Settings reach it from the settings store's room slots;
// speaker positions from the inport "positions-to-PRT".

#include "room/EarlyReflectionVoice.h"
#include "room/SendFilter.h"
#include "room/SignalSet.h"
#include "room/SpeakerPanner.h"
#include "room/late/LateReverb.h"

#include <array>

namespace PRT::patch {

// The patch's names for the room model's classes.
using PRTSubpatcher_12436 = PannerVoiceMuting;
using PRTSubpatcher_12437 = SpeakerPanner;
using PRTSubpatcher_12438 = EarlyReflectionVoice;
using PRTSubpatcher_12406 = VoiceSetup;
using PRTSubpatcher_12397 = DirectionTables;
using PRTSubpatcher_12407 = TapMix;
using PRTSubpatcher_12408 = ReflectionTaps;
using PRTSubpatcher_12404 = SyncSplit;
using PRTSubpatcher_12405 = TapScale;
using PRTSubpatcher_12439 = LateReverb;
using PRTSubpatcher_12440 = SendFilter;

class PRTSubpatcher_12555 : public PatcherBase, public SyncReceiver {
public:
    static constexpr const char* kName = "CONTOUR";
    static constexpr Index kNumInputs = 48;
    static constexpr Index kNumOutputs = 24;
    static constexpr Index kNumPannerVoices = 32;
    static constexpr Index kNumEarlyVoices = 8;

    PRTSubpatcher_12555() = default;
    ~PRTSubpatcher_12555() override;

    void initialize() override;
    using PatcherBase::initialize;
    Index getNumInputChannels() const override { return 32; }
    Index getNumOutputChannels() const override { return 0; }
    Index getNumSignalInParameters() const override { return 16; }
    Index getNumSignalOutParameters() const override { return 24; }
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    // Inputs 0..31 the speakers, 32..47 extra send and loop inputs; output 0 and 9..15 the room
    // channels 0..7, 1..8 the unfiltered send, 16..23 the late loop signals (absent outputs are
    // not written).
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;
    // The part of a block before the late reverberation: voice muting, panners, early voices and
    // the send filter. `in` holds the 48 inputs, `out` the 24 outputs (only 1..8 are written).
    void processEarlyPart(const SampleValue* const* in, SampleValue* const* out, Index n);
    // The early part's last block: room sums 0..7, then send sums 8..15.
    const SampleValue* earlySignal(Index k) const { return k < 8 ? _roomSums[k] : _signals[kE + k]; }
    // Send k of the last block as the late part takes it: with its extra input, filtered.
    const SampleValue* filteredSend(Index k) const { return _signals[kS + k]; }
    // On a flat layout the lower-ring voices repeat the upper ring's work: a voice whose lines and
    // bus are those of the voice four before it takes that voice's taps, its filtered mix where
    // its filters match, and a room sum of the very terms of the one four before it is that sum.
    // Where only the first speakers are between the rings, a lower-ring bus shares the sum of their
    // terms with its upper one.
    // `shareRingWork` false makes every voice do its own (the tests compare the two); lastShared()
    // counts what the last block took over.
    struct SharedWork {
        int busTerms = 0; // leading terms a lower-ring bus summed with its upper one
        int taps = 0;
        int filters = 0;
        int roomSums = 0;
    };
    bool shareRingWork = true;
    SharedWork lastShared() const { return _shared; }
    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value) override;
    void processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& values) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    void processDataViewUpdate(DataRefIndex index, MillisecondTime time) override;
    ConstCharPointer resolveTag(MessageTag tag) const override;
    void getPreset(PatcherStateInterface& state) override;
    void setPreset(MillisecondTime time, PatcherStateInterface& state) override;

    // --- the speaker position input (inport "positions-to-PRT") ---
    void receivePositions(const list& positions);
    void receivePositionsNumber(double x);
    void receivePositionsBang();

    // --- the settings store's room slots, each with the list of the applied "Contour" value ---
    void receiveSendFilterSettings(const list& pair);       // "t[3]"
    void receiveDirectionSpread(const list& values);        // "t[2]"
    void receiveEarlyDirectionalFilter(const list& pair);   // "t[5]"
    void receiveRoomSettings(const list& values);           // "t[6]"
    void receiveDampingCutoff(const list& values);          // "t[4]"

    // The receive "sync": the late control's tap settings, to every early voice.
    void receiveSync(const list& sync, MillisecondTime time) override;

    // The mute inputs of the two voice arrays: [voice number (0 = all), mute value].
    void vpabMute(double voice, double mute);
    void earlyMute(double voice, double mute);

    PannerVoiceMuting mute32;
    std::array<SpeakerPanner, kNumPannerVoices> vpab;
    std::array<EarlyReflectionVoice, kNumEarlyVoices> early;
    LateReverb late;
    SendFilter p_obj_7;

private:
    // Direction buses D0..D7, early sums E0..E15, send S0..S7 (filtered in place), the taps
    // T0..T7 of the early voice at work.
    enum : std::size_t { kD = 0, kE = 8, kS = 24, kT = 32, kNumSignals = 40 };
    SignalSet<kNumSignals> _signals;
    list _positions; // the list the number form makes
    std::array<Biquad, 16> _idleFilters{}; // lanes of muted voices: no coefficients, silent
    const SampleValue* _buses[8] = {}; // the direction buses of the block (a lower-ring bus may be its upper one)
    // The room sums of the block: a lower-ring sum of the very terms of its upper-ring sum is that sum.
    const SampleValue* _roomSums[8] = {};
    // Voices k and k + 4 (k < 4) ended the last block with the same samples at the same places in
    // the memory of their settled lines, _sameLinesAt[k] (cleared wherever memory may change
    // otherwise); a flat layout keeps them so, and they are then compared once, not every block.
    SharedWork _shared;
    bool _sameLines[4] = {};
    const double* _sameLinesAt[4][2] = {};

    // Voice v + 4's block on its lines is bit for bit voice v's (the same taps of the same memory).
    bool sameLineBlock(Index v, const TapMix::LineTaps& a, const TapMix::LineTaps& b) const;
    void forgetSameLines();
};

} // namespace PRT::patch
