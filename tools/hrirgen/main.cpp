// prt_hrirgen: builds the embedded HRIR sets ("music" and "movie", five sample rates) from a
// measured SOFA set. See README.md for what each step does and why.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bino.hpp"
#include "dsp.hpp"
#include "measured.hpp"

namespace {

using namespace hrirgen;

struct Rate {
    std::int32_t hz;
    std::int32_t taps;  // about 2.9 ms at every rate
};
constexpr Rate kRates[] = {{44100, 128}, {48000, 140}, {88200, 256}, {96000, 279}, {192000, 558}};

// Leading silence kept before the earliest onset of the whole set.
constexpr double kLeadMarginSeconds = 0.0002;
constexpr double kOnsetFraction = 0.01;
// Diffuse-field equalisation of the "movie" set.
constexpr double kEqLowHz = 150.0, kEqHighHz = 16000.0, kEqMaxDb = 12.0;
constexpr std::size_t kEqTaps = 256;

void usage() {
    std::fprintf(stderr,
                 "usage: prt_hrirgen --sofa FILE --out DIR [--reference FILE]\n"
                 "  Writes DIR/hrtf_music_hd_<rate>.bino and DIR/hrtf_movie_hd_<rate>.bino for\n"
                 "  44100, 48000, 88200, 96000 and 192000 Hz. --reference also writes, as JSON, the\n"
                 "  unpermuted responses of a few directions of every set (for tests).\n");
}

BinoSet buildSet(const MeasuredSet& m, const std::vector<float>& az, const std::vector<float>& el,
                 const std::vector<std::int32_t>& table, const Rate& rate) {
    BinoSet s;
    s.sampleRate = rate.hz;
    s.taps = rate.taps;
    s.azimuths = az;
    s.elevations = el;
    s.table = table;
    const std::size_t t = static_cast<std::size_t>(rate.taps), fade = t / 8;
    s.left.reserve(m.directions.size() * t);
    s.right.reserve(m.directions.size() * t);
    Resampler resample(m.sampleRate, rate.hz);
    for (const auto& d : m.directions) {
        const auto l = cutWithFade(resample(d.left), t, fade);
        const auto r = cutWithFade(resample(d.right), t, fade);
        s.left.insert(s.left.end(), l.begin(), l.end());
        s.right.insert(s.right.end(), r.begin(), r.end());
    }
    return s;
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

    MeasuredSet music = readSofa(sofa);

    // "movie": the same measurements, diffuse-field equalised, at the same total energy.
    MeasuredSet movie = music;
    applyFilter(movie, diffuseFieldFilter(music, kEqLowHz, kEqHighHz, kEqMaxDb, kEqTaps));
    scale(movie, std::sqrt(totalEnergy(music) / totalEnergy(movie)));

    // Both sets lose the same leading silence, so their timing and every interaural delay stay equal.
    const std::size_t onset = earliestOnset(music, kOnsetFraction);
    const auto margin = static_cast<std::size_t>(std::lround(kLeadMarginSeconds * music.sampleRate));
    const std::size_t lead = onset > margin ? onset - margin : 0;
    dropLeadingSamples(music, lead);
    dropLeadingSamples(movie, lead);

    // SOFA azimuths count counter-clockwise (+90 = left), which is the sets' convention too.
    constexpr double kPi = 3.14159265358979323846;
    std::vector<float> az, el;
    for (const auto& d : music.directions) {
        az.push_back(static_cast<float>(d.azimuthDeg * kPi / 180.0));
        el.push_back(static_cast<float>(d.elevationDeg * kPi / 180.0));
    }
    const std::vector<std::int32_t> table = nearestDirectionTable(az, el);
    // Every set shares the directions and the table: one check covers them all.
    checkTable(az, el, table);

    nlohmann::json ref = nlohmann::json::object();
    for (const auto* kind : {"music", "movie"}) {
        const MeasuredSet& m = std::strcmp(kind, "music") == 0 ? music : movie;
        for (const Rate& rate : kRates) {
            const BinoSet s = buildSet(m, az, el, table, rate);
            const std::string name = std::string("hrtf_") + kind + "_hd_" + std::to_string(rate.hz);
            writeFile(outDir + "/" + name + ".bino", encode(s));
            if (!referencePath.empty()) ref[name + "_bino"] = reference(s);
        }
    }
    if (!referencePath.empty()) {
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
