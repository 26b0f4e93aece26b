/*
 * Turns a voice number and a spread into four matrix triples. The number selects a row of source
 * and output pairs, the spread gives two gains, and VoiceSetup merges both in pack before sending
 * them to its voice.
 */
#include "room/DirectionTables.h"

#include "room/EarlyReflectionVoice.h"
#include "room/TiltCoefficients.h"

#include <cmath>

namespace PRT::patch {

void DirectionTables::initialize()
{
    rowSelector = 0;
    ControlPatcher::initialize();
}

void DirectionTables::initializeObjects()
{
    // Both tap-mix outputs to the own direction, source 0 to the previous and source 1 to the
    // next direction of the same ring.
    rows[0] = list{0, 0, 1, 0, 0, 3, 1, 1};
    rows[1] = list{0, 1, 1, 1, 1, 2, 0, 0};
    rows[2] = list{0, 2, 1, 2, 1, 3, 0, 1};
    rows[3] = list{0, 3, 1, 3, 0, 2, 1, 0};
    rows[4] = list{0, 4, 1, 4, 0, 7, 1, 5};
    rows[5] = list{0, 5, 1, 5, 1, 6, 0, 4};
    rows[6] = list{0, 6, 1, 6, 1, 7, 0, 5};
    rows[7] = list{0, 7, 1, 7, 0, 6, 1, 4};
}

const list* DirectionTables::selectedRow() const
{
    // Fractions are cut off, so 3.9 selects row 3. The initial 0, 9 and NaN match no row.
    const double key = std::trunc(rowSelector);
    for (int k = 1; k <= 8; ++k)
        if (key == double(k))
            return rows[std::size_t(k - 1)].empty() ? nullptr : &rows[std::size_t(k - 1)];
    return nullptr;
}

void VoiceSetup::initialize()
{
    pack.fill(0);
    number_obj_10 = number_obj_9 = NumberBox{};
    initializeChild(p_obj_18, 0);
    ControlPatcher::initialize();
}

void VoiceSetup::prepareToProcess(double rate, Index maxFrames, bool force)
{
    prepareBase(rate, maxFrames, force);
    p_obj_18.prepareToProcess(rate, maxFrames, force);
}

void VoiceSetup::process(const SampleValue* const*, Index, SampleValue* const*, Index, Index frames)
{
    beginProcess(frames);
    p_obj_18.process(nullptr, 0, nullptr, 0, frames);
    endProcess();
}

void VoiceSetup::receiveSpread(double r)
{
    // The squares of the two gains add up to 1: r = 0.75 gives side 0.5 and own about 0.866.
    const double side = number_obj_9.set(safePower(1 - r, 0.5) * 1);
    pack[11] = pack[8] = side;
    const double own = number_obj_10.set(safePower(r, 0.5) * 1);
    pack[5] = pack[2] = own;

    // Without a row the gains are kept in pack, but nothing is sent.
    const list* row = p_obj_18.selectedRow();
    if (!row)
        return;
    // The gaps 2, 5, 8 and 11 hold the gains. Voice 1 at r = 0.75 sends [0, 0, 0.866], [1, 0,
    // 0.866], [0, 3, 0.5] and [1, 1, 0.5].
    static constexpr std::size_t kPositions[8] = {0, 1, 3, 4, 6, 7, 9, 10};
    for (std::size_t v = 8; v-- > 0;)
        if (v < row->size())
            pack[kPositions[v]] = (*row)[v];
    if (_voice)
        for (std::size_t t = 0; t < 4; ++t)
            _voice->receiveTriple(pack[3 * t], pack[3 * t + 1], pack[3 * t + 2], 3);
}

} // namespace PRT::patch
