#pragma once

// The diffuser's per-sample steps that its stage-by-stage path and its whole-network pass share,
// so that both compute the same operations in the same order: the modulators' cosines by
// rotation and the stages' delay times. Inlined into each run-time clone.

#include "PRT_PatchSupport.h"
#include "dsp/Vectors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace PRT::patch::diffuser {

using vec::v4d;

constexpr Index kNumModulators = 4;
// The modulators' cosine takes the phase times this, not 2 pi: their period is 1.0013 cycles.
constexpr double kPhaseScale = 6.28;

// cos(6.28 p) of the four modulators side by side in the lanes of one vector, by rotation: the
// angle grows by a constant step within a block, so each sample's (cos, sin) pair is the pair of
// four samples before turned by four steps, and the pairs of four successive samples are four
// independent recursions. The pair is computed afresh at the block's start and after every wrap
// of a phase out of [0, 1]; the three samples after it turn it by one step each. Every sample's
// pair so depends only on the samples since the last fresh one, not on how a loop groups them;
// the rotations' rounding stays near 1e-13 over a block.
// The turns of one step and of four for the modulators' steps `dp`: they hold from block to block
// while the steps do.
struct TurnSteps {
    v4d dp = {}, turnCos = {}, turnSin = {}, turn4Cos = {}, turn4Sin = {};

    TurnSteps() = default;
    PRT_VECTOR_INLINE explicit TurnSteps(const double* step)
    {
        vec::load(dp, step);
        for (Index k = 0; k < kNumModulators; ++k) {
            turnCos[k] = std::cos(kPhaseScale * dp[k]);
            turnSin[k] = std::sin(kPhaseScale * dp[k]);
            turn4Cos[k] = std::cos(kPhaseScale * (4 * dp[k]));
            turn4Sin[k] = std::sin(kPhaseScale * (4 * dp[k]));
        }
    }
    // Whether these are the turns of `step`, bit for bit.
    PRT_VECTOR_INLINE bool of(const double* step) const { return std::memcmp(&dp, step, sizeof dp) == 0; }
};

struct CosineTurns {
    v4d p, dp, turnCos, turnSin, turn4Cos, turn4Sin;
    v4d c[4], s[4]; // the pairs of this sample and the three after it

    PRT_VECTOR_INLINE CosineTurns(const double* phase, const double* step) : CosineTurns(phase, TurnSteps(step)) {}
    // With the turns of the steps computed before.
    PRT_VECTOR_INLINE CosineTurns(const double* phase, const TurnSteps& steps)
        : dp(steps.dp), turnCos(steps.turnCos), turnSin(steps.turnSin), turn4Cos(steps.turn4Cos),
          turn4Sin(steps.turn4Sin)
    {
        vec::load(p, phase);
        for (Index j = 0; j < 4; ++j)
            c[j] = s[j] = v4d{0.0, 0.0, 0.0, 0.0};
    }
    // Whether a phase may leave [0, 1] within n samples (each step moves it by at most |step|
    // plus a rounding below 1e-15); where none can, the wrap tests may be left out.
    PRT_VECTOR_INLINE bool mayWrap(Index n) const
    {
        return mayWrap(reinterpret_cast<const double*>(&p), reinterpret_cast<const double*>(&dp), n);
    }
    // The same from the phases and steps alone, without the turns' cosines.
    static PRT_VECTOR_INLINE bool mayWrap(const double* phase, const double* step, Index n)
    {
        bool may = false;
        for (Index k = 0; k < kNumModulators; ++k) {
            const double reach = double(n) * (std::fabs(step[k]) + 1e-15);
            may = may || !(phase[k] - reach > 0 && phase[k] + reach < 1);
        }
        return may;
    }
    // Modulator k's pair computed afresh from its phase, and the three after it by one step each.
    PRT_VECTOR_INLINE void fresh(Index k)
    {
        c[0][k] = std::cos(kPhaseScale * p[k]);
        s[0][k] = std::sin(kPhaseScale * p[k]);
        for (Index j = 1; j < 4; ++j) {
            c[j][k] = c[j - 1][k] * turnCos[k] - s[j - 1][k] * turnSin[k];
            s[j][k] = s[j - 1][k] * turnCos[k] + c[j - 1][k] * turnSin[k];
        }
    }
    // The cosines of one sample into `now`, and the step to the next.
    PRT_VECTOR_INLINE void turn(v4d& now)
    {
        now = c[0];
        p = p + dp;
        const v4d nextCos = c[0] * turn4Cos - s[0] * turn4Sin;
        const v4d nextSin = s[0] * turn4Cos + c[0] * turn4Sin;
#pragma GCC unroll 4
        for (Index j = 0; j < 3; ++j) {
            c[j] = c[j + 1];
            s[j] = s[j + 1];
        }
        c[3] = nextCos;
        s[3] = nextSin;
    }
    // The phases four samples on.
    PRT_VECTOR_INLINE void stepPhasesFour() { stepFour(p, dp); }
    // Phases p four samples of dp on, one sample at a time.
    static PRT_VECTOR_INLINE void stepFour(v4d& p, const v4d& dp)
    {
#pragma GCC unroll 4
        for (Index j = 0; j < 4; ++j)
            p = p + dp;
    }
};

// One modulator's pairs of four successive samples in the lanes of one vector, turned four steps
// at a time: each lane takes the operations of CosineTurns::turn's four-step turn, so the same
// bits, and each modulator turns where it is read, with no lane moved between vectors. Lane 0 is
// the pair of the next sample.
struct ModulatorFours {
    v4d c = {}, s = {}, turnCos = {}, turnSin = {};

    ModulatorFours() = default;
    // Modulator k of `turns`, from the sample it is at.
    PRT_VECTOR_INLINE ModulatorFours(const CosineTurns& turns, Index k)
    {
        c = v4d{turns.c[0][k], turns.c[1][k], turns.c[2][k], turns.c[3][k]};
        s = v4d{turns.s[0][k], turns.s[1][k], turns.s[2][k], turns.s[3][k]};
        vec::splat(turnCos, turns.turn4Cos[k]);
        vec::splat(turnSin, turns.turn4Sin[k]);
    }
    // The cosines of four samples into `now`, and the turn to the four after them.
    PRT_VECTOR_INLINE void turn(v4d& now)
    {
        now = c;
        const v4d turned = c * turnCos - s * turnSin;
        s = s * turnCos + c * turnSin;
        c = turned;
    }
    // Back into modulator k of `turns`, which goes on one sample at a time from here.
    PRT_VECTOR_INLINE void into(CosineTurns& turns, Index k) const
    {
        for (Index j = 0; j < 4; ++j) {
            turns.c[j][k] = c[j];
            turns.s[j][k] = s[j];
        }
    }
};

// Bounds on a turning modulator's cosines over a chunk of samples from its present (cos, sin)
// pair. A chunk's turn moves the pair along an arc of the unit circle whose cosines lie between
// those of its ends, unless it passes an extreme (the sine changes sign), which the bounds then
// take in. Arcs are kept for chunks of the full length and of a half (its half-angle); other
// chunks, and arcs of a radian or more, are bounded by the angle's reach either way. The rotations' rounding (near 1e-13) lies well within the extra 1e-9.
struct ChunkArc {
    static constexpr double kMargin = 1e-9;
    static constexpr Index kLevels = 2;
    Index samples = 0;
    double cosine[kLevels][kNumModulators] = {}, sine[kLevels][kNumModulators] = {};
    bool fits[kNumModulators] = {}; // the full arc is shorter than a radian

    ChunkArc() = default;
    // Over chunks of `samples` samples (a multiple of 4) of `step` cycles each.
    PRT_VECTOR_INLINE ChunkArc(const v4d& step, Index samples) : samples(samples)
    {
        for (Index j = 0; j < kNumModulators; ++j) {
            const double angle = kPhaseScale * (double(samples) * step[j]);
            fits[j] = std::fabs(angle) < 1;
            cosine[0][j] = fits[j] ? std::cos(angle) : 1;
            sine[0][j] = fits[j] ? std::sin(angle) : 0;
            for (Index h = 1; h < kLevels; ++h) {
                cosine[h][j] = std::sqrt(0.5 * (1 + cosine[h - 1][j]));
                sine[h][j] = sine[h - 1][j] / (2 * cosine[h][j]);
            }
        }
    }
    // The level of a chunk of `len` samples, or kLevels for a length of none.
    PRT_VECTOR_INLINE Index levelOf(Index len) const
    {
        for (Index h = 0; h < kLevels; ++h)
            if (len == samples >> h)
                return h;
        return kLevels;
    }
    // From pair (c, s) of modulator j over a chunk of the level's length, where it fits.
    PRT_VECTOR_INLINE void spread(Index level, double c, double s, Index j, double& low, double& high) const
    {
        const double c1 = c * cosine[level][j] - s * sine[level][j];
        const double s1 = s * cosine[level][j] + c * sine[level][j];
        low = std::min(c, c1);
        high = std::max(c, c1);
        // Within a radian of the extreme, both ends' cosines have its sign.
        if (!(s * s1 > 0)) {
            if (c + c1 > 0)
                high = 1;
            else
                low = -1;
        }
        low -= kMargin;
        high += kMargin;
    }
    // From cosine c over `len` samples of `step` cycles each.
    static PRT_VECTOR_INLINE void reach(double c, double step, std::int32_t len, double& low, double& high)
    {
        const double r = double(len) * kPhaseScale * std::fabs(step) + kMargin;
        low = c - r;
        high = c + r;
    }
};

// What the whole-network pass computes from the modulators' steps alone, for chunks of `samples`
// samples, kept by the diffuser from one block to the next while the steps hold.
struct StepsKept {
    bool valid = false;
    TurnSteps turns;
    ChunkArc arc;

    // These for `step` (and the chunks' length), computed again where they are not.
    PRT_VECTOR_INLINE const StepsKept& keep(const double* step, Index samples, bool& reused)
    {
        reused = valid && arc.samples == samples && turns.of(step);
        if (!reused) {
            turns = TurnSteps(step);
            arc = ChunkArc(turns.dp, samples);
            valid = true;
        }
        return *this;
    }
};

// A stage's delay time (ms): base + m, base - (m - 1), or base alone.
enum class TimeForm { Plus, MinusFromOne, Fixed };

// d within [0, limit], a NaN to 0; for one time or four.
template <typename V>
PRT_VECTOR_INLINE V limitedTime(V d, V limit, V zero)
{
    return d > limit ? limit : (d >= zero ? d : zero);
}

// The delay time in samples before the limits: (ms x rate) x 0.001; for one time or four.
template <TimeForm form, typename V>
PRT_VECTOR_INLINE V modulatedTime(V m, V base, V rate, V thousandth, V one)
{
    return (form == TimeForm::Plus ? base + m : base - (m - one)) * rate * thousandth;
}

// The ring's limits on a delay (samples): within [1, maximum], a NaN to 1; for one delay or four.
template <typename V>
PRT_VECTOR_INLINE V ringDelay(V d, V maximum, V one)
{
    return d > maximum ? maximum : (d >= one ? d : one);
}

// The network: stages 1 and 2 on the left, 3 and 4 on the right (modulators A and B cross over
// between the sides), the left and right low-passes after stages 2 and 4; the cross paths left
// into right through stages 5 and 6, right into left through 7 and 8, and their low-passes. Each
// output is its side's low-pass plus the other side's cross path at half level.
enum Modulator : Index { A = 0, B = 1, C = 2, D = 3, None = 4 };
struct StageForm {
    Index stage;     // 1 to 8
    Index modulator; // None for a fixed time
    TimeForm form;
    double base; // ms
    double gain;
};
// In the order the stages run.
constexpr StageForm kStages[8] = {
    {1, A, TimeForm::Plus, 4.5, 0.625},         {3, B, TimeForm::Plus, 4.5, 0.625},
    {4, A, TimeForm::MinusFromOne, 4.5, 0.625}, {2, B, TimeForm::MinusFromOne, 4.5, 0.625},
    {5, C, TimeForm::Plus, 3.76, 0.75},         {6, None, TimeForm::Fixed, 4.58, 0.75},
    {7, D, TimeForm::Plus, 3.76, 0.75},         {8, None, TimeForm::Fixed, 3.58, 0.75}};
constexpr double kCrossLevel = 0.5;

} // namespace PRT::patch::diffuser
