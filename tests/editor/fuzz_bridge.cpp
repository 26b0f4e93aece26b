// libFuzzer target: the native-function dispatcher's checks fed arbitrary names and argument
// texts. Input: the function name, a newline, the call body. Accepted calls must hold exactly
// what the function's signature allows.
#include "OV_BridgeProtocol.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace
{
bool holdsNul(const OV::Bridge::ojson& value)
{
    if (value.is_string())
        return value.get_ref<const std::string&>().find('\0') != std::string::npos;
    // items() of a number or a boolean yields the value itself again.
    if (!value.is_structured())
        return false;
    for (const auto& [key, member] : value.items())
        if ((value.is_object() && key.find('\0') != std::string::npos) || holdsNul(member))
            return true;
    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace OV::Bridge;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\n');
    // Without a newline, try the bytes as a body for every function in turn.
    if (split == std::string_view::npos) {
        for (const auto& s : nativeFunctions())
            (void)checkCall(s.name, input);
        return 0;
    }
    const std::string_view name = input.substr(0, split);
    const std::string_view body = input.substr(split + 1);
    const CallCheck result = checkCall(name, body);
    if (!result.ok)
        return 0;
    const Signature* signature = findFunction(name);
    if (signature == nullptr || !result.args.is_array())
        std::abort();
    if (!signature->rest && result.args.size() > signature->args.size())
        std::abort();
    // A NUL would cut the editor's text short (a file name, say).
    if (holdsNul(result.args))
        std::abort();
    for (std::size_t i = 0; i < result.args.size(); ++i) {
        const auto& a = result.args[i];
        const ArgType type = i < signature->args.size() ? signature->args[i] : *signature->rest;
        if (a.is_null() || type == ArgType::any)
            continue;
        if ((type == ArgType::integer || type == ArgType::number) && !(a.is_number() && std::isfinite(a.get<double>())))
            std::abort();
        if (type == ArgType::text && !a.is_string())
            std::abort();
        if (type == ArgType::array && !a.is_array())
            std::abort();
    }
    return 0;
}
