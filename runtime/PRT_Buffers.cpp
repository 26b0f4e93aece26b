#include "PRT_Buffers.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace PRT {

void DataRef::freeIfOwned()
{
    if (owned && data)
        std::free(data);
    data = nullptr;
    size = 0;
    allocatedSize = 0;
    owned = false;
}

void DataRef::takeFrom(DataRef& other) noexcept
{
    name = other.name;
    file = other.file;
    tag = other.tag;
    size = other.size;
    requestedSize = other.requestedSize;
    allocatedSize = other.allocatedSize;
    data = other.data;
    touched = other.touched;
    owned = other.owned;
    fresh = other.fresh;
    internal = other.internal;
    index = other.index;
    type = other.type;

    other.data = nullptr;
    other.size = 0;
    other.allocatedSize = 0;
    other.owned = false;
}

void DataRef::allocate(std::uint64_t r)
{
    if (r == 0)
        return;
    if (owned && r <= allocatedSize) {
        // Reuse the block: only the part that becomes valid again needs clearing.
        if (r > size)
            std::memset(data + size, 0, r - size);
        size = r;
        return;
    }
    if (r > SIZE_MAX)
        throw std::bad_alloc();
    char* block = static_cast<char*>(std::calloc(1, static_cast<std::size_t>(r)));
    if (!block)
        throw std::bad_alloc();
    if (owned && data && r > allocatedSize) {
        std::memcpy(block, data, static_cast<std::size_t>(size));
        std::free(data);
        fresh = false;
    } else {
        // Memory that came from outside is neither copied nor freed: it goes back to its
        // producer through the engine's release path.
        fresh = true;
    }
    data = block;
    owned = true;
    allocatedSize = r;
    size = r;
}

Float64Buffer::Float64Buffer(DataRef* ref) : Base(ref)
{
    if (ref->type.type == DataType::Untyped) {
        ref->type.type = DataType::Float64AudioBuffer;
        ref->type.channels = 0;
        ref->type.samplerate = 44100;
        m_frameCount = 0;
    } else {
        updateCachedSize();
    }
}

void ExternalDataRef::updateDataRef(char* newData, std::uint64_t newSize)
{
    if (!dataRef)
        throw std::runtime_error("_dataRef must be non null");
    // What goes back to the producer is what it installed (`data`), whatever the patch did to
    // its reference since: a patch that reallocated owns a block of its own, which is freed
    // here and never handed to the producer.
    char* const installed = data;
    if (releaseCallback && installed && installed != newData)
        releaseCallback(name.c_str(), installed);
    if (dataRef->owned && dataRef->data && dataRef->data != newData)
        std::free(dataRef->data);
    dataRef->data = newData;
    dataRef->allocatedSize = newSize;
    dataRef->size = newSize;
    dataRef->owned = false;
    data = newData;
}

bool BinaryDataImpl::get(const char* name, BinaryDataEntry& entry) const
{
    if (!name)
        return false;
    auto it = m_entries.find(name);
    if (it == m_entries.end())
        return false;
    entry = it->second;
    return true;
}

} // namespace PRT
