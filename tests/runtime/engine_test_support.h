/*
 * Lets a test drive a real engine and compare what it does as plain text. EngineRig gives a
 * RecordingPatcher to a TestEngine, prepares it and runs blocks into buffers the rig owns; the
 * engine's calls on the patcher become log lines in call order, and optional hooks let a test
 * react from inside a call. RecordingClient does the same for the client side, keeping call names
 * next to the events themselves. Both format numbers through RecordingPatcher::num, so a change
 * there alters the expected strings of both.
 */
#pragma once

// Recording stand-ins for a patcher and a client, so tests can see what the engine dispatches
// and reports, and in what order.

#include "PRT_Engine.h"
#include "PRT_NullPatcher.h"
#include "PRT_PatcherBase.h"
#include "PRT_PatcherState.h"

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace PRT::test {

// A patcher that logs every call it receives as one line of text.
class RecordingPatcher : public PatcherBase {
public:
    // Queries such as getNumParameters or getParameterValue leave no line here, nor does
    // destroy(). A test that expects an exact log therefore doesn't depend on how often the engine
    // asks for counts or values.
    std::vector<std::string> log;
    // Optional reactions, run after the call is logged.
    std::function<void(RecordingPatcher&, MillisecondTime, ClockIndex)> onClock;
    // Without this hook setPreset logs only the time and the preset's contents are ignored.
    std::function<void(RecordingPatcher&, PatcherStateInterface&)> onSetPreset;
    // Runs between beginProcess and endProcess, after the outputs are filled, so it can call back
    // into the engine in the middle of a block.
    std::function<void(RecordingPatcher&)> onProcess;
    // Runs before PatcherBase::initialize, so the hook sees the patcher as it is ahead of the base
    // set-up.
    std::function<void(RecordingPatcher&)> onInitialize;
    int destroyCalls = 0;
    bool fixedVectorSize = false;
    Index inputs = 0;
    // Set the channel counts before the patcher goes to the engine, as EngineRig does, so that the
    // engine can't read an old count.
    Index outputs = 2;
    // The ids alone set the parameter count. The values may be shorter: with three ids and one
    // value, parameter 2 reads as 0.0, and setting it is logged but not stored.
    std::vector<std::string> parameterIds;
    std::vector<double> parameterValues;

    // Uses the stream's default of six significant digits: 48000 gives "48000", 0.5 gives "0.5",
    // but 1234567 gives "1.23457e+06". Times that differ only beyond the sixth digit look equal in
    // the log.
    static std::string num(double v)
    {
        std::ostringstream s;
        s << v;
        return s.str();
    }
    void record(const std::string& line) { log.push_back(line); }

    ParameterIndex getNumParameters() const override { return parameterIds.size(); }
    ConstCharPointer getParameterId(ParameterIndex i) const override
    {
        // An index past the end yields a real string instead of null, so a caller can still
        // compare or copy it.
        return i < parameterIds.size() ? parameterIds[i].c_str() : "bogus";
    }
    ParameterValue getParameterValue(ParameterIndex i) override
    {
        return i < parameterValues.size() ? parameterValues[i] : 0.0;
    }
    void setParameterValue(ParameterIndex i, ParameterValue v, MillisecondTime t) override
    {
        // Logged ahead of the bounds check, so a write to an index without a stored value still
        // shows up.
        record("param " + std::to_string(i) + " " + num(v) + " @" + num(t));
        if (i < parameterValues.size())
            parameterValues[i] = v;
    }

    void initialize() override
    {
        record("initialize");
        if (onInitialize)
            onInitialize(*this);
        PatcherBase::initialize();
    }
    Index getNumInputChannels() const override { return inputs; }
    Index getNumOutputChannels() const override { return outputs; }
    bool hasFixedVectorSize() const override { return fixedVectorSize; }
    void prepareToProcess(double rate, Index maxFrames, bool force) override
    {
        // The force flag goes on to prepareBase but isn't part of the line, so the log can't tell
        // a forced prepare from a plain one.
        record("prepare " + num(rate) + " " + std::to_string(maxFrames));
        prepareBase(rate, maxFrames, force);
    }
    void process(const SampleValue* const*, Index numInputs, SampleValue* const* outs, Index numOutputs,
                 Index frames) override
    {
        // Runs before the line is written, so anything logged from within beginProcess stands
        // ahead of this block's process line. A block of 480 frames with no inputs and two outputs
        // at time 0 reads "process 0x2 480 @0".
        beginProcess(frames);
        record("process " + std::to_string(numInputs) + "x" + std::to_string(numOutputs) + " " +
               std::to_string(frames) + " @" + num(getEngine()->getCurrentTime()));
        // The constant 1.0 differs from the -7.0 that EngineRig::setFrames puts in the buffers, so
        // a test can tell samples written here from ones left alone.
        for (Index c = 0; c < numOutputs; ++c)
            std::fill_n(outs[c], frames, 1.0);
        if (onProcess)
            onProcess(*this);
        endProcess();
    }
    void getPreset(PatcherStateInterface& preset) override
    {
        record("getPreset");
        // A fixed entry, independent of the parameter values, so a test can recognise a preset
        // that came from this patcher.
        preset.add("x", 1.5);
    }
    void setPreset(MillisecondTime time, PatcherStateInterface& preset) override
    {
        record("setPreset @" + num(time));
        if (onSetPreset)
            onSetPreset(*this, preset);
    }
    void destroy() override
    {
        ++destroyCalls;
        PatcherBase::destroy();
    }

    void processClockEvent(MillisecondTime t, ClockIndex i, bool hasValue, ParameterValue v) override
    {
        // The value is written only when the event carries one, so a clock with value 0 ("clock 3
        // @10 v0") differs from one without ("clock 3 @10").
        record("clock " + std::to_string(i) + " @" + num(t) + (hasValue ? " v" + num(v) : ""));
        if (onClock)
            onClock(*this, t, i);
    }
    void processMidiEvent(MillisecondTime t, std::int32_t port, const std::uint8_t* data, Index length) override
    {
        std::string line = "midi " + std::to_string(port) + " @" + num(t) + " len" + std::to_string(length);
        // to_string widens each byte to an integer, so bytes appear in decimal: 0x90 0x3C 0x64 on
        // port 0 at time 5 gives "midi 0 @5 len3 144 60 100".
        for (Index k = 0; k < length; ++k)
            line += " " + std::to_string(data[k]);
        record(line);
    }
    void processParameterEvent(ParameterIndex i, ParameterValue v, MillisecondTime t) override
    {
        // Goes through setParameterValue, so a parameter event and a direct set give the same
        // "param" line and both update the stored value.
        setParameterValue(i, v, t);
    }
    void processParameterBangEvent(ParameterIndex i, MillisecondTime t) override
    {
        record("bang " + std::to_string(i) + " @" + num(t));
    }
    void processOutletEvent(EngineLink*, OutletIndex i, ParameterValue v, MillisecondTime t) override
    {
        record("outlet " + std::to_string(i) + " " + num(v) + " @" + num(t));
    }
    void processOutletAtCurrentTime(EngineLink*, OutletIndex i, ParameterValue v) override
    {
        // This call carries no time, hence the separate word "outletNow" and no "@" part.
        record("outletNow " + std::to_string(i) + " " + num(v));
    }
    void processDataViewUpdate(DataRefIndex i, MillisecondTime t) override
    {
        record("dataview " + std::to_string(i) + " @" + num(t));
    }
    void processNumMessage(MessageTag tag, MessageTag id, MillisecondTime t, ParameterValue v) override
    {
        record("num " + std::to_string(tag) + "/" + std::to_string(id) + " " + num(v) + " @" + num(t));
    }
    void processListMessage(MessageTag tag, MessageTag, MillisecondTime t, const list& l) override
    {
        std::string line = "list " + std::to_string(tag) + " @" + num(t) + " [";
        // A space goes before each item but the first: tag 7 at time 0 with 1, 2, 3 gives "list 7
        // @0 [1 2 3]". The second tag is left out here, while processNumMessage logs both.
        for (std::uint64_t k = 0; k < l.size(); ++k)
            line += (k ? " " : "") + num(l[k]);
        record(line + "]");
    }
    void processBangMessage(MessageTag tag, MessageTag, MillisecondTime t) override
    {
        record("bangmsg " + std::to_string(tag) + " @" + num(t));
    }
    void processTempoEvent(MillisecondTime t, double tempo) override { record("tempo " + num(tempo) + " @" + num(t)); }
    void processTransportEvent(MillisecondTime t, TransportState s) override
    {
        // The state is logged as its enum number, so expected strings depend on the order of
        // TransportState.
        record("transport " + std::to_string(int(s)) + " @" + num(t));
    }
    void processBeatTimeEvent(MillisecondTime t, double b) override { record("beattime " + num(b) + " @" + num(t)); }
    void processTimeSignatureEvent(MillisecondTime t, std::int64_t n, std::int64_t d) override
    {
        record("timesig " + std::to_string(n) + "/" + std::to_string(d) + " @" + num(t));
    }
    void processBBUEvent(MillisecondTime t, double bars, double beats, double units) override
    {
        record("bbu " + num(bars) + " " + num(beats) + " " + num(units) + " @" + num(t));
    }
};

// A client that records what the engine hands it.
class RecordingClient : public ParameterEventInterfaceImpl {
public:
    std::vector<EventVariant> outgoing;       // pushOutgoingEvent, in order
    std::vector<EventVariant> incoming;       // handed to the engine at the next block
    std::vector<std::string> calls;           // engine-side calls, in order
    // Grows in step with the "dirty" lines in calls: the nth origin belongs to the nth such line.
    std::vector<ParameterEvent> dirtyOrigins; // origins passed with notifyParameterValueChanged

    // This client reports no parameters, so the parameter methods below are fixed answers and the
    // conversions return their input unchanged.
    ParameterIndex getNumParameters() const override { return 0; }
    ConstCharPointer getParameterName(ParameterIndex) const override { return ""; }
    ConstCharPointer getParameterId(ParameterIndex) const override { return ""; }
    void getParameterInfo(ParameterIndex, ParameterInfo*) const override {}
    ParameterValue getParameterValue(ParameterIndex) override { return 0; }
    void setParameterValue(ParameterIndex, ParameterValue, MillisecondTime) override {}
    ParameterValue convertToNormalizedParameterValue(ParameterIndex, ParameterValue v) const override { return v; }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex, ParameterValue v) const override { return v; }
    ParameterValue constrainParameterValue(ParameterIndex, ParameterValue v) const override { return v; }
    // Only parks the event. It reaches the engine when drainIncomingQueueToEventList runs.
    void scheduleEvent(EventVariant event) override { incoming.push_back(std::move(event)); }
    void setScheduleCallback(ScheduleCallback) override {}
    void drainEvents() override {}

    void refreshParameterCountAndValues() override { calls.push_back("refresh"); }
    void notifyParameterValueChanged(const ParameterEvent& origin, ParameterIndex index, ParameterValue value) override
    {
        calls.push_back("dirty " + std::to_string(index) + " " + RecordingPatcher::num(value));
        dirtyOrigins.push_back(origin);
    }
    void drainIncomingQueueToEventList(EventList<EventVariant>& events, MillisecondTime now) override
    {
        calls.push_back("drain @" + RecordingPatcher::num(now));
        for (EventVariant& e : incoming) {
            // Late events are moved up to the current time: with now at 10, an event at 5 becomes
            // 10 and one at 12 keeps its time. The list then receives nothing dated before now.
            if (getEventTime(e) < now)
                setEventTime(e, now);
            events.addEvent(std::move(e));
        }
        incoming.clear();
    }
    void pushDirtyParameters(MillisecondTime now) override { calls.push_back("pushDirty @" + RecordingPatcher::num(now)); }
    void pushOutgoingEvent(EventVariant event) override
    {
        // The number is the position of the event's type within EventVariant, so reordering the
        // variant's types changes these strings.
        calls.push_back("out " + std::to_string(event.index()));
        outgoing.push_back(std::move(event));
    }
    void notifyOutgoingEvents() override { calls.push_back("notify"); }
    // Stays true even after deactivate(), which does nothing here.
    bool isActive() const override { return true; }
    void deactivate() override {}
    void notifyParameterInterfaceDeleted() override {}

    // Types of the preset events received, in order.
    std::vector<int> presetTypes() const
    {
        std::vector<int> types;
        for (const EventVariant& e : outgoing)
            if (const auto* p = std::get_if<PresetEvent>(&e))
                types.push_back(p->type);
        return types;
    }
};

// The engine with its client activation and replacement handshake reachable from tests.
class TestEngine : public Engine {
public:
    using Engine::holdProcessing;
    using Engine::releaseProcessing;
    using EngineCore::activateInterface;
    using EngineCore::getMillisecondsPerSample;
};

// Fixture: an engine with a recording patcher installed and prepared, and stereo buffers.
struct EngineRig {
    TestEngine engine;
    // Not owned: the UniquePtr handed to setPatcher holds the object, so this pointer is good only
    // as long as the engine keeps that patcher.
    RecordingPatcher* patcher = nullptr;
    std::vector<std::vector<double>> outs;
    // Points into outs, so the two must change together; setFrames rebuilds both.
    std::vector<double*> outPtrs;

    explicit EngineRig(double sampleRate = 48000, Index blockSize = 480, Index outputs = 2)
    {
        auto* p = new RecordingPatcher();
        // Must come before setPatcher, so that the engine finds the wanted channel count from the
        // start.
        p->outputs = outputs;
        patcher = p;
        engine.setPatcher(UniquePtr<PatcherInterface>(p));
        engine.prepareToProcess(sampleRate, blockSize, false);
        setFrames(blockSize, outputs);
        // Drops whatever installing and preparing logged, so a test's log starts with its own
        // actions.
        patcher->log.clear();
    }
    void setFrames(Index frames, Index channels)
    {
        // -7.0 marks samples that nobody has written.
        outs.assign(channels, std::vector<double>(frames, -7.0));
        outPtrs.clear();
        for (auto& o : outs)
            outPtrs.push_back(o.data());
    }
    void block(Index frames, const EventList<MidiEvent>* midiIn = nullptr, EventList<MidiEvent>* midiOut = nullptr)
    {
        // Buffers are renewed only when the frame count changes, so a second block of the same
        // size starts with the first one's output and not with -7.0. A rig built with no outputs
        // gets two channels here.
        if (outs.empty() || outs[0].size() != frames)
            setFrames(frames, outs.empty() ? 2 : outs.size());
        engine.process(nullptr, 0, outPtrs.data(), outPtrs.size(), frames, midiIn, midiOut);
    }
    // Log entries that are events, without the per-block process lines.
    std::vector<std::string> events() const
    {
        std::vector<std::string> e;
        // Tests whether the line starts with "process". Lines such as "prepare" or "initialize"
        // stay in the result.
        for (const auto& line : patcher->log)
            if (line.rfind("process", 0) != 0)
                e.push_back(line);
        return e;
    }
};

} // namespace PRT::test
