#pragma once

// Stand-ins for the client tests: a patcher with bounded parameters that reports every change it
// applies, and an event handler that records what reaches it.

#include "PRT_ParameterInterfaces.h"
#include "engine_test_support.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace PRT::test {

// Parameters "p0", "p1", ... between 0 and 10. Every value it is given is reported back to the
// engine, as a generated patcher does from its setters.
class ParamPatcher : public RecordingPatcher {
public:
    explicit ParamPatcher(Index count = 3, double initial = 1.0)
    {
        for (Index i = 0; i < count; ++i)
            parameterIds.push_back("p" + std::to_string(i));
        parameterValues.assign(count, initial);
    }
    ConstCharPointer getParameterName(ParameterIndex i) const override { return getParameterId(i); }
    ParameterValue constrainParameterValue(ParameterIndex, ParameterValue v) const override
    {
        return std::clamp(v, 0.0, 10.0);
    }
    // What the setter makes of a value it is given (the identity unless a test says otherwise).
    std::function<double(double)> applied;

    void processParameterEvent(ParameterIndex i, ParameterValue v, MillisecondTime t) override
    {
        setParameterValue(i, applied ? applied(v) : v, t);
        sendParameter(i, false);
    }
    // Log entries without the per-block process lines.
    std::vector<std::string> events() const
    {
        std::vector<std::string> e;
        for (const auto& line : log)
            if (line.rfind("process", 0) != 0)
                e.push_back(line);
        return e;
    }
    // A change made inside the patch, not caused by any client.
    void changeFromInside(ParameterIndex i, double v)
    {
        parameterValues[i] = v;
        sendParameter(i, false);
    }
};

// Records what drainEvents hands it. eventsAvailable only counts, as it runs on the audio thread.
class RecordingHandler : public EventHandler {
public:
    std::atomic<int> wakeups{0};
    std::vector<ParameterEvent> parameters;
    std::vector<EventVariant> others;

    void eventsAvailable() override { wakeups.fetch_add(1); }
    void handleParameterEvent(const ParameterEvent& e) override { parameters.push_back(e); }
    void handleMessageEvent(const MessageEvent& e) override { others.emplace_back(e); }
    void handlePresetEvent(const PresetEvent& e) override { others.emplace_back(e); }
    void handleTempoEvent(const TempoEvent& e) override { others.emplace_back(e); }
    void handleStartupEvent(const StartupEvent& e) override { others.emplace_back(e); }

    std::vector<double> values() const
    {
        std::vector<double> v;
        for (const auto& p : parameters)
            v.push_back(p.value);
        return v;
    }
};

// The engine's active clients, visible to tests.
class ClientEngine : public TestEngine {
public:
    using EngineCore::activeInterfaces;
    using Engine::handleServiceQueue;
};

// An engine at 1000 Hz: one frame is one millisecond.
struct ClientRig {
    ClientEngine engine;
    ParamPatcher* patcher;
    std::vector<double> out;
    double* outs[1];

    explicit ClientRig(Index parameters = 3, Index blockSize = 1) : patcher(new ParamPatcher(parameters))
    {
        engine.setPatcher(UniquePtr<PatcherInterface>(patcher));
        engine.prepareToProcess(1000, blockSize, false);
        out.assign(blockSize, 0.0);
        outs[0] = out.data();
    }
    void block() { engine.process(nullptr, 0, outs, 1, out.size(), nullptr, nullptr); }
    std::vector<std::string> events() const { return patcher->events(); }
    void blocks(int n)
    {
        for (int i = 0; i < n; ++i)
            block();
    }
};

} // namespace PRT::test
