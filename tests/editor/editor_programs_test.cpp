// The program library in a temporary programs folder: listing, saving, copying, importing,
// revealing and deleting user programs, and every program function refusing names that would
// reach outside the folder.

#include "editor_support.h"

#include "TestTempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/ioctl.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <unistd.h>

#include <filesystem>
#include <map>

namespace
{
namespace fs = std::filesystem;

// Every entry under `root` with what it holds: a file's bytes, "<dir>" or "-> target".
std::map<std::string, std::string> snapshot(const juce::File& root)
{
    // Sorted by path, so two snapshots compare equal whatever order the directory is read in.
    std::map<std::string, std::string> entries;
    const fs::path base(root.getFullPathName().toStdString());
    // The default iterator does not descend into symlinked directories, so a link is one entry and
    // its target is recorded only where it really lies.
    for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
        const auto relative = it->path().lexically_relative(base).string();
        // Asked first because is_directory() follows links: a link to a folder would otherwise be
        // stored as "<dir>" and a changed target would go unnoticed.
        if (it->is_symlink())
            entries[relative] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            entries[relative] = "<dir>";
        else
            entries[relative] = juce::File(juce::String(it->path().string())).loadFileAsString().toStdString();
    }
    return entries;
}

struct ProgramsFixture : ::testing::Test
{
    // The programs folder lies two levels down, which leaves room inside `root` for files that a
    // name escaping the folder would hit.
    juce::File root = prt_test::makeUniqueTempFolder("brm_programs");
    juce::File data = root.getChildFile("data");
    // Only named here, not created. The first test depends on its absence; the others create it
    // through write() or by saving a program.
    juce::File folder = data.getChildFile("programs");
    std::vector<juce::File> revealed;
    std::unique_ptr<edtest::Instance> instance;

    void SetUp() override
    {
        edtest::Setup setup;
        setup.services = [this](OV::EditorServices& s) {
            s.dataFolder = data;
            // Records the file instead of opening a file manager, so a test can tell a real reveal
            // from a mere reply of true.
            s.revealFile = [this](const juce::File& f) { revealed.push_back(f); };
        };
        instance = edtest::make(setup);
    }
    void TearDown() override
    {
        instance.reset();
        root.deleteRecursively();
    }

    OV::PRTAudioEditor& editor() { return *instance->editor; }
    juce::var call(const char* name, std::vector<juce::var> args = {}) { return edtest::call(editor(), name, std::move(args)); }

    // Category 0 is "factory" and 1 is "user". The reply must be a program list: a reply of false
    // has no array to dereference, so calls that may fail are checked with isObject() or against
    // false instead.
    juce::StringArray userItems(const juce::var& list)
    {
        juce::StringArray names;
        for (const auto& n : *list["categories"][1]["items"].getArray())
            names.add(n.toString());
        return names;
    }
    // Writes directly to disk, past the editor, and creates missing parent folders. `relative`
    // includes the ".ovp" extension.
    void write(const juce::String& relative, const juce::String& text)
    {
        const auto f = folder.getChildFile(relative);
        ASSERT_TRUE(f.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE(f.replaceWithText(text));
    }
    juce::String read(const juce::String& relative) { return folder.getChildFile(relative).loadFileAsString(); }
};

TEST_F(ProgramsFixture, WithoutTheFolderTheListHoldsTheDefaultProgramOnly)
{
    const auto list = call("getPluginPrograms");
    EXPECT_EQ(juce::JSON::toString(list["categories"], true),
              R"([{"items": ["Default"], "name": "factory"}, {"items": [], "name": "user"}])");
    EXPECT_EQ(list["current"]["name"], juce::var("Factory/Default"));
    // Asking for the list must not create the folder.
    EXPECT_FALSE(folder.exists());
    // The state reply carries the same list.
    EXPECT_EQ(juce::JSON::toString(edtest::call(editor(), "getPluginState")["programs"], true),
              juce::JSON::toString(list, true));
}

TEST_F(ProgramsFixture, SavedProgramsListSortedByBytesAndHoldFloatingPointValues)
{
    for (const char* name : {"User/b", "a", "User/B", "User/Live/Hall"})
        EXPECT_TRUE(call("exportPluginProgram", {name}).isObject()) << name;
    // After the common "User/" the order is B (0x42), L (0x4C), a (0x61), b (0x62), so capitals
    // come first. The program saved as plain "a" is listed with the prefix like the others.
    EXPECT_EQ(userItems(call("getPluginPrograms")), juce::StringArray({"User/B", "User/Live/Hall", "User/a", "User/b"}));
    // Saving creates the sub-folder that the name asks for.
    ASSERT_TRUE(folder.getChildFile("Live/Hall.ovp").existsAsFile());

    // Saving "User/Vocal" and "Vocal" write the same file.
    instance->processor->getParameters()[5]->setValueNotifyingHost(0.75f); // Volume 9 dB
    edtest::runBlocks(*instance->processor, 2);
    call("exportPluginProgram", {"Vocal"});
    const auto first = read("Vocal.ovp");
    call("exportPluginProgram", {"User/Vocal"});
    EXPECT_EQ(read("Vocal.ovp"), first);

    const auto parsed = nlohmann::json::parse(first.toStdString());
    ASSERT_EQ(parsed.size(), 6u) << first;
    // The parser yields a float only for a literal with a fraction or an exponent, so 9.0 passes
    // and 9 does not. makeProgramState() ignores integer literals, so a value written as 9 would
    // be lost on loading.
    for (const auto& [key, value] : parsed.items())
        EXPECT_TRUE(value.is_number_float()) << key << " is written as " << value.dump();
    EXPECT_DOUBLE_EQ(parsed["Volume"].get<double>(), 9.0);
    EXPECT_EQ(first.indexOf("\n") > 0, true); // one member per line
}

TEST_F(ProgramsFixture, DuplicateImportAndDeleteRoundTripAProgram)
{
    call("exportPluginProgram", {"User/A"});
    const auto original = read("A.ovp");

    // A copy; then a copy onto an existing destination replaces it whole.
    EXPECT_EQ(userItems(call("duplicatePluginProgram", {"User/A", "User/Copy"})), juce::StringArray({"User/A", "User/Copy"}));
    EXPECT_EQ(read("Copy.ovp"), original);
    // Two members against the six of the saved program in Copy.ovp: the exact comparison below
    // would show any merging or leftover text.
    write("Other.ovp", "{\"Volume\": -3.0, \"Mode\": 1.0}");
    EXPECT_TRUE(call("duplicatePluginProgram", {"User/Other", "User/Copy"}).isObject());
    EXPECT_EQ(read("Copy.ovp"), "{\"Volume\": -3.0, \"Mode\": 1.0}");

    // The same path ignoring case: nothing copied, the list replied.
    write("a.ovp", "lower");
    EXPECT_TRUE(call("duplicatePluginProgram", {"User/A", "User/a"}).isObject());
    EXPECT_EQ(read("A.ovp"), original);
    EXPECT_EQ(read("a.ovp"), "lower");
    // A missing source copies nothing.
    EXPECT_EQ(call("duplicatePluginProgram", {"User/Missing", "User/New"}), juce::var(false));
    EXPECT_FALSE(folder.getChildFile("New.ovp").exists());

    // Import writes the text unchanged; the extension is always ".ovp".
    juce::Array<juce::var> items;
    items.add(juce::JSON::parse(R"({"name": "Pad.ovp", "json": "{\"Volume\": 1.5}"})"));
    items.add(juce::JSON::parse(R"({"name": "Lead", "json": "{\"Volume\": 2.5}"})"));
    items.add(juce::var(7)); // not an object: skipped
    // One unusable item does not fail the import: the other two are written and the reply is the
    // new list.
    const auto imported = userItems(call("importPluginPrograms", {juce::var(items)}));
    EXPECT_TRUE(imported.contains("User/Pad") && imported.contains("User/Lead")) << imported.joinIntoString(",");
    EXPECT_EQ(read("Pad.ovp"), "{\"Volume\": 1.5}");
    EXPECT_EQ(read("Lead.ovp"), "{\"Volume\": 2.5}");
    EXPECT_FALSE(folder.getChildFile("Pad.ovp.ovp").exists());
    EXPECT_EQ(call("importPluginPrograms", {juce::var("not a list")}), juce::var(false));
    // No folder is created by an import.
    items.clear();
    // The only item cannot be written, so nothing is imported and the reply is false instead of a
    // list.
    items.add(juce::JSON::parse(R"({"name": "Nowhere/X", "json": "{}"})"));
    EXPECT_EQ(call("importPluginPrograms", {juce::var(items)}), juce::var(false));
    EXPECT_FALSE(folder.getChildFile("Nowhere").exists());

    // Reveal and delete need the "User/" prefix.
    EXPECT_EQ(call("revealPluginProgram", {"User/Pad"}), juce::var(true));
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0], folder.getChildFile("Pad.ovp"));
    // The reply is true for a missing program as well, so only the unchanged size of `revealed`
    // shows that nothing was opened.
    EXPECT_EQ(call("revealPluginProgram", {"User/Missing"}), juce::var(true));
    EXPECT_EQ(revealed.size(), 1u);
    // Stricter than saving, which accepts a name without the prefix.
    EXPECT_EQ(call("deletePluginProgram", {"Pad"}), juce::var(false));
    EXPECT_TRUE(folder.getChildFile("Pad.ovp").existsAsFile());
    EXPECT_FALSE(userItems(call("deletePluginProgram", {"User/Pad"})).contains("User/Pad"));
    EXPECT_FALSE(folder.getChildFile("Pad.ovp").exists());
    EXPECT_EQ(call("deletePluginProgram", {"User/Pad"}), juce::var(false));

    // A program in a sub-folder is named by its path and deleted by that name.
    write("User/Vocal.ovp", "{}");
    // The first "User/" is the category prefix and the second a real folder: taking one prefix off
    // "User/User/Vocal" leaves User/Vocal.ovp. Stripping both would look for Vocal.ovp instead.
    EXPECT_TRUE(userItems(call("getPluginPrograms")).contains("User/User/Vocal"));
    EXPECT_TRUE(call("deletePluginProgram", {"User/User/Vocal"}).isObject());
    EXPECT_FALSE(folder.getChildFile("User/Vocal.ovp").exists());
}

TEST_F(ProgramsFixture, ADeletionThatFailsRepliesFalse)
{
    write("Locked.ovp", "{}");
    const auto file = folder.getChildFile("Locked.ovp");
    // Undeletable: a read-only folder, or for root (whom permissions do not stop) the file
    // system's immutable flag.
    bool locked = false;
    int flags = 0;
    // Opened before the file is locked and kept open to the end, because the flag is set and
    // cleared through this descriptor. Reading access is enough for both requests.
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY);
    if (::geteuid() != 0)
        locked = folder.setReadOnly(true);
    else if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        // Added to the flags just read, so the file's other attributes stay as they were.
        flags |= FS_IMMUTABLE_FL;
        // Can fail where the file system lacks the flag or the process lacks the capability;
        // `locked` then stays false.
        locked = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    const auto reply = call("deletePluginProgram", {"User/Locked"});
    // Whatever the platform allowed, the reply tells what happened.
    EXPECT_EQ(reply.isObject(), !file.exists());
    // Only a lock that really took makes the failure certain; without one, the comparison above
    // accepts either outcome.
    if (locked) {
        EXPECT_EQ(reply, juce::var(false));
        EXPECT_TRUE(file.existsAsFile());
    }
    // The lock is undone before TearDown, which could not delete the folder otherwise. The checks
    // above are non-fatal, so this is reached even when they fail.
    if (::geteuid() != 0)
        folder.setReadOnly(false);
    else if (fd >= 0 && locked) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0)
        ::close(fd);
    // Fails the test where no lock was possible, since the failing deletion was then never tried.
    // It comes last so that the cleanup has already run.
    EXPECT_TRUE(locked) << "no way to make a file undeletable here";
}

TEST_F(ProgramsFixture, LoadingAFactoryProgramRecordsItAndAUserProgramRepliesFalse)
{
    write("Vocal.ovp", "{\"Volume\": 6.0}");
    // Compared after the refused load, which must leave the current program as it was.
    const auto before = juce::JSON::toString(call("getPluginPrograms")["current"], true);
    // This product has no default program preset: a user program cannot be loaded.
    EXPECT_EQ(call("loadPluginProgram", {1, -1, "User/Vocal"}), juce::var(false));
    EXPECT_EQ(juce::JSON::toString(call("getPluginPrograms")["current"], true), before);
    EXPECT_EQ(call("loadPluginProgram", {2, 0, "User/Vocal"}), juce::var(false));

    const auto values = call("loadPluginProgram", {0, 0, ""});
    ASSERT_TRUE(values.isObject());
    EXPECT_TRUE(values.hasProperty("Volume"));
    // Read from the processor, so this checks what was stored and not just what the editor
    // replied.
    const auto& record = instance->processor->pluginData.program;
    EXPECT_EQ(record.type, 0);
    EXPECT_EQ(record.index, 0);
    EXPECT_EQ(record.name, "Default");
}

TEST(ProgramState, TakesFloatingPointMembersOnlyAndKeepsTheRest)
{
    // Each default differs from what the file offers, so a kept value cannot pass for a taken one:
    // Volume 0.0 against 6, Mode 1.0 against 2.0, Limiter 1.0 against "0.0".
    PRT::PatcherState defaults;
    defaults.getSubState("Volume").add("value", 0.0);
    defaults.getSubState("Mode").add("value", 1.0);
    defaults.getSubState("Limiter").add("value", 1.0);
    defaults.getSubState("__sps").getSubState("zef").add("gain", 0.5);
    defaults.add("__presetid", "prt");
    const auto file = nlohmann::json::parse(R"({"Volume": 6, "Mode": 2.0, "Limiter": "0.0", "Other": 3.0})");
    const auto state = OV::PRTAudioEditor::makeProgramState(defaults, file);
    EXPECT_EQ(state->getSubState("Volume").getDouble("value"), 0.0); // an integer literal is not taken
    EXPECT_EQ(state->getSubState("Mode").getDouble("value"), 2.0);
    // A number inside a string is not converted; the default stays.
    EXPECT_EQ(state->getSubState("Limiter").getDouble("value"), 1.0);
    // A sub-state that the file does not mention is carried over, nested levels included.
    EXPECT_EQ(state->getSubState("__sps").getSubState("zef").getDouble("gain"), 0.5);
    // The defaults decide which names exist; a file cannot add one.
    EXPECT_FALSE(state->containsValue("Other"));
    // Unlike the sub-states, a plain value at the top level of the defaults is not carried over.
    EXPECT_FALSE(state->containsValue("__presetid"));

    // A file that is not an object changes nothing.
    const auto unchanged = OV::PRTAudioEditor::makeProgramState(defaults, nlohmann::json::parse("[1.0]"));
    EXPECT_EQ(unchanged->getSubState("Mode").getDouble("value"), 1.0);
}

// Names that would reach outside the programs folder, or that no program can have, refused by
// every program function: the reply is the function's failure and nothing on disk changes,
// inside the folder or outside it.
TEST_F(ProgramsFixture, HostileNamesAreRefusedByEveryFunctionAndTouchNothing)
{
    // Beside `data` but still under `root`, so the snapshot covers it.
    const juce::File outside = root.getChildFile("outside");
    ASSERT_TRUE(outside.createDirectory().wasOk());
    ASSERT_TRUE(outside.getChildFile("sentinel.ovp").replaceWithText("outside the folder"));
    // A valid source and a valid destination for the duplicate calls, so that the hostile name is
    // the only reason to refuse. Their volumes differ from each other and from the 9.0 of the
    // import, so any overwrite changes the snapshot.
    write("Good.ovp", "{\"Volume\": 1.0}");
    write("Copy.ovp", "{\"Volume\": 2.0}");
    // A folder with a program's extension: the name "Dir" leads to something that is not a file.
    ASSERT_TRUE(folder.getChildFile("Dir.ovp").createDirectory().wasOk());
    // Real files where the climbing names end up. From data/programs, "../x" gives data/x.ovp, and
    // "a/../../b" gives data/b.ovp. An escaping delete or copy would have something to act on.
    ASSERT_TRUE(data.getChildFile("x.ovp").replaceWithText("where ../x points"));
    ASSERT_TRUE(data.getChildFile("b.ovp").replaceWithText("where a/../../b points"));
    // Two ways out through links: "link/sentinel" passes through a linked folder, while "evil" is
    // itself a link to the outside file.
    fs::create_directory_symlink(outside.getFullPathName().toStdString(), folder.getChildFile("link").getFullPathName().toStdString());
    fs::create_symlink(outside.getChildFile("sentinel.ovp").getFullPathName().toStdString(),
                       folder.getChildFile("evil.ovp").getFullPathName().toStdString());

    // Without the extension, so that appending ".ovp" would lead exactly to the sentinel.
    const std::string absolute = outside.getChildFile("sentinel").getFullPathName().toStdString();
    // The NUL name needs its length, or the string would end after "a". 300 letters exceed the 255
    // bytes Linux file systems commonly allow for a name. "\x7f" is a literal of its own because
    // the hex escape would swallow the "b". "./Good" is another spelling of a program that exists.
    const std::vector<std::string> hostile = {
        "../x", "/etc/passwd", absolute, "a/../../b", "a\\b", std::string("a\0b", 3), std::string(300, 'a'),
        "Dir", "link/sentinel", "evil", "a\nb", "a\x7f" "b", "", ".", "./Good", "Good/", "a//b"};

    // Taken once everything is in place; from here to the comparison nothing may change under
    // `root`.
    const auto before = snapshot(root);
    auto* bridge = editor().getBridge();
    ASSERT_NE(bridge, nullptr);
    const auto headers = edtest::pageHeaders(editor());
    int nulRefusals = 0;
    for (const auto& raw : hostile) {
        // Both spellings are needed: deleting "../x" is already refused for the missing prefix,
        // and only "User/../x" gets as far as the check of the name itself.
        for (const std::string& name : {raw, "User/" + raw}) {
            using J = nlohmann::json;
            // Duplicate appears twice, with the name as source and as destination. The import
            // argument is nested because the outer array is the argument list and the inner one
            // the list of programs.
            const std::vector<std::pair<std::string, J>> calls = {
                {"loadPluginProgram", J::array({1, -1, name})},
                {"revealPluginProgram", J::array({name})},
                {"deletePluginProgram", J::array({name})},
                {"exportPluginProgram", J::array({name})},
                {"duplicatePluginProgram", J::array({name, "User/Copy"})},
                {"duplicatePluginProgram", J::array({"User/Good", name})},
                {"importPluginPrograms", J::array({J::array({{{"name", name}, {"json", "{\"Volume\": 9.0}"}}})})},
            };
            for (const auto& [function, args] : calls) {
                // Sent over HTTP instead of through call(), so that the bridge's own refusal shows
                // as a status. dump() escapes control characters, so each name arrives as valid
                // JSON.
                const auto r = edtest::request(bridge->getPort(), "POST", "/__juce/call/" + function, headers, args.dump());
                const std::string what = function + " " + J(name).dump();
                if (name.find('\0') != std::string::npos) {
                    // Refused by the bridge before the editor sees it: the editor's text would
                    // end at the NUL.
                    EXPECT_EQ(r.status, 400) << what;
                    nulRefusals += r.status == 400 ? 1 : 0;
                    continue;
                }
                ASSERT_EQ(r.status, 200) << what << ": " << r.body;
                // Reveal replies true even for a refused name, so its refusal is proved by
                // `revealed` staying empty, checked after the loops.
                EXPECT_EQ(r.body, function == "revealPluginProgram" ? R"({"result":true})" : R"({"result":false})") << what;
            }
        }
    }
    // One name with a NUL, in two spellings, through seven calls: 1 * 2 * 7 = 14. This keeps the
    // `continue` above from skipping anything else unnoticed.
    EXPECT_EQ(nulRefusals, 14);
    EXPECT_EQ(snapshot(root), before);
    EXPECT_TRUE(revealed.empty());
    // The folder still works for a plain name.
    EXPECT_TRUE(call("duplicatePluginProgram", {"User/Good", "User/Fine"}).isObject());
}
} // namespace
