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

    // Filters n samples; `in` and `out` may be the same buffer.
    void process(const double* in, double* out, Index n, double rate)
    {
        if (n == 0)
            return;
        updateCoefficients(rate);
        double m = y;
        const double ca = a, cb = oneMinusA;
        for (Index i = 0; i < n; ++i) {
            m = in[i] * ca + m * cb;
            out[i] = m;
        }
        finish(m);
    }

    // Two filters over n samples each, side by side: the same results as one after the other, with
    // the two recursions overlapping. Each `in` may be its own `out`.
    static void processPair(OnePole& f, const double* inF, double* outF, OnePole& g, const double* inG, double* outG,
                            Index n, double rate)
    {
        if (n == 0)
            return;
        f.updateCoefficients(rate);
        g.updateCoefficients(rate);
        double mf = f.y, mg = g.y;
        const double fa = f.a, fb = f.oneMinusA, ga = g.a, gb = g.oneMinusA;
        for (Index i = 0; i < n; ++i) {
            mf = inF[i] * fa + mf * fb;
            mg = inG[i] * ga + mg * gb;
            outF[i] = mf;
            outG[i] = mg;
        }
        f.finish(mf);
        g.finish(mg);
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
