#pragma once

// An engine that records what the patch asks of it, a rig that installs, prepares and runs one
// top-level patcher with 32 inputs and 3 outputs, and a recorder of what the settings store sends.

#include "PRT_Engine.h"
#include "PRT_TopPatcher.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace PRT::patch::test {

using Top = toppatcher<EXTERNALENGINE>;

class RecordingEngine : public Engine {
public:
    struct Clock {
        PatcherEventTarget* target;
        ClockIndex tag;
        MillisecondTime time;
    };
    std::vector<std::string> log; // "clock", "bang", "notify", "dataref" in call order
    std::vector<Clock> clocks;
    std::vector<ParameterIndex> bangs;
    std::vector<DataRefIndex> dataRefs;
    std::vector<ParameterIndex> notified;
    int touched = 0;
    std::function<void(ParameterIndex)> onNotify;

    void scheduleClockEvent(EventTarget* target, ClockIndex index, MillisecondTime time) override
    {
        log.push_back("clock");
        clocks.push_back({static_cast<PatcherEventTarget*>(target), index, time});
        Engine::scheduleClockEvent(target, index, time);
    }
    void scheduleParameterBang(ParameterIndex index, MillisecondTime offset) override
    {
        log.push_back("bang");
        bangs.push_back(index);
        Engine::scheduleParameterBang(index, offset);
    }
    void sendDataRefUpdated(DataRefIndex index) override
    {
        log.push_back("dataref");
        dataRefs.push_back(index);
        Engine::sendDataRefUpdated(index);
    }
    void notifyParameterValueChanged(ParameterIndex index, ParameterValue value, bool ignoreValue) override
    {
        log.push_back("notify");
        notified.push_back(index);
        if (onNotify)
            onNotify(index);
        Engine::notifyParameterValueChanged(index, value, ignoreValue);
    }
    void presetTouched() override
    {
        ++touched;
        Engine::presetTouched();
    }
};

struct PatchRig {
    RecordingEngine engine;
    Top* top = nullptr;
    Index frames = 0;
    std::vector<std::vector<double>> ins;
    std::vector<std::vector<double>> outs;
    std::vector<const double*> inPtrs;
    std::vector<double*> outPtrs;

    PatchRig()
    {
        top = new Top();
        engine.setPatcher(UniquePtr<PatcherInterface>(top));
    }
    void prepare(double sampleRate, Index blockSize)
    {
        engine.prepareToProcess(sampleRate, blockSize, false);
        frames = blockSize;
        ins.assign(Top::kNumInputs, std::vector<double>(blockSize, 0.0));
        outs.assign(Top::kNumOutputs, std::vector<double>(blockSize, -9.0));
        inPtrs.clear();
        outPtrs.clear();
        for (auto& in : ins)
            inPtrs.push_back(in.data());
        for (auto& out : outs)
            outPtrs.push_back(out.data());
    }
    void block() { engine.process(inPtrs.data(), inPtrs.size(), outPtrs.data(), outPtrs.size(), frames, nullptr, nullptr); }
};

inline std::vector<double> values(const list& l)
{
    std::vector<double> v;
    for (std::uint64_t i = 0; i < l.size(); ++i)
        v.push_back(l[i]);
    return v;
}

// Records what the settings store sends, in order, in place of the stages: each list under its
// receiver's label, the equaliser lists under "EQ".
struct RecordingSettingsOutlets : SettingsOutlets {
    // Labels of the three "Mode" receivers without a band key, and what precedes an equaliser
    // list's band key in names().
    struct Labels {
        const char* trim = "m[5]";
        const char* limiter = "m[4]";
        const char* ext = "m[3]";
        std::string eqPrefix = "EQ ";
    };
    Labels labels;
    std::vector<std::pair<std::string, std::vector<double>>> sent;

    RecordingSettingsOutlets() = default;
    explicit RecordingSettingsOutlets(Labels l) : labels(std::move(l)) {}

    void record(const char* what, const list& l) { sent.emplace_back(what, values(l)); }
    void eventoutlet_75_in1_list_set(const list& l) override { record("t[3]", l); }
    void eventoutlet_76_in1_list_set(const list& l) override { record("t[2]", l); }
    void eventoutlet_77_in1_list_set(const list& l) override { record("t[5]", l); }
    void eventoutlet_78_in1_list_set(const list& l) override { record("t[6]", l); }
    void eventoutlet_79_in1_list_set(const list& l) override { record("t[4]", l); }
    void eventoutlet_80_in1_list_set(const list& l) override { record("t", l); }
    void eventoutlet_81_in1_list_set(const list& l) override { record("t[1]", l); }
    void eventoutlet_82_in1_list_set(const list& l) override { record(labels.trim, l); }
    void eventoutlet_83_in1_list_set(const list& l) override { record(labels.limiter, l); }
    void eventoutlet_87_in1_list_set(const list& l) override { record(labels.ext, l); }
    void p_161_target_EQ_list_set(const list& l) override { record("EQ", l); }
    // Receivers in order; equaliser lists by their band key.
    std::vector<std::string> names() const
    {
        std::vector<std::string> n;
        for (const auto& [name, l] : sent)
            n.push_back(name == "EQ" ? labels.eqPrefix + std::to_string(int(l.at(0))) : name);
        return n;
    }
};

} // namespace PRT::patch::test
