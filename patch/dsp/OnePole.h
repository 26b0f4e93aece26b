#pragma once

// The patch's one-pole low-pass: y = a x + (1 - a) y with a = 1 - exp(-2 pi cutoff / rate),
// kept within [0.00001, 0.99999] and recomputed when the cutoff changes (or a preparation asks).
// The diffuser's four filters and the modulated delay's two run on it; their owners write the
// cutoff between blocks.

#include "PRT_PatchSupport.h"

#include <cmath>

namespace PRT::patch {

struct OnePole {
    double cutoff = 2000;     // Hz, written by the owner's settings
    double usedCutoff = 0;    // Hz, of the coefficient below
    bool recompute = false;   // set by a preparation, cleared by the next computation
    double a = 0;             // coefficient of the input
    double oneMinusA = 0;     // coefficient of the memory
    double y = 0;             // output memory

    // Preparation: memory and coefficients cleared, the next sample computes them again.
    void clear()
    {
        recompute = true;
        y = a = oneMinusA = 0;
    }

    // The filter run inside a caller's own sample loop (a stage that puts out the filter's input
    // there): begin() before the block's first sample, step() for each sample in order, end()
    // after the last. The same results as process() over the stage's output afterwards; the
    // caller's other work overlaps the recursion, which waits on itself every sample.
    struct Run {
        double a;
        double b; // 1 - a
        double y;
        double step(double x) { return y = x * a + y * b; }
    };
    // For a block of at least one sample.
    Run begin(double rate)
    {
        updateCoefficients(rate);
        return {a, oneMinusA, y};
    }
    void end(const Run& run) { finish(run.y); }

    // Filters n samples; `in` and `out` may be the same buffer.
    void process(const double* in, double* out, Index n, double rate)
    {
        if (n == 0)
            return;
        Run run = begin(rate);
        for (Index i = 0; i < n; ++i)
            out[i] = run.step(in[i]);
        end(run);
    }

    // Two filters over n samples each, side by side: the same results as one after the other, with
    // the two recursions overlapping. Each `in` may be its own `out`.
    static void processPair(OnePole& f, const double* inF, double* outF, OnePole& g, const double* inG, double* outG,
                            Index n, double rate)
    {
        if (n == 0)
            return;
        Run rf = f.begin(rate);
        Run rg = g.begin(rate);
        for (Index i = 0; i < n; ++i) {
            const double yf = rf.step(inF[i]);
            const double yg = rg.step(inG[i]);
            outF[i] = yf;
            outG[i] = yg;
        }
        f.end(rf);
        g.end(rg);
    }

    // For a loop of the owner's that runs the recursion itself: the coefficients for the block
    // (before its first sample), and the memory after its last.
    void updateCoefficients(double rate)
    {
        // A NaN cutoff never equals the used one, so it is recomputed (and clamped) every block.
        if (cutoff != usedCutoff || recompute) {
            const double k = 1 - std::exp((-6.283185307179586 * cutoff) / rate);
            a = k > 0.99999 ? 0.99999 : (k >= 1e-05 ? k : 1e-05);
            oneMinusA = 1 - a;
            usedCutoff = cutoff;
            recompute = false;
        }
    }
    // One bad input sample must not silence the filter for good.
    void finish(double m) { y = std::isfinite(m) ? m : 0.0; }
};

} // namespace PRT::patch
