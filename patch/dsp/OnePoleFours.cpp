#include "dsp/OnePoleFours.h"

namespace PRT::patch {

PRT_VECTOR_CLONES
void processOnePoleFours(OnePole& f, const double* in, double* out, Index n, double rate)
{
    if (n == 0)
        return;
    OnePoleFours run(f.begin(rate));
    Index i = 0;
    for (; i + 4 <= n; i += 4) {
        vec::v4d x, y;
        vec::load(x, in + i);
        run.step(x, y);
        vec::store(out + i, y);
    }
    for (; i < n; ++i)
        out[i] = run.stepOne(in[i]);
    f.end(run.run());
}

PRT_VECTOR_CLONES
void processOnePoleFoursPair(OnePole& f, const double* inF, double* outF, OnePole& g, const double* inG,
                             double* outG, Index n, double rate)
{
    if (n == 0)
        return;
    OnePoleFours rf(f.begin(rate));
    OnePoleFours rg(g.begin(rate));
    Index i = 0;
    for (; i + 4 <= n; i += 4) {
        vec::v4d xf, xg, yf, yg;
        vec::load(xf, inF + i);
        vec::load(xg, inG + i);
        rf.stepBeside(xf, yf);
        rg.stepBeside(xg, yg);
        vec::store(outF + i, yf);
        vec::store(outG + i, yg);
    }
    for (; i < n; ++i) {
        const double yf = rf.stepOne(inF[i]);
        const double yg = rg.stepOne(inG[i]);
        outF[i] = yf;
        outG[i] = yg;
    }
    f.end(rf.run());
    g.end(rg.run());
}

PRT_VECTOR_CLONES
void processOnePoleFoursPairIntoSums(OnePole& f, const double* inF, const double* dryF, double gdF, double gwF,
                                     double* outF, OnePole& g, const double* inG, const double* dryG, double gdG,
                                     double gwG, double* outG, Index n, double rate)
{
    if (n == 0)
        return;
    OnePoleFours rf(f.begin(rate));
    OnePoleFours rg(g.begin(rate));
    vec::v4d vgdF, vgwF, vgdG, vgwG;
    vec::splat(vgdF, gdF);
    vec::splat(vgwF, gwF);
    vec::splat(vgdG, gdG);
    vec::splat(vgwG, gwG);
    Index i = 0;
    for (; i + 4 <= n; i += 4) {
        vec::v4d xf, xg, yf, yg, df, dg;
        vec::load(xf, inF + i);
        vec::load(xg, inG + i);
        rf.stepBeside(xf, yf);
        rg.stepBeside(xg, yg);
        vec::load(df, dryF + i);
        vec::load(dg, dryG + i);
        vec::store(outF + i, df * vgdF + yf * vgwF);
        vec::store(outG + i, dg * vgdG + yg * vgwG);
    }
    for (; i < n; ++i) {
        const double yf = rf.stepOne(inF[i]);
        const double yg = rg.stepOne(inG[i]);
        outF[i] = dryF[i] * gdF + yf * gwF;
        outG[i] = dryG[i] * gdG + yg * gwG;
    }
    f.end(rf.run());
    g.end(rg.run());
}

} // namespace PRT::patch
