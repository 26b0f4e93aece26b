#pragma once

// An engine that records what the patch asks of it, and a rig that installs, prepares and runs
// one top-level patcher with 32 inputs and 3 outputs.

#include "PRT_Engine.h"
#include "PRT_TopPatcher.h"

#include <functional>
#include <string>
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

} // namespace PRT::patch::test
