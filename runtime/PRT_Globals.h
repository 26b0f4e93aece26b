#pragma once

// Globals of the runtime that exist from load to process exit.

#include "PRT_Logger.h"
#include "PRT_String.h"

#include <memory>
#include <unordered_map>
#include <vector>

namespace PRT {

// Scale that turns a 53-bit random integer into a floating-point value.
inline constexpr double EXP2_NEG52 = 2.220446049250313e-16;

// A module loaded from outside the plug-in. None is ever loaded in this build; the table exists
// so runtime modules have one place to look.
class ExternalModule {
public:
    virtual ~ExternalModule() = default;
};

using LoadedExternals = std::unordered_map<String, std::shared_ptr<ExternalModule>, StringHasher, StringEqual>;
extern LoadedExternals s_loadedExternals;

// Named function addresses that runtime modules can look up by name.
class DynamicSymbolRegistry {
public:
    struct Entry {
        char name[256];
        void* address;
    };

    // Created on first use with the loader factory registered.
    static DynamicSymbolRegistry& instance();

    void* lookup(const char* name) const;
    const std::vector<Entry>& entries() const { return m_entries; }

private:
    DynamicSymbolRegistry();
    void add(const char* name, void* address);

    std::vector<Entry> m_entries;
};

// Factory of the loader for external modules; this build loads none and so returns null.
ExternalModule* ExternalLoaderFactory();

} // namespace PRT
