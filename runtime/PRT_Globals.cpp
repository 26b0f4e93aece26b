/*
 * Keeps a process-wide table of function addresses by name, filled when instance() first runs and
 * searched in insertion order by lookup(), which returns null for a null or unknown name.
 */
#include "PRT_Globals.h"

#include <cstring>

namespace PRT {

LoadedExternals s_loadedExternals;

ExternalModule* ExternalLoaderFactory()
{
    return nullptr;
}

DynamicSymbolRegistry::DynamicSymbolRegistry()
{
    add("ExternalLoaderFactory", reinterpret_cast<void*>(&ExternalLoaderFactory));
}

DynamicSymbolRegistry& DynamicSymbolRegistry::instance()
{
    static DynamicSymbolRegistry registry;
    return registry;
}

void DynamicSymbolRegistry::add(const char* name, void* address)
{
    Entry entry{};
    // Copying at most 255 characters into the zeroed entry keeps the last byte as terminator.
    std::strncpy(entry.name, name, sizeof(entry.name) - 1);
    entry.address = address;
    m_entries.push_back(entry);
}

void* DynamicSymbolRegistry::lookup(const char* name) const
{
    if (!name)
        return nullptr;
    for (const Entry& e : m_entries)
        if (std::strncmp(e.name, name, sizeof(e.name)) == 0)
            return e.address;
    return nullptr;
}

} // namespace PRT
