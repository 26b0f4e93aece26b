#pragma once

// "Blur~": the first stage of the "EXT" chain. Each channel passes two allpass stages whose delay
// times four slow cosine modulators move, and a one-pole low-pass; each result also goes through
// two more allpass stages and a second low-pass into the opposite channel at half level. A
// 1000 ms modulation clock draws each modulator's rate at random between 0 and 0.1 Hz. The
// chain writes the low-passes' cutoff from its settings list.

#include "PRT_PatchSupport.h"
#include "dsp/OnePole.h"
#include "output/DiffuserPass.h"
#include "output/DiffuserSteps.h"

#include <array>
#include <cstdint>

namespace PRT::patch {

class AllpassDiffuser : public PatcherBase {
public:
    static constexpr const char* kName = "Blur~";
    static constexpr Index kNumStages = 8;
    static constexpr Index kNumLines = 2 * kNumStages;
    static constexpr Index kNumModulators = 4;
    static constexpr std::uint64_t kMaximumDelay = 44100; // samples, whatever the rate
    static constexpr std::uint64_t kLineFrames = 65536;
    static constexpr ClockIndex kModulationClock = 1935387534;
    static constexpr ClockIndex kStartupEvent = -871642103;
    static constexpr double kModulationIntervalMs = 1000;
    // The modulators' cosine takes the phase times this, not 2 pi: their period is 1.0013 cycles.
    static constexpr double kPhaseScale = 6.28;
    enum Modulator : Index { A = 0, B = 1, C = 2, D = 3 };

    ~AllpassDiffuser() override;

    void initialize() override;
    using PatcherBase::initialize;
    Index getNumInputChannels() const override { return 2; }
    Index getNumOutputChannels() const override { return 2; }
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;

    DataRefIndex getNumDataRefs() const override { return DataRefIndex(kNumLines); }
    DataRef* getDataRef(DataRefIndex index) override;
    ConstCharPointer resolveTag(MessageTag tag) const override;
    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    void processListMessage(MessageTag, MessageTag, MillisecondTime, const list&) override {}
    void processClockEvent(MillisecondTime time, ClockIndex index, bool hasValue, ParameterValue value) override;
    void processDataViewUpdate(DataRefIndex index, MillisecondTime time) override;

    // --- what the top level does for this object at its initialisation ---
    // Box formats, the four generators seeded from the shared one (A, B, C, D; the caller holds
    // its lock), and the request for every line.
    void initializeObjects();
    // Allocates and zeroes the lines and announces each data reference.
    void allocateDataRefs();
    // Schedules the start-up event at the current time.
    void startup();

    // The chain's settings list, item 2: the cutoff of all four low-passes (Hz).
    void setCutoff(double hz);

    // One delay line of an allpass stage.
    struct Line {
        DelayLine storage;               // one channel, kLineFrames once built
        std::uint64_t readPosition = 0;  // next frame written; reads count back from here
        std::uint64_t writePosition = 0; // frame written last
        // The mask the network reads and writes through: that of the working part (see
        // workingFrames) where the line's frames are a power of two above it, else the line's own.
        // The positions above still count to the line's frames.
        std::uint64_t workMask = 0;
    };
    struct ModulatorState {
        double phase = 0;                      // cycles, kept within [0, 1] by one step either way
        double perHertz = 1.0 / 44100;         // phase step per Hz of rate: 1 / sample rate
        double rate = 1;                       // Hz
        NumberBox box;                         // the rate box, ten times the rate
        double divisor = 10;
        RandomGenerator random;
        double range = 1;
    };

    // Line of the data reference with that index: 2k feed-forward, 2k + 1 feedback.
    std::array<Line, kNumLines> lines;
    std::array<ModulatorState, kNumModulators> modulators;
    // Low-passes: left, right, cross-to-right, cross-to-left.
    std::array<OnePole, 4> lowPasses;
    double toggle_obj_44 = 0; // the modulation clock runs while 1
    // The whole network runs in one pass wherever it can (see DiffuserPass.h) unless this is
    // false; the blocks each way are counted.
    bool wholePass = true;
    // The network's delays never reach further back than its longest stage time (6.5 ms), a few
    // hundred samples, so it works in the first part of each line that holds them: the frames of
    // workingFrames. The rest of the 65536 frames would never be read, and a block's writes then
    // land where the blocks just before wrote, still in the cache, rather than where the network
    // last wrote more than a second ago. The positions stay the same; the reads' fractions count
    // from the part's length rather than the line's, the same values on a finer grid, so the
    // outputs agree with the whole lines' to within about 1e-11. False: the whole lines. Read when
    // the lines are built (preparation, a rebuild or a data-view update), not every block.
    bool workingPart = true;
    static constexpr std::uint64_t kLeastWorkingFrames = 2048; // a few blocks between wraps
    // A power of two of at least kLeastWorkingFrames above the longest delay the stages can read
    // at `rate` (their longest times with the modulators at their extremes, within `maximum`)
    // and the sample its interpolation reads past it.
    static std::uint64_t workingFrames(double rate, double maximum);
    struct PassCounts {
        std::uint64_t staged = 0;
        std::uint64_t whole = 0;             // of which the cosines ran first (a phase may wrap):
        std::uint64_t wholeAfterCosines = 0;
        std::uint64_t steadyChunks = 0, checkedChunks = 0; // of the pass's groups (see DiffuserPass)
        std::uint64_t checkedGroups = 0;                   // groups of four within the checked chunks
        std::uint64_t stepsReused = 0; // passes turning with the turns of a block before
        // Blocks that worked out again whether the lines' memory and the rate fit the pass (the
        // others kept what a block before found).
        std::uint64_t fitsWorkedOut = 0;
    } passCounts;
    // The pass's turns and chunk arcs of the modulators' steps, while these hold.
    diffuser::StepsKept keptSteps;
    std::int64_t seedOffset = 0; // voice index, part of the generators' seed
    bool isSetUp = false;

    // Data-reference index of the feed-forward line of stage s (1 to 8); the feedback line follows.
    static Index firstLineOf(Index stage);
    // One modulation clock tick's draws, D then C then B then A (also the clock's own work).
    void drawRates();

private:
    void setRate(Index modulator, double boxValue);
    void tick();
    void startupMessage();
    void restartClock();
    void rebuildLine(Index k);
    void setWorkMask(Line& line) const;
    // A stage's delay times for a block (samples, within the lines) and the shortest of them.
    struct StageTimes {
        const double* delays;
        double shortest;
    };
    // Two low-passes run after a stage, four samples at a time as the whole pass runs them: `own`
    // over the stage's output into `ownOut`, `other` over `otherIn` into `otherOut` (none of them
    // the stage's input or output).
    struct StageLowPasses {
        OnePole& own;
        double* ownOut;
        OnePole& other;
        const double* otherIn;
        double* otherOut;
    };
    // Runs stage s (1 to 8) on n samples, and the low-passes where given.
    void runStage(Index stage, const double* in, const StageTimes& times, double gain, double* out, Index n,
                  const StageLowPasses* lowPasses = nullptr);
    // The four modulators' signals into _mod.
    void runModulators(Index n);
    // The block in one pass where every stage's lines move together past their first write and
    // every delay is long enough; false (nothing done) elsewhere.
    bool runWholePass(const SampleValue* inL, const SampleValue* inR, SampleValue* outL, SampleValue* outR, Index n);
    // What the whole pass asks of the lines' memory (one size, one maximum) and of the rate (every
    // stage's delays within the bounds), which only a rebuild, a data-view update or another rate
    // changes: worked out after one of them, not every block; and the stages' rings.
    struct PassFit {
        bool known = false;
        bool fits = false;
        double rate = 0;
        double maximum = 0; // the rings' limit on a delay
        std::array<DiffuserPass::Rings, kNumStages> stages{};
    };
    void workOutFit(double rate);
    PassFit _fit;

    // Work signals, maxBlock doubles each: the four modulators, two stage outputs, two delay-time
    // signals (samples), and the left and right low-pass outputs.
    std::array<SampleValue*, 4> _mod{};
    SampleValue* _stageA = nullptr;
    SampleValue* _stageB = nullptr;
    SampleValue* _timeA = nullptr;
    SampleValue* _timeB = nullptr;
    SampleValue* _left = nullptr;
    SampleValue* _right = nullptr;
};

} // namespace PRT::patch
