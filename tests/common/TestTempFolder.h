#pragma once

// A fresh folder for one test. Made with std::filesystem under the system's temporary folder:
// ctest runs test processes in parallel, and JUCE's own temporary folder (~/.tmp on Linux) is
// created lazily by each of them at once, which makes a first createDirectory fail at random.

#include <juce_core/juce_core.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

namespace prt_test {

inline juce::File makeUniqueTempFolder(const char* prefix)
{
    static std::atomic<unsigned> counter{0};
    std::random_device entropy;
    const auto name = std::string(prefix) + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_"
                      + std::to_string(entropy());
    const auto path = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(path);
    return juce::File(juce::String(path.string()));
}

} // namespace prt_test
