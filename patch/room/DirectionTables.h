#pragma once

// "voicesetup" of an early voice with its table "dirtables": one routing row per room
// direction, chosen by the voice number. A direction spread x becomes the own-direction gain
// sqrt(1 - x) and the side gain sqrt(x), merged into the row and sent as four matrix triples
// [source, output, gain] to the voice's spread matrix.

#include "PRT_PatchSupport.h"

#include <array>

namespace PRT::patch {

class EarlyReflectionVoice;

// "dirtables": eight rows of four (source, output) pairs.
class DirectionTables : public ControlPatcher {
public:
    void initialize() override;
    using PatcherBase::initialize;
    // Fills the eight rows with their built-in lists.
    void initializeObjects();
    // The row for the current selector, or null when none matches or it is empty.
    const list* selectedRow() const;

    double rowSelector = 0;         // the voice number once the voice has started
    std::array<list, 8> rows;       // 8 values each: source, output of four pairs
};

class VoiceSetup : public ControlPatcher {
public:
    void initialize() override;
    using PatcherBase::initialize;
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    void process(const SampleValue* const*, Index, SampleValue* const*, Index, Index frames) override;

    void sendsTo(EarlyReflectionVoice& voice) { _voice = &voice; }
    // The voice number (no triples are sent).
    void receiveVoiceNumber(double number) { p_obj_18.rowSelector = number; }
    // r = 1 - direction spread: both gains, then the voice's row as four triples.
    void receiveSpread(double r);

    NumberBox number_obj_10;         // own-direction gain
    NumberBox number_obj_9;          // side gain
    std::array<double, 12> pack{};   // four triples
    DirectionTables p_obj_18;

private:
    EarlyReflectionVoice* _voice = nullptr;
};

} // namespace PRT::patch
