#pragma once

// Child "STORE" of the top-level patcher: the settings store. Holds 25 settings slots of
// constant lists, one list per slot and value, that it sends to the stages when a value is
// applied. No audio.

#include "PRT_PatchSupport.h"

#include <array>

namespace PRT::patch {

// One settings slot: up to four message boxes, one per selectable value.
class SettingsSlot : public ControlPatcher {
public:
    // 't': one box per "Contour" value 0..3; 'm': one per "Mode" value 0, 1; 'g': one box.
    enum Kind : char { Contour = 't', Mode = 'm', Global = 'g' };
    static constexpr Index kMaxBoxes = 4;

    void initialize() override;
    using PatcherBase::initialize;

    Index numBoxes() const { return kind == Contour ? 4 : kind == Mode ? 2 : 1; }
    // The box for a value: "message_obj-38", "message_obj-5", "message_obj-9", "message_obj-6".
    static const char* boxName(Index box);

    const char* name = "";
    Kind kind = Global;
    std::array<list, kMaxBoxes> boxes;
    // What the receive "store" last delivered; read by nothing.
    double storedValue = 0;
    double storedCopy = 0;
};

class PRTSubpatcher_12558 : public StartupNode {
public:
    static constexpr const char* kName = "STORE";
    static constexpr Index kNumSlots = 25;

    PRTSubpatcher_12558();
    ~PRTSubpatcher_12558() override;

    void initialize() override;
    using PatcherBase::initialize;
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;
    ConstCharPointer resolveTag(MessageTag tag) const override;

    // The receive "store": each slot keeps the number; nothing reads it.
    void receiveStore(const list& values);

    // Slots in the order in which their boxes are initialised.
    std::array<SettingsSlot, kNumSlots> slots;
    list message_obj_27;
    list message_obj_88;
};

// The built-in list of a slot's box. Empty until the settings table is filled in; a slot's
// "Contour" 0 box is always empty.
const list& builtInSettings(const SettingsSlot& slot, Index box);

} // namespace PRT::patch
