/*
 * Checks how a Float64Buffer view sizes, types and clears the memory described by a DataRef, and
 * who frees that memory. The view holds no samples itself: it writes sizes, channel counts and
 * flags into the reference, so the tests change one and read the other. Further tests follow
 * memory that comes from outside, through ExternalDataRef and its release callback, and the
 * counting of view holders. Blocks are filled with a non-zero byte before a resize, so that
 * cleared and kept bytes can be told apart.
 */
#include "PRT_Buffers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using PRT::DataRef;
using PRT::DataType;
using PRT::Float64Buffer;

// The range is half-open: from is checked, to is not. An empty range counts as zero without
// reading data.
bool allZero(const char* data, std::uint64_t from, std::uint64_t to)
{
    for (std::uint64_t i = from; i < to; ++i)
        if (data[i] != 0)
            return false;
    return true;
}

struct TypedRef : ::testing::Test {
    void SetUp() override
    {
        ref.setName("delaytilde_01_del_bufferobj");
        ref.setTag("buffer~");
        // Setting the type before a view exists gives it two channels of 8-byte samples, so one
        // frame takes 16 bytes in the tests below.
        ref.type = DataType{DataType::Float64AudioBuffer, 2, 48000};
    }
    DataRef ref;
};

TEST_F(TypedRef, SetSizeAllocatesAZeroedBlock)
{
    Float64Buffer view(&ref);
    EXPECT_EQ(view.getSize(), 0u);
    view.setSize(1000);
    // 1000 frames x 2 channels x 8 bytes. DataRef counts in bytes, the view in frames.
    EXPECT_EQ(ref.size, 16000u);
    EXPECT_EQ(ref.allocatedSize, 16000u);
    EXPECT_EQ(ref.requestedSize, 16000u);
    EXPECT_TRUE(ref.owned);
    EXPECT_TRUE(ref.fresh);
    EXPECT_TRUE(allZero(ref.data, 0, ref.size));
    EXPECT_EQ(view.getSize(), 1000u);
    EXPECT_EQ(view.getChannels(), 2u);
    EXPECT_EQ(static_cast<void*>(view.getSamples()), static_cast<void*>(ref.data));
}

TEST_F(TypedRef, ResizingWithinTheBlockKeepsItAndClearsOnlyTheNewTail)
{
    Float64Buffer view(&ref);
    view.setSize(1000);
    std::memset(ref.data, 0x5A, 16000);
    char* block = ref.data;

    view.setSize(250); // 4000 bytes
    EXPECT_EQ(ref.data, block);
    EXPECT_EQ(ref.size, 4000u);
    // Shrinking lowers only the valid size. The full allocation is remembered, which is what lets
    // the next step grow without a new block.
    EXPECT_EQ(ref.allocatedSize, 16000u);
    EXPECT_EQ(view.getSize(), 250u);
    EXPECT_EQ(ref.data[3999], 0x5A);

    // Bytes 0 to 3999 stayed valid and must survive. Bytes 4000 to 7999 still held 0x5A from
    // before the shrink, so finding zeros there proves that setSize cleared them.
    view.setSize(500); // 8000 bytes: bytes 4000..7999 become valid again
    EXPECT_EQ(ref.data, block);
    EXPECT_EQ(ref.size, 8000u);
    EXPECT_EQ(ref.data[0], 0x5A);
    EXPECT_EQ(ref.data[3999], 0x5A);
    EXPECT_TRUE(allZero(ref.data, 4000, 8000));
    EXPECT_EQ(ref.data[8000], 0x5A) << "bytes past the new size are not touched";
}

TEST_F(TypedRef, GrowingPastTheBlockCopiesTheOldContents)
{
    Float64Buffer view(&ref);
    view.setSize(10);
    std::memset(ref.data, 0x11, ref.size);
    // 20 frames need 320 bytes and the block has 160, so it has to be replaced.
    view.setSize(20);
    EXPECT_EQ(ref.size, 320u);
    EXPECT_EQ(ref.allocatedSize, 320u);
    // A first allocation sets fresh; a block that carries old contents over doesn't.
    EXPECT_FALSE(ref.fresh);
    EXPECT_EQ(ref.data[159], 0x11);
    EXPECT_TRUE(allZero(ref.data, 160, 320));
}

TEST_F(TypedRef, SetChannelsKeepsFramesAndStartsFromZeros)
{
    // Overrides the fixture's two channels, so that 500 frames take 4000 bytes at first and 8000
    // after setChannels(2).
    ref.type.channels = 1;
    Float64Buffer view(&ref);
    view.setSize(500);
    std::memset(ref.data, 0x22, ref.size);
    view.setChannels(2);
    EXPECT_EQ(view.getSize(), 500u);
    EXPECT_EQ(view.getChannels(), 2u);
    EXPECT_EQ(ref.type.channels, 2u);
    EXPECT_EQ(ref.size, 8000u);
    EXPECT_TRUE(allZero(ref.data, 0, 8000));

    char* block = ref.data;
    view.setChannels(2);
    EXPECT_EQ(ref.data, block) << "same channel count changes nothing";
}

TEST(TypesBuffers, UntypedReferenceBecomesAnEmpty64BitBuffer)
{
    DataRef ref;
    // Building the view is what gives the reference its type: no call to setSize or setChannels
    // has been made yet.
    Float64Buffer view(&ref);
    EXPECT_EQ(ref.type.type, DataType::Float64AudioBuffer);
    EXPECT_EQ(ref.type.channels, 0u);
    EXPECT_EQ(ref.type.samplerate, 44100.0);
    EXPECT_EQ(view.getSize(), 0u);
    EXPECT_EQ(view.getRefCount(), 1);

    // Without channels nothing can be sized.
    view.setSize(100);
    EXPECT_EQ(ref.data, nullptr);
    EXPECT_EQ(view.getSize(), 0u);
}

TEST(TypesBuffers, AllocateIfNeededAppliesTheRequestedChannels)
{
    DataRef ref;
    Float64Buffer view(&ref);
    // The request is in bytes: 65536, which is 8192 mono frames of 8 bytes.
    ref.requestSize(8192 * 8);
    EXPECT_EQ(view.allocateIfNeeded(), &view);
    EXPECT_EQ(ref.data, nullptr) << "no channel request yet";

    view.requestChannelsWhenPossible(1);
    EXPECT_EQ(view.allocateIfNeeded(), &view);
    EXPECT_EQ(view.getSize(), 8192u);
    EXPECT_EQ(view.getChannels(), 1u);
    EXPECT_TRUE(ref.fresh);
    EXPECT_TRUE(allZero(ref.data, 0, ref.size));

    // A different channel count clears what was there.
    std::memset(ref.data, 0x33, ref.size);
    // The byte size stays at 65536 and is now shared by two channels, so 65536 / 16 gives 4096
    // frames. This differs from setChannels, which keeps the frame count and changes the bytes.
    view.requestChannelsWhenPossible(2);
    view.allocateIfNeeded();
    EXPECT_EQ(view.getChannels(), 2u);
    EXPECT_EQ(view.getSize(), 4096u);
    EXPECT_TRUE(allZero(ref.data, 0, ref.size));
}

TEST(TypesBuffers, RequestedSizeOnlyGrows)
{
    DataRef ref;
    ref.requestSize(100);
    ref.requestSize(50);
    EXPECT_EQ(ref.requestedSize, 100u);
}

TEST(TypesBuffers, OutsideMemoryIsNeverFreedByTheReference)
{
    std::vector<double> outside(16, 1.5);
    DataRef ref;
    ref.type = DataType{DataType::Float64AudioBuffer, 1, 44100};
    ref.data = reinterpret_cast<char*>(outside.data());
    ref.size = ref.allocatedSize = outside.size() * sizeof(double);
    // This flag keeps the reference from freeing memory that belongs to the vector.
    ref.owned = false;
    Float64Buffer view(&ref);
    EXPECT_EQ(view.getSize(), 16u);
    // Eight frames take 64 bytes and would fit in the 128 outside bytes, so it is the flag and not
    // the room that decides here.
    view.setSize(8); // not owned: a block of its own replaces it without freeing the outside memory
    EXPECT_NE(ref.data, reinterpret_cast<char*>(outside.data()));
    EXPECT_TRUE(ref.owned);
    EXPECT_TRUE(ref.fresh);
    EXPECT_EQ(outside[0], 1.5);
}

TEST(TypesBuffers, MovingAReferenceHandsItsMemoryOver)
{
    DataRef a;
    a.type = DataType{DataType::Float64AudioBuffer, 1, 44100};
    // The temporary view is gone after this line, while the block stays with the reference.
    Float64Buffer(&a).setSize(4);
    char* block = a.data;
    DataRef b(std::move(a));
    EXPECT_EQ(b.data, block);
    EXPECT_TRUE(b.owned);
    // The source must end up without pointer or ownership, or both references would free the same
    // block.
    EXPECT_EQ(a.data, nullptr);
    EXPECT_FALSE(a.owned);
    EXPECT_EQ(a.size, 0u);
}

// Counts deletions through a pointer to the test's own counter, which must outlive the view.
struct CountedView : Float64Buffer {
    CountedView(DataRef* ref, int* destroyed) : Float64Buffer(ref), m_destroyed(destroyed) {}
    ~CountedView() override { ++*m_destroyed; }
    int* m_destroyed;
};

TEST(TypesBuffers, ViewHandlesCountTheirHolders)
{
    DataRef ref;
    int destroyed = 0;
    {
        PRT::DataViewRef<double, Float64Buffer> holder;
        // A view starts with a count of one and the holder takes that count over, so storing a raw
        // pointer leaves it at 1.
        holder = new CountedView(&ref, &destroyed);
        EXPECT_EQ(holder->getRefCount(), 1);
        holder = holder->allocateIfNeeded(); // storing the same view again changes nothing
        EXPECT_EQ(holder->getRefCount(), 1);
        {
            // Copying a handle adds a holder, and leaving this scope takes it away again.
            PRT::DataViewRef<double, Float64Buffer> second = holder;
            EXPECT_EQ(holder->getRefCount(), 2);
        }
        EXPECT_EQ(holder->getRefCount(), 1);
        EXPECT_EQ(destroyed, 0);

        holder = new CountedView(&ref, &destroyed); // replacing releases the first view
        EXPECT_EQ(destroyed, 1);
    }
    // The end of the scope destroyed the holder and with it the second view.
    EXPECT_EQ(destroyed, 2);
}

TEST(TypesBuffers, UpdateDataRefInstallsOutsideMemory)
{
    std::vector<std::string> released;
    std::vector<char*> releasedData;
    static char first[64], second[64];

    DataRef ref;
    ref.type = DataType{DataType::Float64AudioBuffer, 1, 44100};
    Float64Buffer(&ref).setSize(4); // owned block: must be freed by the update

    PRT::ExternalDataRef record;
    record.name = "samples";
    record.dataRef = &ref;
    // Installs the pointer in both the reference and the record, unowned and with size and
    // allocated size equal.
    record.updateDataRef(first, sizeof(first));
    EXPECT_EQ(ref.data, first);
    EXPECT_EQ(ref.size, sizeof(first));
    EXPECT_EQ(ref.allocatedSize, sizeof(first));
    EXPECT_FALSE(ref.owned);
    EXPECT_EQ(record.data, first);

    // Set after the first update, so the callback reports only memory that is given up from here
    // on.
    record.releaseCallback = [&](const char* name, char* data) {
        released.push_back(name);
        releasedData.push_back(data);
    };
    record.updateDataRef(first, sizeof(first)); // same memory: nothing goes back
    EXPECT_TRUE(released.empty());
    // The callback receives the record's name and the old pointer, not the new one.
    record.updateDataRef(second, sizeof(second));
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0], "samples");
    EXPECT_EQ(releasedData[0], first);
    // A null update hands the last block back and leaves the reference empty.
    record.updateDataRef(nullptr, 0);
    ASSERT_EQ(releasedData.size(), 2u);
    EXPECT_EQ(releasedData[1], second);
    EXPECT_EQ(ref.data, nullptr);
    EXPECT_EQ(ref.size, 0u);
}

TEST(TypesBuffers, UpdateDataRefWithoutReferenceFails)
{
    PRT::ExternalDataRef record;
    try {
        record.updateDataRef(nullptr, 0);
        FAIL() << "no error";
    } catch (const std::exception& e) {
        // The text is compared exactly, which is why the test catches by hand and doesn't use
        // EXPECT_THROW.
        EXPECT_STREQ(e.what(), "_dataRef must be non null");
    }
}

TEST(TypesBuffers, ExternalDataEventCopiesTheName)
{
    char name[] = "sample_buffer";
    static double samples[4];
    PRT::ExternalDataEvent event(name, reinterpret_cast<char*>(samples), sizeof(samples),
                                 DataType{DataType::Float32AudioBuffer, 2, 48000}, PRT::ExternalDataEvent::UpdateData,
                                 nullptr);
    // Changing the caller's array after the event is built would show in event.name if the event
    // kept only the pointer.
    name[0] = 'X';
    EXPECT_STREQ(event.name->c_str(), "sample_buffer");
    EXPECT_EQ(event.size, sizeof(samples));
    EXPECT_EQ(event.type.channels, 2u);
    // Pins the numeric value of UpdateData as well as the stored action.
    EXPECT_EQ(event.action, 1);
}

TEST(TypesBuffers, BinaryDataTableCopiesEntries)
{
    PRT::BinaryDataImpl table;
    PRT::BinaryDataEntry entry;
    EXPECT_FALSE(table.get("hrir", entry));
    static const char bytes[] = "abc";
    table.add("hrir", PRT::BinaryDataEntry{bytes, 3, {}});
    ASSERT_TRUE(table.get("hrir", entry));
    // The entry is copied but its bytes are not: the same address comes back, so the bytes must
    // outlive their use through the table.
    EXPECT_EQ(entry.data, bytes);
    EXPECT_EQ(entry.size, 3u);
    // A null name is reported as not found, like an unknown one.
    EXPECT_FALSE(table.get(nullptr, entry));
}

} // namespace
