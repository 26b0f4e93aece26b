/*
 * Loads a SOFA file through libmysofa and turns it into per-direction left and right responses.
 * Shape checks come first, because the later reads index the library's flat arrays directly.
 * Source positions are then brought to spherical form and the left receiver identified before the
 * copy loop runs. Failed checks throw, so a caller gets a complete set or none.
 */
#include "measured.hpp"

#include <mysofa.h>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace hrirgen {
namespace {

// Lets unique_ptr release the library's handle on every exit, including the throws after loading.
struct SofaDeleter {
    void operator()(MYSOFA_HRTF* h) const { mysofa_free(h); }
};

// A missing attribute and one with a null value both give an empty string, so readSofa also
// requests conversion when Type is absent.
std::string attribute(const MYSOFA_ATTRIBUTE* a, const char* name) {
    for (; a != nullptr; a = a->next)
        if (a->name != nullptr && std::string(a->name) == name) return a->value ? a->value : "";
    return {};
}

}  // namespace

MeasuredSet readSofa(const std::string& path) {
    int err = 0;
    std::unique_ptr<MYSOFA_HRTF, SofaDeleter> h(mysofa_load(path.c_str(), &err));
    if (!h || err != MYSOFA_OK)
        throw std::runtime_error("cannot read SOFA file '" + path + "' (libmysofa error " +
                                 std::to_string(err) + ")");
    if (h->R != 2 || h->M == 0 || h->N == 0 || h->C != 3)
        throw std::runtime_error("'" + path + "' is not a two-ear impulse-response set");
    if (h->DataIR.elements != h->M * h->R * h->N || h->SourcePosition.elements != h->M * 3 ||
        h->DataSamplingRate.elements < 1 || h->ReceiverPosition.elements < 6)
        throw std::runtime_error("'" + path + "' has inconsistent dimensions");

    // Directions must be spherical in degrees; the library converts Cartesian ones on request.
    if (attribute(h->SourcePosition.attributes, "Type") != "spherical") mysofa_tospherical(h.get());

    // Which receiver is the left ear: the one on the +y side (SOFA's y axis points to the left).
    const float* rcv = h->ReceiverPosition.values;
    // Positions are x, y, z triples, so indices 1 and 4 are the two receivers' y values.
    const float y0 = rcv[1], y1 = rcv[4];
    if (!(y0 != y1)) throw std::runtime_error("'" + path + "' does not tell the ears apart");
    const unsigned leftReceiver = y0 > y1 ? 0 : 1;

    // Each ear's leading delay, if the file keeps it apart from the responses.
    for (unsigned i = 0; i < h->DataDelay.elements; ++i)
        if (h->DataDelay.values[i] != 0.0f)
            throw std::runtime_error("'" + path + "' stores separate delays, which are not supported");

    MeasuredSet set;
    set.sampleRate = h->DataSamplingRate.values[0];
    // Written as a negated comparison so that NaN is rejected along with zero and negative rates.
    if (!(set.sampleRate > 0.0)) throw std::runtime_error("'" + path + "' has no sample rate");
    set.directions.resize(h->M);
    for (unsigned m = 0; m < h->M; ++m) {
        Measurement& d = set.directions[m];
        d.azimuthDeg = h->SourcePosition.values[3 * m];
        d.elevationDeg = h->SourcePosition.values[3 * m + 1];
        if (!std::isfinite(d.azimuthDeg) || !std::isfinite(d.elevationDeg) || d.elevationDeg < -90.0 ||
            d.elevationDeg > 90.0)
            throw std::runtime_error("'" + path + "' has a direction out of range");
        // Responses are laid out by measurement, then receiver, then sample. With N = 256, m = 3
        // and leftReceiver = 1, left starts at (6 + 1) * 256 = 1792 and right at 1536.
        const float* l = h->DataIR.values + (static_cast<size_t>(m) * 2 + leftReceiver) * h->N;
        const float* r = h->DataIR.values + (static_cast<size_t>(m) * 2 + (1 - leftReceiver)) * h->N;
        d.left.assign(l, l + h->N);
        d.right.assign(r, r + h->N);
    }
    return set;
}

}  // namespace hrirgen
