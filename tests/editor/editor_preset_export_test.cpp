// The preset export behind a stand-in save dialog: what is written, when, and what a cancelled
// dialog or a failed write replies.

#include "editor_support.h"

#include "TestTempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

namespace
{
// Records each dialog; the test closes it.
class DialogStandIn : public OV::FileDialogs
{
public:
    // Returns without calling `done`, so the export stays open until the test calls close(). That
    // lets a test change parameters, or destroy the editor, while the dialog is still up.
    void chooseFileToSave(const Save& s, Chosen done) override
    {
        settings = s;
        pending = std::move(done);
        ++opened;
    }
    void close(std::optional<juce::File> file)
    {
        // A fatal assertion returns from close(), so an empty callback is never called when no
        // dialog is open.
        ASSERT_TRUE(pending != nullptr);
        // The member is emptied before the callback runs, so each dialog is answered once and a
        // second close() without a new export fails the assertion above. std::nullopt is the
        // user's cancel.
        std::exchange(pending, nullptr)(std::move(file));
    }
    Save settings;
    Chosen pending;
    int opened = 0;
};

struct PresetExport : ::testing::Test
{
    juce::File desktop = prt_test::makeUniqueTempFolder("brm_desktop");
    // Shared with the editor's services: the fixture's own reference keeps the dialog and its
    // pending callback usable after the editor is gone.
    std::shared_ptr<DialogStandIn> dialog = std::make_shared<DialogStandIn>();
    std::unique_ptr<edtest::Instance> instance;

    void SetUp() override
    {
        edtest::Setup setup;
        setup.services = [this](OV::EditorServices& s) {
            s.fileDialogs = dialog;
            s.desktopFolder = desktop;
        };
        instance = edtest::make(setup);
    }
    void TearDown() override
    {
        // The editor goes before the folder it was given is deleted.
        instance.reset();
        desktop.deleteRecursively();
    }

    // Starts an export; the reply lands in `reply` once the dialog closes.
    void start(std::optional<juce::var>& reply)
    {
        // The handler writes through the reference, so the caller's `reply` must outlive the
        // dialog. An empty optional means no reply yet, which is different from a reply of false.
        ASSERT_TRUE(instance->editor->invokeNativeFunction("exportPluginPreset", {}, [&reply](juce::var v) { reply = v; }));
    }
};

TEST_F(PresetExport, WritesTheValuesAsTheyAreWhenTheDialogClosesAndRepliesTrue)
{
    std::optional<juce::var> reply;
    start(reply);
    EXPECT_FALSE(reply.has_value()); // waits for the user
    ASSERT_EQ(dialog->opened, 1);
    EXPECT_EQ(dialog->settings.title, "Please select where to export the current preset (.json file)");
    EXPECT_EQ(dialog->settings.initialFile, desktop.getChildFile("Brellum ZODOROD.json"));
    EXPECT_EQ(dialog->settings.pattern, "*.json");

    // Changed while the dialog is open.
    instance->processor->getParameters()[5]->setValueNotifyingHost(0.75f); // Volume 9 dB
    edtest::runBlocks(*instance->processor, 2);
    dialog->close(dialog->settings.initialFile);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, juce::var(true));

    const auto text = desktop.getChildFile("Brellum ZODOROD.json").loadFileAsString().toStdString();
    // The ordered variant keeps the members in file order; plain nlohmann::json would sort the
    // keys and the order check on `names` would mean nothing.
    const auto preset = nlohmann::ordered_json::parse(text);
    std::vector<std::string> names;
    for (const auto& [key, value] : preset.items()) {
        names.push_back(key);
        EXPECT_EQ(value.size(), 1u) << key;
        EXPECT_TRUE(value["value"].is_number()) << key;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Mode", "Contour", "Orientation", "Limiter", "Head Tracker", "Volume"}));
    EXPECT_DOUBLE_EQ(preset["Volume"]["value"].get<double>(), 9.0);
}

TEST_F(PresetExport, AnExistingFileIsReplacedWhole)
{
    const auto file = desktop.getChildFile("mine.json");
    // 2000 times 12 characters make 24000, far more than six short members need, so a write that
    // did not truncate the file would leave old text behind.
    ASSERT_TRUE(file.replaceWithText(juce::String::repeatedString("old content ", 2000)));
    std::optional<juce::var> reply;
    start(reply);
    dialog->close(file);
    EXPECT_EQ(reply, std::optional<juce::var>(true));
    const auto text = file.loadFileAsString();
    EXPECT_FALSE(text.contains("old content"));
    EXPECT_EQ(nlohmann::json::parse(text.toStdString()).size(), 6u);
    // Counted without and then with hidden entries, so a leftover with a dot name fails only the
    // second check.
    EXPECT_EQ(desktop.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ(desktop.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1); // no temporary file left
}

TEST_F(PresetExport, CancelOrAFailedWriteRepliesFalseAndChangesNothing)
{
    ASSERT_TRUE(desktop.getChildFile("folder.json").createDirectory().wasOk());
    ASSERT_TRUE(desktop.getChildFile("plain").replaceWithText("a file, not a folder"));
    const juce::File readOnly = desktop.getChildFile("locked");
    ASSERT_TRUE(readOnly.createDirectory().wasOk());
    ASSERT_TRUE(readOnly.setReadOnly(true));

    struct Case
    {
        const char* what;
        std::optional<juce::File> chosen;
    };
    // Each path fails for a different reason. /proc takes no new files even from root, so that
    // case holds whoever runs the test.
    std::vector<Case> cases = {
        {"cancelled", std::nullopt},
        {"a folder of that name", desktop.getChildFile("folder.json")},
        {"inside a file", desktop.getChildFile("plain/preset.json")},
        {"a missing folder", desktop.getChildFile("missing/preset.json")},
        {"a read-only file system", juce::File("/proc/brm-preset.json")},
    };
    // Permissions stop everyone but root.
    if (::geteuid() != 0)
        cases.push_back({"a read-only folder", readOnly.getChildFile("preset.json")});

    // Taken after all the obstacles are in place, and recursive, so a stray file inside
    // "folder.json" or "locked" would show too.
    const auto before = desktop.findChildFiles(juce::File::findFilesAndDirectories, true, "*");
    for (const auto& c : cases) {
        std::optional<juce::var> reply;
        start(reply);
        dialog->close(c.chosen);
        EXPECT_EQ(reply, std::optional<juce::var>(false)) << c.what;
        if (c.chosen) {
            // existsAsFile() is false for a directory, so the "folder.json" case passes while its
            // folder stays.
            EXPECT_FALSE(c.chosen->existsAsFile()) << c.what;
        }
    }
    EXPECT_EQ(desktop.findChildFiles(juce::File::findFilesAndDirectories, true, "*"), before);
    // Made writable again so that TearDown can remove the folder.
    readOnly.setReadOnly(false);
}

TEST_F(PresetExport, AClosedEditorDropsALateDialogResult)
{
    std::optional<juce::var> reply;
    start(reply);
    // Closed with the dialog still open: the callback now outlives the editor it was made for, and
    // calling it must do nothing.
    instance->editor.reset();
    dialog->close(desktop.getChildFile("late.json"));
    // No reply at all, not even the false that a cancel gives.
    EXPECT_FALSE(reply.has_value());
    EXPECT_FALSE(desktop.getChildFile("late.json").exists());
}
} // namespace
