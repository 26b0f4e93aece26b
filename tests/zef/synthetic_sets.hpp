// Small HRIR sets built in memory, and a resource lookup that serves them and records every
// request (name and thread), for tests of the engine's loading and rendering.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zef/resources.hpp"

namespace zeftest {

// A ".bino" image (unpermuted) with 17 directions: a horizontal ring every 30 degrees, a ring of
// four at 45 degrees and the upper pole. `seed` varies the responses, so two sets differ.
std::string syntheticBino(std::int32_t rate, std::int32_t taps, std::uint32_t seed);

class FakeResources {
public:
    std::map<std::string, std::string> sets;

    // The lookup to hand to the engine; this object must outlive it.
    ZEF::ResourceLookup lookup();
    // Wraps another lookup (the embedded table), still recording every request.
    ZEF::ResourceLookup wrap(ZEF::ResourceLookup inner);

    std::vector<std::string> asked() const;
    std::vector<std::thread::id> threads() const;

private:
    void record(const char* name);
    mutable std::mutex m_mutex;
    std::vector<std::string> m_asked;
    std::vector<std::thread::id> m_threads;
};

// Blocks of B samples in, blocks of B samples out, for `blocks` blocks: inputs[s] is the whole
// signal of source s (shorter signals are padded with zeros). Returns the whole output per
// channel. Outputs are prefilled with garbage so untouched samples show.
template <class Engine>
std::vector<std::vector<double>> render(Engine& engine, const std::vector<std::vector<double>>& inputs,
                                        std::size_t numOutputs, std::size_t blocks) {
    const std::size_t B = engine.getBlockSize();
    std::vector<std::vector<double>> in(inputs.size(), std::vector<double>(B));
    std::vector<std::vector<double>> out(numOutputs, std::vector<double>(B * blocks, 0.0));
    std::vector<const double*> ins(inputs.size());
    std::vector<double*> outs(numOutputs);
    std::vector<std::vector<double>> block(numOutputs, std::vector<double>(B));
    for (std::size_t b = 0; b < blocks; ++b) {
        for (std::size_t s = 0; s < inputs.size(); ++s) {
            for (std::size_t k = 0; k < B; ++k) {
                const std::size_t n = b * B + k;
                in[s][k] = n < inputs[s].size() ? inputs[s][n] : 0.0;
            }
            ins[s] = in[s].data();
        }
        for (std::size_t c = 0; c < numOutputs; ++c) {
            std::fill(block[c].begin(), block[c].end(), 7.0);
            outs[c] = block[c].data();
        }
        engine.resizeBuffers();
        engine.process(ins.data(), ins.size(), outs.data(), outs.size());
        for (std::size_t c = 0; c < numOutputs; ++c) std::copy(block[c].begin(), block[c].end(), out[c].begin() + b * B);
    }
    return out;
}

}  // namespace zeftest
