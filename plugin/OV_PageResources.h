#pragma once

// The page's files as the editor serves them: every address selects an embedded resource by its
// last path segment; names ending in ".json" are the editor's virtual resources (the meter
// frame).

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace OV
{
struct PageResource
{
    std::vector<char> data;
    juce::String mimeType; // may be empty
};

class PageResources
{
public:
    // The embedded table: the bytes of a resource and its size (0 when there is none).
    using Lookup = std::function<const char*(const char* name, int& size)>;
    // The editor's virtual JSON resources.
    using JsonSource = std::function<std::optional<juce::var>(const juce::String& name)>;
    // Failed lookups are reported here (the editor logs them).
    using Report = std::function<void(const juce::String& relative)>;

    // `lookup` empty: the plug-in's own resource table.
    PageResources(JsonSource json, Report report, Lookup lookup = {});

    // The answer for a requested path ("/" or "/lib/js/OV.js").
    std::optional<PageResource> provide(const juce::String& path) const;

    // The resource name a path looks up ("/my-file.js" gives "myfile_js").
    static juce::String resourceNameFor(const juce::String& relative);
    // MIME type of an extension, any case; empty when unknown.
    static juce::String getMimeForExtension(const juce::String& extension);

    static constexpr const char* rootPath = "/";
    static constexpr const char* pageShell = "BRM.html";

private:
    JsonSource json;
    Report report;
    Lookup lookup;
};
} // namespace OV
