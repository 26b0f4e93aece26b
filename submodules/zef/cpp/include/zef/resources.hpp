// Where the renderer gets the bytes of its HRIR sets. Production reads the embedded resource
// table; tests hand in their own sets through the same function type.
#pragma once

#include <cstddef>
#include <functional>

namespace ZEF {

struct ResourceBytes {
    const char* data = nullptr;  // null when no resource has the name
    std::size_t size = 0;
};

// Returns the bytes of the named resource. The bytes must stay valid while a set is being read.
using ResourceLookup = std::function<ResourceBytes(const char* name)>;

// The embedded resource table of the plug-in.
ResourceLookup embeddedResources();

}  // namespace ZEF
