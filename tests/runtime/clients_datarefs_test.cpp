// Outside memory in the patch's data references: the engine's table of external references,
// requests applied at the start of a block, and memory handed back to its owner exactly once.

#include "clients_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace PRT::test {
namespace {

// Data references: 0 "ext" (external), 1 "delay" (internal), 2 unnamed, 3 "other" (external).
class BufferPatcher : public ParamPatcher {
public:
    DataRef refs[4];
    bool withOther = true;

    BufferPatcher()
    {
        refs[0].setName("ext");
        refs[0].setFile("ext.wav");
        refs[0].setTag("buffer~");
        refs[0].setType({DataType::Float32AudioBuffer, 1, 44100});
        refs[1].setName("delay");
        refs[1].setInternal(true);
        refs[3].setName("other");
    }
    DataRefIndex getNumDataRefs() const override { return withOther ? 4 : 3; }
    DataRef* getDataRef(DataRefIndex i) override { return i >= 0 && i < getNumDataRefs() ? &refs[i] : nullptr; }
};

struct Released {
    std::string name;
    char* data;
    bool operator==(const Released& o) const { return name == o.name && data == o.data; }
};

// Outlives the engine, whose destruction may still hand memory back.
struct ReleaseLog {
    std::vector<Released> released;
    char memoryA[64] = {};
    char memoryB[64] = {};
};

struct DataRig : ReleaseLog, ClientRig {
    BufferPatcher* buffers = new BufferPatcher();

    DataRig()
    {
        engine.setPatcher(UniquePtr<PatcherInterface>(buffers));
        patcher = buffers;
        block();
        buffers->log.clear();
    }
    ExternalDataRef::ReleaseCallback callback()
    {
        return [this](const char* name, char* data) { released.push_back({name, data}); };
    }
    void request(const char* name, char* data, std::uint64_t size, ExternalDataEvent::Action action)
    {
        engine.queueExternalDataEvent(
            ExternalDataEvent(name, data, size, {DataType::Float32AudioBuffer, 2, 48000}, action, callback()));
    }
};

TEST(ExternalData, OnlyNamedNonInternalReferencesGetRecords)
{
    DataRig rig;
    EXPECT_EQ(rig.engine.getNumExternalDataRefs(), 2u);
    auto ext = rig.engine.getExternalDataRef("ext");
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->index, 0);
    EXPECT_EQ(ext->dataRef, &rig.buffers->refs[0]);
    EXPECT_EQ(ext->file, "ext.wav");
    EXPECT_EQ(ext->tag, "buffer~");
    EXPECT_EQ(rig.engine.getExternalDataRef("other")->index, 3);
    EXPECT_EQ(rig.engine.getExternalDataRef("delay"), nullptr);
}

TEST(ExternalData, RequestsAreAppliedAtTheNextBlockAndMemoryGoesBackOnce)
{
    DataRig rig;
    DataRef& ref = rig.buffers->refs[0];

    rig.request("ext", rig.memoryA, 64, ExternalDataEvent::UpdateData);
    EXPECT_EQ(ref.data, nullptr); // nothing before the block
    rig.block();
    EXPECT_EQ(ref.data, rig.memoryA);
    EXPECT_EQ(ref.size, 64u);
    EXPECT_FALSE(ref.owned);
    EXPECT_EQ(ref.type, (DataType{DataType::Float32AudioBuffer, 2, 48000}));
    EXPECT_EQ(rig.buffers->events(), std::vector<std::string>{"dataview 0 @1"});
    EXPECT_TRUE(rig.released.empty());

    // Replacing: the earlier memory goes back before the new memory is in.
    rig.request("ext", rig.memoryB, 32, ExternalDataEvent::UpdateData);
    rig.block();
    EXPECT_EQ(rig.released, (std::vector<Released>{{"ext", rig.memoryA}}));
    EXPECT_EQ(ref.data, rig.memoryB);

    rig.request("ext", nullptr, 0, ExternalDataEvent::ReleaseData);
    rig.block();
    EXPECT_EQ(rig.released, (std::vector<Released>{{"ext", rig.memoryA}, {"ext", rig.memoryB}}));
    EXPECT_EQ(ref.data, nullptr);
    EXPECT_EQ(ref.size, 0u);
    EXPECT_EQ(rig.engine.getExternalDataRef("ext")->releaseCallback, nullptr);
}

// The patch may outgrow outside memory and reallocate a block of its own; what goes back to the
// producer is still exactly what it installed, once, and the patch's block is freed, not handed
// out (the sanitizer build reports a double free or a leak).
TEST(ExternalData, AfterThePatchReallocatedTheInstalledMemoryGoesBackOnce)
{
    struct Case {
        const char* name;
        bool secondUpdate; // else a release request
    };
    for (const Case& c : {Case{"update", true}, Case{"release", false}}) {
        SCOPED_TRACE(c.name);
        DataRig rig;
        DataRef& ref = rig.buffers->refs[0];
        rig.request("ext", rig.memoryA, 64, ExternalDataEvent::UpdateData);
        rig.block();
        ASSERT_EQ(ref.data, rig.memoryA);

        ref.allocate(256); // the patch grows the buffer: a block of its own, the outside one kept
        ASSERT_TRUE(ref.owned);
        ASSERT_NE(ref.data, rig.memoryA);

        if (c.secondUpdate)
            rig.request("ext", rig.memoryB, 32, ExternalDataEvent::UpdateData);
        else
            rig.request("ext", nullptr, 0, ExternalDataEvent::ReleaseData);
        rig.block();
        EXPECT_EQ(rig.released, (std::vector<Released>{{"ext", rig.memoryA}}));
        EXPECT_EQ(ref.data, c.secondUpdate ? rig.memoryB : nullptr);
        EXPECT_FALSE(ref.owned);
    }
}

TEST(ExternalData, RequestForAnUnknownNameChangesNothingAndHandsTheMemoryBack)
{
    DataRig rig;
    rig.request("nowhere", rig.memoryA, 64, ExternalDataEvent::UpdateData);
    rig.request("delay", rig.memoryB, 64, ExternalDataEvent::UpdateData); // internal: not external
    rig.block();
    EXPECT_TRUE(rig.buffers->events().empty());
    EXPECT_EQ(rig.buffers->refs[1].data, nullptr);
    EXPECT_EQ(rig.released, (std::vector<Released>{{"nowhere", rig.memoryA}, {"delay", rig.memoryB}}));
}

TEST(ExternalData, ReplacementHandsBackMemoryOfReferencesThatDisappearOrChange)
{
    DataRig rig;
    rig.request("ext", rig.memoryA, 64, ExternalDataEvent::UpdateData);
    rig.request("other", rig.memoryB, 64, ExternalDataEvent::UpdateData);
    rig.block();

    // The new patcher still names "ext" (with its own memory) but no longer "other".
    auto* next = new BufferPatcher();
    next->withOther = false;
    ASSERT_TRUE(rig.engine.setPatcher(UniquePtr<PatcherInterface>(next)));
    std::vector<Released> expected{{"ext", rig.memoryA}, {"other", rig.memoryB}};
    std::sort(rig.released.begin(), rig.released.end(),
              [](const Released& a, const Released& b) { return a.name < b.name; });
    EXPECT_EQ(rig.released, expected);
    EXPECT_EQ(rig.engine.getNumExternalDataRefs(), 1u);
    EXPECT_EQ(rig.engine.getExternalDataRef("other"), nullptr);
    EXPECT_EQ(rig.engine.getExternalDataRef("ext")->dataRef, &next->refs[0]);

    rig.released.clear();
    rig.request("ext", nullptr, 0, ExternalDataEvent::ReleaseData);
    rig.block(); // the new patcher's own (empty) reference: nothing more to hand back
    EXPECT_TRUE(rig.released.empty());
}

TEST(ExternalData, EngineDestructionHandsHeldMemoryBack)
{
    std::vector<Released> released;
    char memory[16];
    {
        DataRig rig;
        rig.engine.queueExternalDataEvent(ExternalDataEvent(
            "other", memory, 16, {DataType::Float64AudioBuffer, 1, 44100}, ExternalDataEvent::UpdateData,
            [&](const char* name, char* data) { released.push_back({name, data}); }));
        rig.block();
        EXPECT_TRUE(released.empty());
    }
    EXPECT_EQ(released, (std::vector<Released>{{"other", memory}}));
}

} // namespace
} // namespace PRT::test
