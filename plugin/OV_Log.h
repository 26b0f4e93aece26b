#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <string>

namespace OV
{
struct Msg
{
    // The kind of a log row: picks the style of the message cell and, for some kinds, a
    // default tag.
    enum Type : int32_t
    {
        header = 0, // start-up header rows
        note = 1,
        error = 2,
        stats = 3,  // statistics and buffer summaries
        info = 4,   // editor life cycle and page actions; default tag "UI"
        zef = 6,    // binaural renderer; default tag "ZEF"
        setup = 7   // audio set-up
    };
};

// The opt-in HTML diagnostic log: "log.html" in the data folder, one flex row per entry.
// Whether it is on is decided once, when the object is made: the file must exist then (as a
// file, not a folder). The plug-in never creates the file.
class DiagnosticLog
{
public:
    using Clock = std::function<juce::int64()>; // wall clock, milliseconds since 1970

    explicit DiagnosticLog(const juce::File& dataFolder, Clock clock = {});

    bool isOn() const noexcept { return on; }
    juce::File getFile() const { return file; }
    juce::int64 getLoadTime() const noexcept { return loadTime; }
    juce::int64 now() const { return clock(); }

    // Appends one row. Tag and message are HTML-escaped: track names and page paths reach the
    // log and must not be able to inject markup or break the one-line row.
    void write(const std::string& message, Msg::Type type, const std::string& tag = {});

    // Two stats rows summarising a buffer: its size, and an eight-part level bar of channel 1.
    void write(const juce::AudioBuffer<float>& buffer);

    // Empties the file (a new log run starts). Does nothing while the log is off.
    void clear();

    static std::string escapeHtml(const std::string& text);

    // The marks of the level bar, exposed for tests: eight HTML character references.
    static std::string levelBar(const juce::AudioBuffer<float>& buffer);

private:
    void appendRow(const std::string& htmlMessage, Msg::Type type, const std::string& tag);

    juce::File file;
    Clock clock;
    bool on = false;
    juce::int64 loadTime = 0;
};

// The process-wide log, fixed when the plug-in's code is loaded.
DiagnosticLog& GetLog();

void Log(std::string message, Msg::Type type, std::string tag = {});
void Log(std::string message, std::string tag);
void Log(const juce::AudioBuffer<float>& buffer, int);
} // namespace OV
