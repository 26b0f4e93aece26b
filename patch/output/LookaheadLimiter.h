#pragma once

// "LIM-2": the stereo lookahead limiter, the last signal stage of the output path. Its input is
// the stage's signal after trim and "Volume"; its outputs are the limited pair (crossfaded with
// the unlimited one by the "Limiter" switch) and the two per-sample gains that the activity
// signal reads. Settings come from the store's limiter list, the switch from "PARAM-limiters".
//
// The list's times are kept in milliseconds and converted again whenever the sample rate
// changes, so a new host rate never leaves a lookahead or release measured at the old one. The
// unlimited path runs through a delay of the same lookahead, so both switch positions (and the
// crossfade between them) have one delay.

#include "PRT_PatchSupport.h"
#include "dsp/CrossfadeRamp.h"
#include "output/LimiterPairs.h"

#include <array>
#include <cstdint>
#include <vector>

namespace PRT::patch {

class LookaheadLimiter : public PatcherBase {
public:
    static constexpr double kLn1000 = 6.9077552789821; // -ln 0.001
    static constexpr double kDcPole = limiter::kDcPole;
    static constexpr double kMaximumDelaySeconds = 0.1;

    // One channel's settings and state.
    struct Channel {
        double outputGain = 0; // linear
        double lookahead = 0;  // samples (fractional): the delay and the hold length
        double threshold = 0;  // linear amplitude
        double c = 0;          // smoothing coefficient per sample
        double c8 = 0;         // its eighth root (0 where that is not finite), set with it
        double r = 0;          // release factor per sample
        double link = 0;       // 0..1
        double x1 = 0, y1 = 0; // DC blocker
        double G = 0, v = 0, u = 0;
        double hold = 0; // samples without overload
        DelayLine line;  // lookahead memory of the DC-blocked input
        DelayLine dry;   // the raw input, delayed alike for the unlimited path
        std::uint64_t p = 0, q = 0; // write position and previous write position of both lines
    };

    ~LookaheadLimiter() override;

    void initialize() override;
    using PatcherBase::initialize;
    Index getNumInputChannels() const override { return 2; }
    Index getNumOutputChannels() const override { return 4; }
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    // Outputs: limited left and right, then the left and right gain.
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;

    DataRefIndex getNumDataRefs() const override { return 2; }
    DataRef* getDataRef(DataRefIndex index) override;
    void processDataViewUpdate(DataRefIndex index, MillisecondTime time) override;

    // Object initialisation: both lines sized for the initial rate, gains and stages 0.
    void initializeObjects();
    void allocateDataRefs();

    // A limiter settings list [-, gain dB, lookahead ms, threshold dB, smoothing ms, release ms,
    // link, -]; only the items present apply (the caller stamps this child's time first).
    void receiveSettings(const list& settings);
    // "Limiter": 1 limits, 0 passes the (equally delayed) input, over a 30 ms crossfade from the
    // event's sample.
    void setRampTarget(double target);

    // The delay both paths have now, in samples (fractional).
    double delaySamples() const;

    std::array<Channel, 2> channels;
    // Off: every block takes the general path (a test compares the two).
    bool wholeDelayPath = true;
    // The whole-delay path's chunk: samples whose gain computers hold still together.
    static constexpr Index kChunk = limiter::kPairChunk;
    // Diagnostics: chunks of the whole-delay path whose gain computers held still below the
    // threshold, so that their recursion was not run sample by sample.
    std::uint64_t stillChunks = 0;
    // Of those, chunks whose output left out the dry path: the switch settled at 1, and no read
    // that could change the output through it.
    std::uint64_t cleanChunks = 0;
    // "Limiter": with nothing pending, a target later in the block waits for its sample.
    CrossfadeRamp ramp{30, true};

    // Times as the list gave them (ms); converted at the current rate. A time no list has given
    // yet keeps its initial 0 coefficient.
    double lookaheadMs = 0, smoothingMs = 0, releaseMs = 0;
    bool hasLookahead = false, hasSmoothing = false, hasRelease = false;

private:
    void convertTimes();
    void rebuildLines();
    // A channel's two lines over the block: the lookahead line's output into `delayed`, the dry
    // path's into `dryOut`. Without memory (or samples) the channel gives silence and its held gain
    // instead, and false.
    bool runLines(Channel& ch, const double* x, const double* raw, double* limited, double* dryOut, double* gain,
                  double* delayed, Index n);

    // The whole-delay path (see runWhole): its delay, or 0 where the general path must run.
    double wholeDelay(Index n) const;
    // With the switch settled it gives the output in the same pass; else the limited and the dry
    // pairs, then crossfade.
    bool runWhole(const double* inL, const double* inR, double* outL, double* outR, double* gainL, double* gainR,
                  Index n);
    // Any delay: DC blockers and detectors, then the lines, then the gain computers.
    void runGeneral(const double* inL, const double* inR, double* gainL, double* gainR, Index n);
    // The switch's crossfade of dryL/R and limL/R into the output, with the output gains.
    void crossfade(double* outL, double* outR, Index n);

    bool linesSetUp = false;
    // maxBlock doubles each: DC-blocked left and right, the lookahead lines' outputs, the left and
    // the right detector, the ramp, the delayed raw input and the limited signal of each channel.
    SampleValue* dcL = nullptr;
    SampleValue* dcR = nullptr;
    SampleValue* delayedL = nullptr;
    SampleValue* delayedR = nullptr;
    SampleValue* maxLR = nullptr;
    SampleValue* detector = nullptr;
    SampleValue* rampOut = nullptr;
    SampleValue* dryL = nullptr;
    SampleValue* dryR = nullptr;
    SampleValue* limL = nullptr;
    SampleValue* limR = nullptr;
    // The whole-delay path's lookahead reads, interleaved pairs: up to maxBlock + 1 from the
    // rings, then the block's DC-blocked pairs (2 x (2 maxBlock + 1) doubles). The dry path's
    // alike: from the dry rings, then the block's raw pairs.
    std::vector<double> dcPairs;
    std::vector<double> rawPairs;
};

} // namespace PRT::patch
