#pragma once

// Child "STORE" of the top-level patcher: the settings store. Holds 25 settings slots of
// constant lists, one list per slot and value, that it sends to the stages when a value is
// applied. No audio.

#include "PRT_PatchSupport.h"

#include <array>

namespace PRT::patch {

class PRTSubpatcher_12558;

// One settings slot: up to four message boxes, one per selectable value. A "listin" message on a
// box's path replaces its list (a number, a list) or sends it at once (a bang).
class SettingsSlot : public ControlPatcher {
public:
    // 't': one box per "Contour" value 0..3; 'm': one per "Mode" value 0, 1; 'g': one box.
    enum Kind : char { Contour = 't', Mode = 'm', Global = 'g' };
    static constexpr Index kMaxBoxes = 4;
    // Values a box holds without allocating on the audio thread; a longer "listin" list is
    // refused with an error.
    static constexpr std::uint64_t kBoxCapacity = 64;

    void initialize() override;
    using PatcherBase::initialize;
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    ConstCharPointer resolveTag(MessageTag tag) const override;
    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value) override;
    void processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& values) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;

    // The box whose path has this tag, or -1.
    std::int64_t boxOf(MessageTag objectId) const;
    // Sets name, kind, place in the store and the box paths ("STORE/<name>/<box>").
    void configure(const char* slotName, Kind slotKind, PRTSubpatcher_12558* owner, Index place);

    Index numBoxes() const { return kind == Contour ? 4 : kind == Mode ? 2 : 1; }
    // The box for a value: "message_obj-38", "message_obj-5", "message_obj-9", "message_obj-6".
    static const char* boxName(Index box);

    const char* name = "";
    Kind kind = Global;
    std::array<list, kMaxBoxes> boxes;
    std::array<std::array<char, 40>, kMaxBoxes> paths{};
    PRTSubpatcher_12558* store = nullptr;
    Index index = 0; // place in the store's child order
    // What the receive "store" last delivered; read by nothing.
    double storedValue = 0;
    double storedCopy = 0;
};

// Where the store's slots send their lists. The top level implements it and relays each list to
// its receiver at the event time of the apply.
class SettingsOutlets {
public:
    virtual ~SettingsOutlets() = default;
    // "Contour" slots.
    virtual void eventoutlet_75_in1_list_set(const list& l) = 0; // "t[3]": room model feed filter
    virtual void eventoutlet_76_in1_list_set(const list& l) = 0; // "t[2]": early voices' setting
    virtual void eventoutlet_77_in1_list_set(const list& l) = 0; // "t[5]": early voices' "PARAM-early-dir"
    virtual void eventoutlet_78_in1_list_set(const list& l) = 0; // "t[6]": late levels and mapping
    virtual void eventoutlet_79_in1_list_set(const list& l) = 0; // "t[4]": late damping
    virtual void eventoutlet_80_in1_list_set(const list& l) = 0; // "t": room elevation pair for "add"
    virtual void eventoutlet_81_in1_list_set(const list& l) = 0; // "t[1]": crossfeed
    // "Mode" slots without a band key.
    virtual void eventoutlet_82_in1_list_set(const list& l) = 0; // "m[5]": output trim
    virtual void eventoutlet_83_in1_list_set(const list& l) = 0; // "m[4]": limiter settings
    virtual void eventoutlet_87_in1_list_set(const list& l) = 0; // "m[3]": "EXT" settings
    // The fifteen slots with a band key: the key followed by the slot's list, to the receive "EQ".
    virtual void p_161_target_EQ_list_set(const list& bandList) = 0;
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
    void getPreset(PatcherStateInterface& preset) override;
    void setPreset(MillisecondTime time, PatcherStateInterface& preset) override;
    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value) override;
    void processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& values) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    void processDataViewUpdate(DataRefIndex index, MillisecondTime time) override;

    // The receive "store": each slot keeps the number; nothing reads it.
    void receiveStore(const list& values);

    // An applied "Mode" value: the eighteen "m" and "g" slots, in child order, each send the list
    // of their box for the value (an "m" slot only for exactly 0 or 1). An applied "Contour"
    // value: the seven "t" slots, each for exactly 0, 1, 2 or 3. Empty boxes send nothing. The
    // caller stamps the store's time first; every list reaches its receiver before the next slot.
    void applyModeValue(double value);
    void applyContourValue(double value);

    // Receivers of the slots' lists; null sends nothing.
    SettingsOutlets* outlets = nullptr;

    // Slots in the order in which their boxes are initialised.
    std::array<SettingsSlot, kNumSlots> slots;
    list message_obj_27;
    list message_obj_88;

    // Sends box `box` of slot s at the slot's time, if it is not empty (a "listin" bang).
    void sendBox(Index s, Index box);

private:
    // Sends slot s's list for `value`, if it has one.
    void send(Index s, double value);
    void route(Index s, const list& chosen);
    // Band key, then the slot's list: built here so that the audio thread never allocates.
    list _keyed;
};

// The built-in list of a slot's box. Empty until the settings table is filled in; a slot's
// "Contour" 0 box is always empty.
const list& builtInSettings(const SettingsSlot& slot, Index box);

} // namespace PRT::patch
