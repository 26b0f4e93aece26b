#pragma once

// Sample memory of the patch: data references, their typed views and the host-side records
// through which outside memory can be installed into a data reference.

#include "PRT_String.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace PRT {

// Description of the contents of a data reference or serialized buffer.
struct DataType {
    enum Type : std::int32_t {
        Untyped = 0,
        Float32AudioBuffer = 1,
        Float64AudioBuffer = 2,
        TypedArray = 4,
    };

    Type type = Untyped;
    std::uint64_t channels = 0;
    double samplerate = 0;

    bool operator==(const DataType& o) const
    {
        return type == o.type && channels == o.channels && samplerate == o.samplerate;
    }
    bool operator!=(const DataType& o) const { return !(*this == o); }
};

// A named block of sample memory declared by a patch object. Owned memory comes from the C
// allocator and is freed by the reference itself (on replacement and on destruction); memory
// installed from outside is never freed here but handed back through its release callback.
class DataRef {
public:
    DataRef() = default;
    DataRef(const DataRef&) = delete;
    DataRef& operator=(const DataRef&) = delete;
    // Moving hands the memory over; the source is left empty and owns nothing.
    DataRef(DataRef&& other) noexcept { takeFrom(other); }
    DataRef& operator=(DataRef&& other) noexcept
    {
        if (this != &other) {
            freeIfOwned();
            takeFrom(other);
        }
        return *this;
    }
    ~DataRef() { freeIfOwned(); }

    void setName(const char* n) { name = n; }
    void setFile(const char* f) { file = f; }
    void setTag(const char* t) { tag = t; }
    void setIndex(std::int64_t i) { index = i; }
    void setType(const DataType& t) { type = t; }
    void setInternal(bool i) { internal = i; }
    void setTouched(bool t) { touched = t; }
    // Raises the request only; a smaller request never shrinks what was asked for before.
    void requestSize(std::uint64_t bytes)
    {
        if (bytes > requestedSize)
            requestedSize = bytes;
    }
    void setRequestedSize(std::uint64_t bytes) { requestedSize = bytes; }

    const char* getName() const { return name; }
    const char* getFile() const { return file; }
    const char* getTag() const { return tag; }
    std::int64_t getIndex() const { return index; }
    const DataType& getType() const { return type; }
    DataType& getType() { return type; }
    std::uint64_t getSize() const { return size; }
    std::uint64_t getRequestedSize() const { return requestedSize; }
    std::uint64_t getAllocatedSize() const { return allocatedSize; }
    char* getData() const { return data; }
    bool isOwned() const { return owned; }
    bool isFresh() const { return fresh; }
    bool wantsFill() const { return fresh; }
    bool isInternal() const { return internal; }
    bool isTouched() const { return touched; }

    // Allocation rule for a request of r bytes (see the buffer views).
    void allocate(std::uint64_t r);

    // Frees owned memory and leaves the reference without memory.
    void freeIfOwned();

    const char* name = nullptr;
    const char* file = nullptr;
    const char* tag = nullptr;
    std::uint64_t size = 0;
    std::uint64_t requestedSize = 0;
    std::uint64_t allocatedSize = 0;
    char* data = nullptr;
    bool touched = false;
    bool owned = false;
    bool fresh = false;
    bool internal = false;
    std::int64_t index = 0;
    DataType type;

private:
    void takeFrom(DataRef& other) noexcept;
};

// A set of data references handled as one value; it owns only its table of pointers.
class MultiDataRef {
public:
    MultiDataRef() = default;
    MultiDataRef(const MultiDataRef&) = delete;
    MultiDataRef& operator=(const MultiDataRef&) = delete;
    MultiDataRef(MultiDataRef&& other) noexcept : refs(std::move(other.refs)) { other.refs.clear(); }
    MultiDataRef& operator=(MultiDataRef&& other) noexcept
    {
        if (this != &other) {
            refs = std::move(other.refs);
            other.refs.clear();
        }
        return *this;
    }

    std::size_t size() const { return refs.size(); }
    DataRef* operator[](std::size_t i) const { return i < refs.size() ? refs[i] : nullptr; }

    std::vector<DataRef*> refs;
};

// Typed view of a data reference. The view never frees the reference's memory.
template <typename T, typename Ref>
class DataView {
public:
    explicit DataView(Ref* ref) : m_dataRef(ref) {}
    DataView(const DataView&) = delete;
    DataView& operator=(const DataView&) = delete;
    virtual ~DataView() = default;

    virtual void updateCachedSize() = 0;
    virtual DataView* allocateIfNeeded() = 0;
    virtual void reInit() { updateCachedSize(); }
    virtual DataView* setSize(std::uint64_t frames) = 0;
    virtual DataView* setChannels(std::uint64_t channels) = 0;

    std::uint64_t getSize() const { return m_frameCount; }
    Ref* getDataRef() const { return m_dataRef; }
    void requestChannelsWhenPossible(std::uint64_t channels) { m_requestedChannelCount = channels; }
    std::uint64_t getRequestedChannelCount() const { return m_requestedChannelCount; }

    // Holder bookkeeping (see DataViewRef).
    void retain() { ++m_refCount; }
    // Returns true when the last holder let go.
    bool release() { return --m_refCount <= 0; }
    std::int32_t getRefCount() const { return m_refCount; }

protected:
    std::int32_t m_refCount = 1;
    std::uint64_t m_frameCount = 0;
    Ref* m_dataRef;
    std::uint64_t m_requestedChannelCount = 0;
};

// Interleaved audio samples of type T (channels x frames).
template <typename T, typename Ref>
class InterleavedAudioBuffer : public DataView<T, Ref> {
    using Base = DataView<T, Ref>;

public:
    explicit InterleavedAudioBuffer(Ref* ref) : Base(ref) {}

    std::uint64_t getChannels() const { return m_channels; }
    T* getSamples() const { return m_data; }
    T* operator[](std::uint64_t frame) const { return m_data + frame * m_channels; }
    double getSampleRate() const { return this->m_dataRef->type.samplerate; }

    void updateCachedSize() override
    {
        Ref* ref = this->m_dataRef;
        m_channels = ref->type.channels;
        m_data = reinterpret_cast<T*>(ref->data);
        this->m_frameCount = m_channels ? ref->size / sizeof(T) / m_channels : 0;
    }

    Base* setSize(std::uint64_t frames) override
    {
        Ref* ref = this->m_dataRef;
        ref->requestedSize = frames * m_channels * sizeof(T);
        ref->allocate(ref->requestedSize);
        updateCachedSize();
        return this;
    }

    Base* setChannels(std::uint64_t channels) override
    {
        if (channels == m_channels)
            return this;
        Ref* ref = this->m_dataRef;
        const std::uint64_t frames = this->m_frameCount;
        ref->type.channels = channels;
        updateCachedSize();
        m_channels = channels;
        m_data = reinterpret_cast<T*>(ref->data);
        ref->freeIfOwned();
        ref->requestedSize = frames * channels * sizeof(T);
        ref->allocate(ref->requestedSize);
        updateCachedSize();
        return this;
    }

    Base* allocateIfNeeded() override
    {
        const std::uint64_t request = this->m_requestedChannelCount;
        if (request == 0)
            return this;
        Ref* ref = this->m_dataRef;
        if (m_channels != 0 && m_channels != request)
            clearBytes(*ref);
        ref->type.channels = request;
        updateCachedSize();
        ref->allocate(ref->requestedSize);
        updateCachedSize();
        return this;
    }

protected:
    static void clearBytes(Ref& ref);

    std::uint64_t m_channels = 0;
    T* m_data = nullptr;
};

template <typename T, typename Ref>
void InterleavedAudioBuffer<T, Ref>::clearBytes(Ref& ref)
{
    if (ref.data && ref.size)
        std::fill(ref.data, ref.data + ref.size, char(0));
}

// Interleaved 64-bit samples; the view every delay line of the patch uses.
class Float64Buffer : public InterleavedAudioBuffer<double, DataRef> {
    using Base = InterleavedAudioBuffer<double, DataRef>;

public:
    // An untyped reference becomes a 64-bit audio buffer with 0 channels at 44100 Hz.
    explicit Float64Buffer(DataRef* ref);

    Float64Buffer* allocateIfNeeded() override
    {
        Base::allocateIfNeeded();
        return this;
    }
    Float64Buffer* setSize(std::uint64_t frames) override
    {
        Base::setSize(frames);
        return this;
    }
    Float64Buffer* setChannels(std::uint64_t channels) override
    {
        Base::setChannels(channels);
        return this;
    }
};

// A patch object's counted handle to its view. Storing a raw view pointer takes over the view's
// own initial count (so `buffer = new Float64Buffer(&ref)` owns the view, and storing the pointer
// a view operation returns is a no-op); copying a handle shares the view and adds 1. The view is
// destroyed when the last holder lets go. Counts are plain: views live on one thread.
template <typename T, typename View>
class DataViewRef {
public:
    DataViewRef() = default;
    DataViewRef(View* view) : m_view(view) {}
    DataViewRef(const DataViewRef& other) : m_view(other.m_view)
    {
        if (m_view)
            m_view->retain();
    }
    DataViewRef(DataViewRef&& other) noexcept : m_view(other.m_view) { other.m_view = nullptr; }
    ~DataViewRef() { reset(); }

    DataViewRef& operator=(View* view)
    {
        if (view != m_view) {
            reset();
            m_view = view;
        }
        return *this;
    }
    template <typename U>
    DataViewRef& operator=(U* view)
    {
        return *this = static_cast<View*>(view);
    }
    DataViewRef& operator=(const DataViewRef& other)
    {
        if (other.m_view != m_view) {
            if (other.m_view)
                other.m_view->retain();
            reset();
            m_view = other.m_view;
        }
        return *this;
    }
    DataViewRef& operator=(DataViewRef&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_view = other.m_view;
            other.m_view = nullptr;
        }
        return *this;
    }

    void reset()
    {
        if (m_view && m_view->release())
            delete m_view;
        m_view = nullptr;
    }

    View* get() const { return m_view; }
    View* operator->() const { return m_view; }
    View& operator*() const { return *m_view; }
    explicit operator bool() const { return m_view != nullptr; }

private:
    View* m_view = nullptr;
};

// Engine-side record of a data reference that the host may fill from outside.
struct ExternalDataRef {
    using ReleaseCallback = std::function<void(const char* name, char* data)>;

    // Installs outside memory (or none with null, 0). Memory installed earlier goes back to its
    // producer through the release callback; owned memory is freed.
    void updateDataRef(char* newData, std::uint64_t newSize);

    std::int64_t index = 0;
    DataRef* dataRef = nullptr;
    std::string name;
    std::string file;
    std::string tag;
    char* data = nullptr;
    ReleaseCallback releaseCallback;
};

// A host request to install or take out the memory of a named data reference.
struct ExternalDataEvent {
    enum Action : std::int32_t {
        UpdateData = 1,
        ReleaseData = 2,
    };

    ExternalDataEvent() = default;
    ExternalDataEvent(const char* refName, char* newData, std::uint64_t bytes, const DataType& dataType,
                      Action what, ExternalDataRef::ReleaseCallback callback)
        : name(std::make_shared<String>(refName)), data(newData), size(bytes), type(dataType), action(what),
          releaseCallback(std::move(callback))
    {
    }

    std::shared_ptr<String> name;
    char* data = nullptr;
    std::uint64_t size = 0;
    DataType type;
    std::int32_t action = 0;
    ExternalDataRef::ReleaseCallback releaseCallback;
};

struct BinaryDataEntry {
    const char* data = nullptr;
    std::uint64_t size = 0;
    DataType type;
};

// Name-to-bytes table from which external data references may be filled at construction.
class BinaryData {
public:
    virtual ~BinaryData() = default;
    virtual bool get(const char* name, BinaryDataEntry& entry) const = 0;
};

class BinaryDataImpl : public BinaryData {
public:
    bool get(const char* name, BinaryDataEntry& entry) const override;
    void add(const std::string& name, const BinaryDataEntry& entry) { m_entries[name] = entry; }
    bool empty() const { return m_entries.empty(); }

private:
    std::unordered_map<std::string, BinaryDataEntry> m_entries;
};

} // namespace PRT
