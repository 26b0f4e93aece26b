/*
 * Adapts the generated BinaryData name lookup to a ResourceLookup callable, turning a null or
 * zero-length result into empty ResourceBytes.
 */
#include "zef/resources.hpp"

#include <BinaryData.h>

namespace ZEF {

ResourceLookup embeddedResources() {
    return [](const char* name) -> ResourceBytes {
        int size = 0;
        const char* data = BinaryData::getNamedResource(name, size);
        if (data == nullptr || size <= 0) return {};
        return {data, static_cast<std::size_t>(size)};
    };
}

}  // namespace ZEF
