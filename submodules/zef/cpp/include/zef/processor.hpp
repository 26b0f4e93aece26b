// The binaural convolution engine: renders S sources (signal, direction, output pair) to
// headphones by convolution with the head-related impulse responses of the nearest measured
// direction, summed into stereo output pairs (rows 2p and 2p + 1).
//
// The convolution is uniformly partitioned: each block of B samples is transformed once (size
// M >= 2B), kept for as many blocks as the responses have partitions of B taps, and multiplied
// with each partition's spectrum. Every stored block remembers the direction, set and pair it was
// analysed with, so a change sounds exactly as overlapping sin^2-windowed frames at a hop of B / 2
// would make it: the input's half block before the change is crossfaded from the old filter to
// the new one with sin^2 weights. The output lags the input by B / 2 samples.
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
    // Samples between two successive transforms of a source, and the partition length: B.
    std::uint32_t getHop() const noexcept { return blockSize; }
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
    // A set's responses cut into partitions of B taps, each transformed at size M, scaled by 1 / M
    // and stored split (K real parts, then K imaginary parts, K = M / 2 + 1 rounded up to a whole
    // number of vectors, padded with zeros): [direction][ear][partition].
    struct Partitions {
        std::uint64_t count = 0;  // partitions per response
        std::uint64_t stride = 0; // K
        std::vector<float> data;
        const float* spectrum(std::uint64_t d, std::uint64_t ear, std::uint64_t p) const noexcept {
            return data.data() + ((d * 2 + ear) * count + p) * 2 * stride;
        }
        float* spectrum(std::uint64_t d, std::uint64_t ear, std::uint64_t p) noexcept {
            return data.data() + ((d * 2 + ear) * count + p) * 2 * stride;
        }
    };
    // What one part of a stored block is convolved with and where it goes.
    struct Route {
        const Partitions* set = nullptr;  // null: the part is not rendered
        std::int32_t direction = -1;
        std::uint32_t leftRow = 0;   // output row of the left-ear response
        std::uint32_t rightRow = 0;  // output row of the right-ear response
        bool operator==(const Route& o) const noexcept {
            return set == o.set && direction == o.direction && leftRow == o.leftRow && rightRow == o.rightRow;
        }
    };
    // Direction lookups kept from the previous block: unchanged angles skip the lookup.
    struct Lookup {
        float azimuth = 0.0f, elevation = 0.0f;
        std::uint64_t grid = 0;
        bool known = false;
    };

    castor::matrix<float> history;  // kReservedSources x H: newest H scaled input samples per source
    std::map<std::string, castor::hrirtools, std::less<>> hrirSets;
    std::map<std::string, Partitions, std::less<>> partitionSets;  // per cached set, same names
    castor::matrix<float> frame;        // 1 x M: the block being transformed (zeros beyond B)
    castor::matrix<float> delayed;      // 1 x B: this block's input, H samples late
    castor::matrix<float> window;       // 1 x B, sin^2(pi i / B)
    castor::matrix<float> overlap;      // C x (M - B): what earlier blocks add to the next ones
    castor::matrix<float> accumulators; // C x 2K, split complex
    castor::fftfilt filter;             // size N: the sets' whole-response spectra
    castor::fftfilt blockFilter;        // size M: the blocks and the partitions
    castor::matrix<castor::ckiss> spectrum;  // 1 x (M / 2 + 1)
    // Stored block spectra: per source slot, `depth` blocks, two parts each, 2K floats per part.
    castor::matrix<float> stored;
    std::vector<Route> storedRoutes;    // slots x depth x 2
    std::vector<Route> previousRoutes;  // per slot: the route of the previous block
    std::vector<Route> routes;          // per slot: this block's route
    std::vector<Lookup> lookups;        // per slot
    std::vector<unsigned char> touched; // per output row this block
    std::uint64_t depth = 0;
    std::uint64_t head = 0;
    std::uint64_t stride = 0;
    std::int32_t blockFftSize = 0;

    ResourceLookup resources;
    const castor::hrirtools* activeSet = nullptr;
    const Partitions* activePartitions = nullptr;

    void resetCache();
    void loadSet(const std::string& name);
    void activate(const char* format) noexcept;
    void reserveAudioThreadStorage();
    void shapeStore();
    void clearStore() noexcept;
    bool renderable(const castor::hrirtools& set) const noexcept;
    std::uint64_t outputRows() const noexcept;
    void analyse(std::uint64_t slot, const Route& before, const Route& now) noexcept;
    void storePart(std::uint64_t slot, int part, const Route& route) noexcept;
};

extern template void Processor::process<double>(const double* const*, std::size_t, double* const*,
                                                std::size_t) noexcept;
extern template void Processor::process<float>(const float* const*, std::size_t, float* const*,
                                               std::size_t) noexcept;

}  // namespace ZEF
