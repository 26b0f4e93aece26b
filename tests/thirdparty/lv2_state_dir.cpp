// Turns a saved plug-in state into an LV2 state folder that any lilv-based host (jalv -l) loads.
//   lv2_state_dir STATE_FILE LAYOUT_JSON PLUGIN_URI OUT_DIR
// The state's "state_plugin" becomes LAYOUT_JSON (the page's layout state), and the document is
// stored the way JUCE's LV2 wrapper stores and restores it: the bytes of getStateInformation,
// encoded with juce::MemoryBlock::toBase64Encoding, as the atom:String property
// <PLUGIN_URI:StateString>.

#include <juce_core/juce_core.h>

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>

namespace
{
// The IRIs go into the Turtle files as they stand: refuse what would need escaping. (The
// encoding's alphabet needs none inside a string literal.)
std::string turtleIri(const std::string& iri)
{
    for (const char c : iri)
        if (c == '<' || c == '>' || c == '"' || c == ' ' || c == '\\')
            throw std::runtime_error("not an IRI: " + iri);
    return "<" + iri + ">";
}

int run(const juce::StringArray& args)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const juce::File stateFile = cwd.getChildFile(args[0]);
    const juce::File outDir = cwd.getChildFile(args[3]);
    const std::string uri = args[2].toStdString();

    juce::MemoryBlock bytes;
    if (!stateFile.loadFileAsData(bytes) || bytes.isEmpty()) {
        std::cerr << "cannot read " << stateFile.getFullPathName() << "\n";
        return 1;
    }
    // The processor's bytes end with a NUL.
    std::string text(static_cast<const char*>(bytes.getData()), bytes.getSize());
    text.erase(text.find_last_not_of(std::string("\0 \n\r\t", 5)) + 1);

    auto document = nlohmann::ordered_json::parse(text);
    if (!document.is_object() || !document.contains("prt")) {
        std::cerr << stateFile.getFullPathName() << " is not a saved plug-in state\n";
        return 1;
    }
    document["state_plugin"] = nlohmann::ordered_json::parse(args[1].toStdString());
    const std::string updated = document.dump(2);
    juce::MemoryBlock encoded(updated.data(), updated.size() + 1); // with the NUL

    if (!outDir.createDirectory()) {
        std::cerr << "cannot create " << outDir.getFullPathName() << "\n";
        return 1;
    }
    const std::string plugin = turtleIri(uri);
    const std::string property = turtleIri(uri + ":StateString");
    const std::string prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                 "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                 "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                 "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n";
    const std::string manifest = prefixes + "<state.ttl>\n\ta pset:Preset ;\n\tlv2:appliesTo " + plugin
                                 + " ;\n\trdfs:seeAlso <state.ttl> .\n";
    const std::string state = prefixes + "<>\n\ta pset:Preset ;\n\tlv2:appliesTo " + plugin
                              + " ;\n\tstate:state [\n\t\t" + property + " \""
                              + encoded.toBase64Encoding().toStdString() + "\"\n\t] .\n";
    if (!outDir.getChildFile("manifest.ttl").replaceWithText(juce::String::fromUTF8(manifest.c_str()))
        || !outDir.getChildFile("state.ttl").replaceWithText(juce::String::fromUTF8(state.c_str()))) {
        std::cerr << "cannot write into " << outDir.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}
} // namespace

int main(int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));
    if (args.size() != 4) {
        std::cerr << "usage: lv2_state_dir STATE_FILE LAYOUT_JSON PLUGIN_URI OUT_DIR\n";
        return 2;
    }
    try {
        return run(args);
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
}
