// The binaural convolution engine: renders S sources (signal, direction, output pair) to
// headphones by overlap-add FFT convolution with the head-related impulse responses of the
// nearest measured direction, summed into stereo output pairs (rows 2p and 2p + 1).
//
// Threads: `prepare` (and `setHRIRSetNameFormat`, which may read a set) run on the thread that
// prepares the patch; `resizeBuffers`, `selectHRIRSetNameFormat`, `setSourceCount` and
// `process` run on the audio thread and neither allocate nor lock as long as the source count
// stays within kReservedSources. The two never overlap; the engine takes no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "castor/fftfilt.hpp"
#include "castor/hrirtools.hpp"
#include "castor/matrix.hpp"
#include "zef/resources.hpp"

namespace ZEF {

class Processor {
public:
    // Sources and output pairs the buffers are sized for at preparation, so that changing the
    // source list on the audio thread never allocates.
    static constexpr std::size_t kReservedSources = 64;
    // Sources assigned to a pair at or beyond this are not rendered.
    static constexpr std::uint64_t kMaxOutputPairs = 8;

    static constexpr const char* kMusicFormat = "hrtf_music_hd_%i_bino";
    static constexpr const char* kMovieFormat = "hrtf_movie_hd_%i_bino";

    explicit Processor(ResourceLookup resources = embeddedResources());
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    // Sets the sample rate and block length B (the hop is B / 2) and loads the movie, then the
    // music set of the rate; the music set is active afterwards. A new rate or B empties the set
    // cache first. B must be even and at least 2, or the engine renders silence.
    void prepare(double sampleRate, std::uint64_t blockSize);

    // Brings the per-source and per-output buffers to the current sources, pairs, B and FFT
    // size. Call after changing the source arrays and before `process`.
    void resizeBuffers();

    // Renders one block: reads B samples from input s for source s and writes B samples to each
    // of the numOutputs outputs. Silence when no valid set is active. Null channel pointers read
    // as silence / are skipped. Sources without an input channel are silent.
    template <class T>
    void process(const T* const* inputs, std::size_t numInputs, T* const* outputs, std::size_t numOutputs) noexcept;

    // Makes `format` (one "%i" for the sample rate) the active set name format and loads its set
    // if the cache lacks it. May read a resource: not for the audio thread.
    void setHRIRSetNameFormat(const std::string& format);

    // The audio thread's set switch: activates a cached set of this format and never reads a
    // resource (a set missing from the cache renders silence until the next preparation).
    void selectHRIRSetNameFormat(const char* format) noexcept;

    // The name of the active set at the current sample rate, e.g. "hrtf_music_hd_48000_bino".
    std::string getHRIRSetName() const;

    // Resizes the four source arrays to `count` (at most kReservedSources, so no allocation);
    // new sources get direction 0, gain 1 and pair 0. Returns the count set.
    std::size_t setSourceCount(std::size_t count) noexcept;
    std::size_t getSourceCount() const noexcept { return static_cast<std::size_t>(azimuths.numel()); }

    std::int32_t getSampleRate() const noexcept { return sampleRate; }
    std::uint32_t getBlockSize() const noexcept { return blockSize; }
    std::int32_t getFftSize() const noexcept { return fftSize; }
    // Samples between two successive frames of a source: B / 2.
    std::uint32_t getHop() const noexcept { return blockSize / 2; }
    const std::string& getHRIRSetNameFormat() const noexcept { return hrirSetNameFormat; }
    const std::map<std::string, castor::hrirtools, std::less<>>& getHRIRSets() const noexcept { return hrirSets; }
    // The cached set `process` renders with, or null.
    const castor::hrirtools* getActiveSet() const noexcept { return activeSet; }

private:
    std::string hrirSetNameFormat = "hrtf_%i_bino";
    std::int32_t sampleRate = 44100;
    std::uint32_t blockSize = 0;
    std::int32_t fftSize = 0;

public:
    // Written by the owner before each block: azimuths and elevations in radians (a positive
    // azimuth sends the left-ear response to the pair's left output), linear gains, pairs.
    castor::matrix<float> azimuths;
    castor::matrix<float> elevations;
    castor::matrix<float> sourceGains;
    castor::matrix<std::uint64_t> outputPairs;

private:
    castor::matrix<float> frames;   // S x B: last windowed frame per source
    castor::matrix<float> history;  // S x H: newest H scaled input samples per source
    std::vector<std::int32_t> directionRows;  // S: measured direction per source this block, -1: none
    std::map<std::string, castor::hrirtools, std::less<>> hrirSets;
    castor::matrix<float> frame;        // 1 x B work row
    castor::matrix<float> window;       // 1 x B, sin^2(pi i / B)
    castor::matrix<float> overlap;      // C x H
    castor::matrix<float> blockOutput;  // C x B
    castor::fftfilt filter;
    castor::matrix<castor::ckiss> spectrum;      // 1 x K
    castor::matrix<castor::ckiss> accumulators;  // C x K

    ResourceLookup resources;
    const castor::hrirtools* activeSet = nullptr;
    bool filterChanged = false;

    void resetCache();
    void loadSet(const std::string& name);
    void activate(const char* format) noexcept;
    void reserveAudioThreadStorage();
    bool renderable(const castor::hrirtools& set) const noexcept;
    std::uint64_t outputRows() const noexcept;
};

extern template void Processor::process<double>(const double* const*, std::size_t, double* const*,
                                                std::size_t) noexcept;
extern template void Processor::process<float>(const float* const*, std::size_t, float* const*,
                                               std::size_t) noexcept;

}  // namespace ZEF
