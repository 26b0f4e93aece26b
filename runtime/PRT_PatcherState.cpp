/*
 * Builds and reads a tree in which an entry can itself be a state or an indexed list of states.
 * Non-const sub-state lookups create what is missing and replace an entry of another kind, while a
 * const lookup throws on a missing name. The add overloads wrap their argument in a holder for
 * insert, and copyPreset rebuilds one tree inside another through these same calls.
 */
#include "PRT_PatcherState.h"

#include <cstring>
#include <new>

namespace PRT {

PatcherState& ValueHolder::allocateSubState()
{
    auto state = std::make_shared<PatcherState>();
    // Taken before the pointer moves into the variant; the move passes on ownership and leaves the
    // state at its address.
    PatcherState& result = *state;
    m_value.emplace<std::shared_ptr<PatcherState>>(std::move(state));
    return result;
}

// Constness stops at the shared pointer to the list, so this can still fill a null entry or
// replace one of another kind with an empty state. A missing index throws.
PatcherState& ValueHolder::operator[](std::uint64_t index) const
{
    const auto* list = std::get_if<std::shared_ptr<SubStateList>>(&m_value);
    if (!list || !*list)
        throw BadValueAccess();
    auto it = (*list)->find(index);
    if (it == (*list)->end())
        throw KeyNotFound();
    std::shared_ptr<ValueHolder>& entry = it->second;
    if (!entry)
        entry = std::make_shared<ValueHolder>();
    if (auto* sub = std::get_if<std::shared_ptr<PatcherState>>(&entry->m_value); sub && *sub)
        return **sub;
    return entry->allocateSubState();
}

// try_emplace leaves an existing value alone. A missing name gets a holder of kind NONE, which
// containsValue then reports and insert treats as taken.
ValueHolder& PatcherState::holder(const char* name)
{
    return m_map.try_emplace(String(name)).first->second;
}

void PatcherState::insert(const char* name, ValueHolder&& value)
{
    // The first value under a name wins; a refused value is destroyed with the temporary.
    m_map.try_emplace(String(name), std::move(value));
}

PatcherState& PatcherState::getSubState(const char* name)
{
    ValueHolder& h = holder(name);
    if (auto* sub = std::get_if<std::shared_ptr<PatcherState>>(&h.storage()); sub && *sub)
        return **sub;
    return h.allocateSubState();
}

PatcherState& PatcherState::getSubStateAt(const char* name, std::uint64_t index)
{
    ValueHolder& h = holder(name);
    auto* list = std::get_if<std::shared_ptr<SubStateList>>(&h.storage());
    if (!list || !*list)
        list = &h.emplace<std::shared_ptr<SubStateList>>(std::make_shared<SubStateList>());
    std::shared_ptr<ValueHolder>& entry = (**list)[index];
    if (!entry)
        entry = std::make_shared<ValueHolder>();
    if (auto* sub = std::get_if<std::shared_ptr<PatcherState>>(&entry->storage()); sub && *sub)
        return **sub;
    return entry->allocateSubState();
}

const PatcherState& PatcherState::getSubState(const char* name) const
{
    auto it = m_map.find(String(name));
    if (it == m_map.end())
        throw KeyNotFound();
    const auto& sub = it->second.get<std::shared_ptr<PatcherState>>();
    if (!sub)
        throw BadValueAccess();
    return *sub;
}

const PatcherState& PatcherState::getSubStateAt(const char* name, std::uint64_t index) const
{
    auto it = m_map.find(String(name));
    if (it == m_map.end())
        throw KeyNotFound();
    return it->second[index];
}

bool PatcherState::containsValue(const char* name) const
{
    return m_map.find(String(name)) != m_map.end();
}

// The caller's pointer is empty afterwards even when the name was taken; the object then dies with
// the refused holder.
void PatcherState::add(const char* name, HolderPtr<ExternalBase>& value)
{
    insert(name, ValueHolder(std::in_place_type<HolderPtr<ExternalBase>>, std::move(value)));
}

void PatcherState::add(const char* name, const listbase<double, 0>& value)
{
    insert(name, ValueHolder(std::in_place_type<listbase<double, 0>>, value));
}

void PatcherState::add(const char* name, DataRef& value)
{
    insert(name, ValueHolder(std::in_place_type<DataRef>, std::move(value)));
}

void PatcherState::add(const char* name, MultiDataRef& value)
{
    insert(name, ValueHolder(std::in_place_type<MultiDataRef>, std::move(value)));
}

// The memory must come from malloc or realloc, since the holder frees it, at once if the name is
// already taken.
void PatcherState::add(const char* name, double* signal)
{
    insert(name, ValueHolder(std::in_place_type<SignalHolder>, signal));
}

void PatcherState::add(const char* name, const char* text)
{
    insert(name, ValueHolder(std::in_place_type<String>, text ? text : ""));
}

void PatcherState::add(const char* name, SerializedBuffer& value)
{
    insert(name, ValueHolder(std::in_place_type<SerializedBuffer>, std::move(value)));
}

// The entry stays behind with a null pointer, so a second call returns null instead of throwing.
HolderPtr<ExternalBase> PatcherState::getExternalPtr(const char* name)
{
    return std::move(holder(name).get<HolderPtr<ExternalBase>>());
}

double* PatcherState::getSignal(const char* name)
{
    SignalHolder& s = holder(name).get<SignalHolder>();
    double* p = s.signal;
    // Clearing the holder's pointer passes the memory to the caller; otherwise the state's
    // destructor would free it as well.
    s.signal = nullptr;
    return p;
}

// Plain values already in destination win over the source's, because insert refuses duplicates;
// nested states are merged entry by entry.
void copyPreset(const PatcherState& source, PatcherState& destination)
{
    for (const auto& [key, value] : source) {
        const char* name = key.c_str();
        switch (value.getType()) {
        case ValueHolder::FLOAT:
            destination.add(name, value.get<float>());
            break;
        case ValueHolder::DOUBLE:
            destination.add(name, value.get<double>());
            break;
        case ValueHolder::UINT32:
            destination.add(name, value.get<std::uint32_t>());
            break;
        case ValueHolder::UINT64:
            destination.add(name, value.get<std::uint64_t>());
            break;
        case ValueHolder::LIST:
            destination.add(name, value.get<listbase<double, 0>>());
            break;
        case ValueHolder::BUFFER: {
            const SerializedBuffer& from = value.get<SerializedBuffer>();
            SerializedBuffer copy;
            copy.type = from.type;
            if (from.size && from.data) {
                // malloc matches the free in SerializedBuffer's destructor. The size is set only
                // after the copy, so an empty source yields size 0 with null data.
                copy.data = static_cast<char*>(std::malloc(static_cast<std::size_t>(from.size)));
                if (!copy.data)
                    throw std::bad_alloc();
                std::memcpy(copy.data, from.data, static_cast<std::size_t>(from.size));
                copy.size = from.size;
            }
            destination.add(name, copy);
            break;
        }
        case ValueHolder::SUBSTATE: {
            const auto& sub = value.get<std::shared_ptr<PatcherState>>();
            PatcherState& target = destination.getSubState(name);
            if (sub)
                copyPreset(*sub, target);
            break;
        }
        case ValueHolder::SUBSTATEMAP: {
            const auto& list = value.get<std::shared_ptr<SubStateList>>();
            // The entry count serves as the index range, so indices must run from 0 without gaps:
            // with entries 0 and 2, n is 2 and value[1] throws KeyNotFound.
            const std::uint64_t n = list ? list->size() : 0;
            for (std::uint64_t i = 0; i < n; ++i)
                copyPreset(value[i], destination.getSubStateAt(name, i));
            break;
        }
        case ValueHolder::VALUELESS:
            throw BadValueAccess();
        // An empty holder (NONE) also ends here and creates no entry in the destination.
        default:
            // Texts, booleans, signed integers, external objects, event targets, data references
            // and signals stay with the source.
            break;
        }
    }
}

} // namespace PRT
