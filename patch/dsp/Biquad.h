#pragma once

// One second-order recursive filter in direct form I, double precision, with its five
// coefficients and its state. The room model's filter banks, tap mix and send filter use it; the
// coefficients come from the calculators that own the filter's settings.

#include "PRT_PatchSupport.h"

#include <cmath>

namespace PRT::patch {

struct Biquad {
    // y = ((a0 x + a1 x1) + a2 x2) - (b1 y1 + b2 y2); all zero until coefficients arrive.
    double a0 = 0, a1 = 0, a2 = 0, b1 = 0, b2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0; // last two inputs and outputs
    bool isSetUp = false;                   // state cleared by a preparation at least once

    // A coefficient list [a0, a1, a2, b1, b2] read from `first` on: each value present replaces
    // its coefficient, values past the fifth are ignored; the state stays.
    void setCoefficients(const list& values, std::uint64_t first = 0)
    {
        const std::uint64_t n = values.size() > first ? values.size() - first : 0;
        if (n >= 5)
            b2 = values[first + 4];
        if (n >= 4)
            b1 = values[first + 3];
        if (n >= 3)
            a2 = values[first + 2];
        if (n >= 2)
            a1 = values[first + 1];
        if (n >= 1)
            a0 = values[first + 0];
    }

    void clearState()
    {
        x1 = x2 = y1 = y2 = 0;
        isSetUp = true;
    }

    // Filters n samples (in and out may be the same buffer). A state that turned non-finite is
    // cleared at the end of the block, so one bad sample cannot silence the filter for good.
    void process(const double* in, double* out, Index n)
    {
        run([in](Index i) { return in[i]; }, out, n);
    }
    // process of the signal in[i] + added[i].
    void processSum(const double* in, const double* added, double* out, Index n)
    {
        run([in, added](Index i) { return in[i] + added[i]; }, out, n);
    }

private:
    template <typename Input>
    void run(Input input, double* out, Index n)
    {
        double sx1 = x1, sx2 = x2, sy1 = y1, sy2 = y2;
        const double c0 = a0, c1 = a1, c2 = a2, d1 = b1, d2 = b2;
        for (Index i = 0; i < n; ++i) {
            const double x = input(i);
            const double y = ((c0 * x + c1 * sx1) + c2 * sx2) - (d1 * sy1 + d2 * sy2);
            sx2 = sx1;
            sx1 = x;
            sy2 = sy1;
            sy1 = y;
            out[i] = y;
        }
        if (std::isfinite(sx1 + sx2 + sy1 + sy2)) {
            x1 = sx1, x2 = sx2, y1 = sy1, y2 = sy2;
        } else {
            x1 = x2 = y1 = y2 = 0;
        }
    }
};

// Two independent filters over two channels in one pass: the same results as first.process and
// second.process, with the two recursions interleaved so that neither waits on the other.
inline void processPair(Biquad& first, const double* in1, double* out1, Biquad& second, const double* in2,
                        double* out2, Index n)
{
    const double p0 = first.a0, p1 = first.a1, p2 = first.a2, q1 = first.b1, q2 = first.b2;
    const double r0 = second.a0, r1 = second.a1, r2 = second.a2, t1 = second.b1, t2 = second.b2;
    double ux1 = first.x1, ux2 = first.x2, uy1 = first.y1, uy2 = first.y2;
    double vx1 = second.x1, vx2 = second.x2, vy1 = second.y1, vy2 = second.y2;
    for (Index i = 0; i < n; ++i) {
        const double u = in1[i];
        const double v = in2[i];
        const double yu = ((p0 * u + p1 * ux1) + p2 * ux2) - (q1 * uy1 + q2 * uy2);
        const double yv = ((r0 * v + r1 * vx1) + r2 * vx2) - (t1 * vy1 + t2 * vy2);
        ux2 = ux1;
        ux1 = u;
        uy2 = uy1;
        uy1 = yu;
        vx2 = vx1;
        vx1 = v;
        vy2 = vy1;
        vy1 = yv;
        out1[i] = yu;
        out2[i] = yv;
    }
    const auto store = [](Biquad& f, double x1, double x2, double y1, double y2) {
        if (std::isfinite(x1 + x2 + y1 + y2)) {
            f.x1 = x1, f.x2 = x2, f.y1 = y1, f.y2 = y2;
        } else {
            f.x1 = f.x2 = f.y1 = f.y2 = 0;
        }
    };
    store(first, ux1, ux2, uy1, uy2);
    store(second, vx1, vx2, vy1, vy2);
}

// Two filters as first.process then second.process would run them: interleaved unless the first
// writes the second's input, which the second must then read filtered.
inline void processTwo(Biquad& first, const double* in1, double* out1, Biquad& second, const double* in2,
                       double* out2, Index n)
{
    if (out1 == in2) {
        first.process(in1, out1, n);
        second.process(in2, out2, n);
    } else {
        processPair(first, in1, out1, second, in2, out2, n);
    }
}

} // namespace PRT::patch
