// prt_hrirgen: builds the embedded HRIR sets ("music" and "movie", five sample rates) from a
// measured SOFA set. See README.md for what each step does and why.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <castor/geometry.hpp>

#include "analysis.hpp"
#include "bino.hpp"
#include "dsp.hpp"
#include "equalise.hpp"
#include "measured.hpp"

namespace {

using namespace hrirgen;

struct Rate {
    std::int32_t hz;
    std::int32_t taps;  // about 2.9 ms at every rate
};
constexpr Rate kRates[] = {{44100, 128}, {48000, 140}, {88200, 256}, {96000, 279}, {192000, 558}};
constexpr std::int32_t kPlotRate = 48000;

// Leading silence kept before the earliest onset of the whole set.
constexpr double kLeadMarginSeconds = 0.0002;
constexpr double kOnsetFraction = 0.01;
// The band the headphone equalisation makes flat; outside it the correction is held at its edge
// values (no boost where the measurement has little energy).
constexpr double kEqLowHz = 100.0, kEqHighHz = 16000.0;
// The reader scales each ear of a set to this peak.
constexpr double kReaderPeak = 0.9;

constexpr double kPi = 3.14159265358979323846;

void usage() {
    std::fprintf(stderr,
                 "usage: prt_hrirgen --sofa FILE --out DIR [--reference FILE]\n"
                 "  Writes DIR/hrtf_music_hd_<rate>.bino and DIR/hrtf_movie_hd_<rate>.bino for\n"
                 "  44100, 48000, 88200, 96000 and 192000 Hz, and the plot data hrir_responses.dat\n"
                 "  and hrir_itd.dat. --reference also writes, as JSON, the unpermuted responses of a\n"
                 "  few directions of every set (for tests).\n");
}

BinoSet makeSet(const EarResponses& stored, const std::vector<float>& az, const std::vector<float>& el,
                const std::vector<std::int32_t>& table) {
    BinoSet s;
    s.sampleRate = static_cast<std::int32_t>(stored.sampleRate);
    s.taps = static_cast<std::int32_t>(stored.taps);
    s.azimuths = az;
    s.elevations = el;
    s.table = table;
    for (const auto* ear : {&stored.left, &stored.right}) {
        auto& out = ear == &stored.left ? s.left : s.right;
        out.reserve(ear->size() * stored.taps);
        for (const auto& x : *ear)
            for (double v : x) out.push_back(static_cast<float>(v));
    }
    return s;
}

// The stored responses as the reader restores them: floats, each ear scaled to the reader's peak.
EarResponses asRead(const BinoSet& s) {
    EarResponses r;
    r.sampleRate = s.sampleRate;
    r.taps = static_cast<std::size_t>(s.taps);
    for (const auto* ear : {&s.left, &s.right}) {
        float p = 0.0f;
        for (float x : *ear) p = std::max(p, std::fabs(x));
        const double gain = p > 0.0f ? kReaderPeak / p : 0.0;
        auto& out = ear == &s.left ? r.left : r.right;
        for (std::size_t i = 0; i < ear->size(); i += r.taps) {
            std::vector<double> row(r.taps);
            for (std::size_t k = 0; k < r.taps; ++k) row[k] = static_cast<double>((*ear)[i + k]) * gain;
            out.push_back(std::move(row));
        }
    }
    return r;
}

// Pink noise from every direction (weighted by solid angle), both ears, in dB.
double loudnessDb(const EarResponses& read, const std::vector<double>& weights) {
    PowerAverage avg(read.taps);
    for (std::size_t d = 0; d < read.left.size(); ++d) {
        avg.add(read.left[d].data(), weights[d]);
        avg.add(read.right[d].data(), weights[d]);
    }
    return 10.0 * std::log10(pinkNoisePower(avg.autocorrelation(), read.sampleRate));
}

float peak(const std::vector<float>& v) {
    float p = 0.0f;
    for (float x : v) p = std::max(p, std::fabs(x));
    return p;
}

nlohmann::json reference(const BinoSet& s) {
    const std::size_t n = s.azimuths.size(), t = static_cast<std::size_t>(s.taps);
    nlohmann::json rows = nlohmann::json::array();
    for (std::size_t i = 0; i < n; i += 37) {  // a spread of directions across all rings
        nlohmann::json row;
        row["index"] = i;
        row["left"] = std::vector<float>(s.left.begin() + i * t, s.left.begin() + (i + 1) * t);
        row["right"] = std::vector<float>(s.right.begin() + i * t, s.right.begin() + (i + 1) * t);
        rows.push_back(row);
    }
    return {{"sampleRate", s.sampleRate}, {"directions", n},        {"taps", t},
            {"peakLeft", peak(s.left)},   {"peakRight", peak(s.right)}, {"rows", rows}};
}

void writeText(const std::string& path, const std::string& text) {
    writeFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Plot data: the diffuse-field and frontal responses (third-octave smoothed, as the reader
// restores the sets) of the unequalised measurement and of both sets, and the interaural delay
// over azimuth in the horizontal plane.
struct PlotData {
    std::vector<double> hz;
    std::vector<std::vector<double>> columns;  // diffuse-field and frontal response of each
    std::vector<std::pair<double, std::vector<double>>> itd;  // azimuth in degrees, microseconds
};

void addToPlot(PlotData& plot, const EarResponses& read, const std::vector<double>& weights,
               const std::vector<double>& frontal, const std::vector<float>& az, const std::vector<float>& el) {
    plot.columns.push_back(smoothedResponseDb(read, weights, plot.hz));
    plot.columns.push_back(smoothedResponseDb(read, frontal, plot.hz));
    std::size_t row = 0;
    for (std::size_t d = 0; d < az.size(); ++d) {
        if (std::fabs(el[d]) > 1e-6f) continue;
        std::vector<float> l(read.left[d].begin(), read.left[d].end()), r(read.right[d].begin(), read.right[d].end());
        const double itd = 1e6 * interauralDelaySeconds(l.data(), r.data(), read.taps, read.sampleRate);
        double deg = az[d] * 180.0 / kPi;
        if (deg > 180.0) deg -= 360.0;
        if (row == plot.itd.size()) plot.itd.push_back({deg, {}});
        plot.itd[row++].second.push_back(itd);
    }
}

void writePlot(const PlotData& plot, const std::string& dir) {
    std::string t = "# Hz, then dB as the reader restores the sets: diffuse-field and frontal response of the\n"
                    "# unequalised measurement, of music and of movie\n";
    char buf[64];
    for (std::size_t j = 0; j < plot.hz.size(); ++j) {
        std::snprintf(buf, sizeof buf, "%.2f", plot.hz[j]);
        t += buf;
        for (const auto& c : plot.columns) {
            std::snprintf(buf, sizeof buf, " %.3f", c[j]);
            t += buf;
        }
        t += "\n";
    }
    writeText(dir + "/hrir_responses.dat", t);
    auto itd = plot.itd;
    std::sort(itd.begin(), itd.end());
    t = "# azimuth in degrees (+ = left), then interaural delay in microseconds (+ = left ear first):\n"
        "# measurement, music, movie\n";
    for (const auto& [deg, v] : itd) {
        std::snprintf(buf, sizeof buf, "%.1f", deg);
        t += buf;
        for (double x : v) {
            std::snprintf(buf, sizeof buf, " %.2f", x);
            t += buf;
        }
        t += "\n";
    }
    writeText(dir + "/hrir_itd.dat", t);
}

int run(int argc, char** argv) {
    std::string sofa, outDir, referencePath;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--sofa" || a == "--out" || a == "--reference") && i + 1 < argc) {
            (a == "--sofa" ? sofa : a == "--out" ? outDir : referencePath) = argv[++i];
        } else {
            usage();
            return 2;
        }
    }
    if (sofa.empty() || outDir.empty()) {
        usage();
        return 2;
    }

    MeasuredSet measured = readSofa(sofa);

    // Every response loses the same leading silence, so every interaural delay stays as measured.
    const std::size_t onset = earliestOnset(measured, kOnsetFraction);
    const auto margin = static_cast<std::size_t>(std::lround(kLeadMarginSeconds * measured.sampleRate));
    const std::size_t lead = onset > margin ? onset - margin : 0;
    dropLeadingSamples(measured, lead);

    // SOFA azimuths count counter-clockwise (+90 = left), which is the sets' convention too.
    std::vector<float> az, el;
    for (const auto& d : measured.directions) {
        az.push_back(static_cast<float>(d.azimuthDeg * kPi / 180.0));
        el.push_back(static_cast<float>(d.elevationDeg * kPi / 180.0));
    }
    const std::vector<std::int32_t> table = nearestDirectionTable(az, el);
    // Every set shares the directions and the table: one check covers them all.
    checkTable(az, el, table);

    // "music" is diffuse-field equalised: every direction weighs what it stands for on the sphere.
    // "movie" is free-field equalised to the frontal direction.
    const std::vector<double> diffuse = solidAngleWeights(table, az.size());
    const auto front = static_cast<std::size_t>(table[castor::sph2idx(0.0f, 0.0f)]);
    if (az[front] != 0.0f || el[front] != 0.0f) throw std::runtime_error("no measured frontal direction");
    std::vector<double> frontal(az.size(), 0.0);
    frontal[front] = 1.0;

    nlohmann::json ref = nlohmann::json::object();
    std::vector<double> musicDb, movieDb;  // each rate starts from the previous rate's correction
    PlotData plot;
    plot.hz = bandGrid(kEqLowHz / 2.0, 20000.0);
    for (const Rate& rate : kRates) {
        const std::size_t t = static_cast<std::size_t>(rate.taps), fade = t / 8;
        EarResponses h;
        h.sampleRate = rate.hz;
        h.taps = t;
        Resampler resample(measured.sampleRate, rate.hz);
        for (const auto& d : measured.directions) {
            for (auto [in, out] : {std::pair{&d.left, &h.left}, std::pair{&d.right, &h.right}}) {
                std::vector<double> x = resample(*in);
                x.resize(t, 0.0);
                out->push_back(std::move(x));
            }
        }
        const Equalisation music = equalise(h, diffuse, kEqLowHz, kEqHighHz, fade, musicDb);
        const Equalisation movie = equalise(h, frontal, kEqLowHz, kEqHighHz, fade, movieDb);
        musicDb = music.correctionDb;
        movieDb = movie.correctionDb;

        double loudness[2] = {};
        for (const auto* eq : {&music, &movie}) {
            const bool isMusic = eq == &music;
            EarResponses stored;
            stored.sampleRate = h.sampleRate;
            stored.taps = t;
            for (const auto& x : h.left) stored.left.push_back(filterAndCut(x, eq->filter, fade));
            for (const auto& x : h.right) stored.right.push_back(filterAndCut(x, eq->filter, fade));
            const BinoSet s = makeSet(stored, az, el, table);
            const std::string name = std::string("hrtf_") + (isMusic ? "music" : "movie") + "_hd_" + std::to_string(rate.hz);
            writeFile(outDir + "/" + name + ".bino", encode(s));
            if (!referencePath.empty()) ref[name + "_bino"] = reference(s);
            const EarResponses read = asRead(s);
            loudness[isMusic ? 0 : 1] = loudnessDb(read, diffuse);
            if (rate.hz == kPlotRate) {
                if (isMusic) {
                    EarResponses raw = h;
                    for (auto* ear : {&raw.left, &raw.right})
                        for (auto& x : *ear) x = filterAndCut(x, {1.0}, fade);
                    addToPlot(plot, asRead(makeSet(raw, az, el, table)), diffuse, frontal, az, el);
                }
                addToPlot(plot, read, diffuse, frontal, az, el);
            }
        }
        std::printf("prt_hrirgen: %d Hz: music diffuse field flat within +-%.2f dB (best at pass %d), movie frontal "
                    "within +-%.2f dB (best at pass %d), movie - music loudness %+.2f dB\n",
                    rate.hz, music.residualDb, music.iterations, movie.residualDb, movie.iterations,
                    loudness[1] - loudness[0]);
    }
    writePlot(plot, outDir);
    if (!referencePath.empty()) {
        ref["leadingSamples"] = lead;
        const std::string tmp = referencePath + ".tmp";
        {
            std::ofstream f(tmp);
            f << ref.dump();
            if (!f) throw std::runtime_error("cannot write '" + tmp + "'");
        }
        if (std::rename(tmp.c_str(), referencePath.c_str()) != 0)
            throw std::runtime_error("cannot write '" + referencePath + "'");
    }
    std::printf("prt_hrirgen: %zu directions, leading %zu samples dropped, 10 sets written to %s\n",
                az.size(), lead, outDir.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "prt_hrirgen: %s\n", e.what());
        return 1;
    }
}
