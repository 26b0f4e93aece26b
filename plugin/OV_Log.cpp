/*
 * Appends diagnostic rows to an HTML file, one line of the file per row, and does so only if that
 * file already existed when the log was built. The Log() functions go through the one shared
 * DiagnosticLog of GetLog(); text is escaped first, then appendRow() adds style and tag and writes
 * under a process-wide lock. Each row opens and closes the file, so no handle is kept between
 * calls.
 */
#include "OV_Log.h"

#include "OV_DataFolder.h"

#include <cmath>
#include <mutex>

namespace OV
{
namespace
{
// Rows from the message thread, the host's preparation calls and the audio thread all go to
// one file; one process-wide lock keeps them from interleaving.
std::mutex& appendMutex()
{
    static std::mutex m;
    return m;
}

// These strings go into a style attribute in single quotes, so they must not contain one. The
// return after the switch covers values outside the enumeration.
const char* messageStyle(Msg::Type type)
{
    switch (type)
    {
        case Msg::header: return "color: rgb(0, 0, 0);";
        case Msg::note: return "opacity: 0.66;";
        case Msg::error: return "color: rgb(255, 0, 0); font-weight: bold;";
        case Msg::stats: return "opacity: 0.66;";
        case Msg::info: return "color: rgb(0, 150, 100);";
        case Msg::zef: return "color: rgb(255, 50, 00);";
        case Msg::setup: return "color: rgb(230, 0, 0);";
    }
    return "opacity: 0.66;";
}

const char* defaultTag(Msg::Type type)
{
    switch (type)
    {
        case Msg::info: return "UI";
        case Msg::zef: return "ZEF";
        default: return "";
    }
}

juce::int64 wallClockMs() { return juce::Time::currentTimeMillis(); }
} // namespace

DiagnosticLog::DiagnosticLog(const juce::File& dataFolder, Clock c)
    : file(dataFolder.getChildFile("log.html")), clock(c ? std::move(c) : Clock(wallClockMs))
{
    // The file's presence is the switch: with no log.html in the folder, the write() and clear()
    // calls return early.
    on = file.existsAsFile();
    loadTime = clock();
}

std::string DiagnosticLog::escapeHtml(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // Each input character is replaced once, so the ampersand of an added entity is not escaped
    // again. Single quotes matter because appendRow() puts the tag inside an attribute quoted with
    // them.
    for (char ch : text)
    {
        switch (ch)
        {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            // A row is one line of the file.
            case '\r': out += "&#13;"; break;
            case '\n': out += "&#10;"; break;
            default: out += ch;
        }
    }
    return out;
}

void DiagnosticLog::write(const std::string& message, Msg::Type type, const std::string& tag)
{
    if (!on)
        return;
    appendRow(escapeHtml(message), type, tag);
}

// Expects a message that is already HTML, since levelBar() passes entities that must survive;
// plain text has to go through escapeHtml() first. A row with neither a given nor a default tag
// shows the milliseconds since the log was built.
void DiagnosticLog::appendRow(const std::string& htmlMessage, Msg::Type type, const std::string& givenTag)
{
    const char* style = messageStyle(type);
    std::string tag = givenTag.empty() ? std::string(defaultTag(type)) : escapeHtml(givenTag);
    std::string tagStyle = style;
    if (tag.empty())
    {
        tag = std::to_string(clock() - loadTime);
        tagStyle = "opacity: 0.33; text-align: right;";
    }

    std::string row;
    row.reserve(320 + 2 * tag.size() + htmlMessage.size());
    row += "<div style='display:flex; flex-direction: row; ";
    row += "font-size: 11px; font-family: sans-serif;";
    row += "'><div style='width: 8em; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; padding-right: 1em; ";
    row += tagStyle;
    row += "' title='";
    row += tag;
    row += "'>";
    row += tag;
    row += "</div><div style='";
    row += style;
    row += "'>";
    row += htmlMessage;
    row += "</div></div>\r\n";

    // The stream is declared after the lock, so it is flushed and closed before another thread can
    // open the file. JUCE opens an existing file at its end, which makes this an append.
    std::lock_guard<std::mutex> lock(appendMutex());
    juce::FileOutputStream out(file, 16384);
    if (!out.openedOk())
        return; // a row that cannot be written is lost; the log never fails its caller
    out.write(row.data(), row.size());
}

std::string DiagnosticLog::levelBar(const juce::AudioBuffer<float>& buffer)
{
    const int samples = buffer.getNumSamples();
    // The division drops the remainder: 100 samples give eight parts of 12 and the last 4 are
    // ignored. Below 8 samples the bar stays blank.
    const int partLength = samples / 8;
    const bool silent = buffer.getNumChannels() < 1 || buffer.hasBeenCleared();
    std::string bar;
    for (int part = 0; part < 8; ++part)
    {
        float peak = 0.0f;
        if (!silent && partLength > 0)
        {
            const float* data = buffer.getReadPointer(0, part * partLength);
            for (int i = 0; i < partLength; ++i)
                peak = std::max(peak, std::abs(data[i]));
        }
        // One step per 10 dB: 0 dBFS is level 7, +10 dB and above the full block.
        const double level = peak > 0.0f ? std::floor(20.0 * std::log10((double) peak) / 10.0 + 7.0) : -1.0;
        // A peak of 0.5 is about -6 dB, so 6.4 is floored to level 6 and character 9606; a peak of
        // 0.0005 gives level 0, a blank. Testing for 8 first keeps an infinite level away from the
        // conversion to int.
        if (!(level >= 1.0))
            bar += "&#12288;";
        else if (level >= 8.0)
            bar += "&#9608;";
        else
            bar += "&#" + std::to_string(9600 + (int) level) + ";";
    }
    return bar;
}

void DiagnosticLog::write(const juce::AudioBuffer<float>& buffer)
{
    if (!on)
        return;
    const int channels = buffer.getNumChannels();
    const int samples = buffer.getNumSamples();
    appendRow(std::to_string(channels) + " channel" + (channels == 1 ? "" : "s") + " of " + std::to_string(samples)
                  + " sample" + (samples == 1 ? "" : "s"),
              Msg::stats, {});
    // The two rows take the lock separately, so another thread's row can land between them.
    appendRow("Ch. 1 " + levelBar(buffer), Msg::stats, {});
}

void DiagnosticLog::clear()
{
    if (!on)
        return;
    std::lock_guard<std::mutex> lock(appendMutex());
    juce::FileOutputStream out(file);
    if (out.openedOk())
    {
        // The stream starts at the end of the file, so it must go back to 0 before cutting. The
        // emptied file stays in place and keeps the log switched on at the next load.
        out.setPosition(0);
        out.truncate();
    }
}

DiagnosticLog& GetLog()
{
    // Built on the first call, which happens during static initialisation through the constant
    // below, so GetDataFolder() must not rely on globals of other source files.
    static DiagnosticLog log(GetDataFolder());
    return log;
}

namespace
{
// Fixes the switch and the load time when the plug-in's code is loaded, before any host call.
[[maybe_unused]] const bool logFixedAtLoad = (GetLog(), true);
} // namespace

void Log(std::string message, Msg::Type type, std::string tag) { GetLog().write(message, type, tag); }
void Log(std::string message, std::string tag) { GetLog().write(message, Msg::stats, tag); }
void Log(const juce::AudioBuffer<float>& buffer, int) { GetLog().write(buffer); }
} // namespace OV
