/*
 * Converts between JSON and juce::var, and parses JSON text with a bound on its nesting. Both
 * conversions recurse once per level, so each direction needs its own limit: varToJson() counts
 * depthLeft down, while parseJson() refuses deep text before jsonToVar() sees it. A direct caller
 * of jsonToVar() gets no such check.
 */
#include "OV_JsonVar.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace OV
{
using ojson = nlohmann::ordered_json;

nlohmann::ordered_json varToJson(const juce::var& value, int depthLeft)
{
    // Scalars count as a level too: with depthLeft 1, [[1]] becomes [[null]], because the 1 is
    // reached at -1. This also ends the recursion on a cyclic value.
    if (depthLeft < 0)
        return nullptr;
    if (value.isBool())
        return static_cast<bool>(value);
    if (value.isInt())
        return static_cast<int>(value);
    if (value.isInt64())
        return static_cast<juce::int64>(value);
    if (value.isDouble()) {
        const double d = value;
        return std::isfinite(d) ? ojson(d) : ojson(nullptr);
    }
    if (value.isString())
        return value.toString().toStdString();
    if (const auto* array = value.getArray()) {
        ojson out = ojson::array();
        for (const auto& element : *array)
            out.push_back(varToJson(element, depthLeft - 1));
        return out;
    }
    if (auto* object = value.getDynamicObject()) {
        ojson out = ojson::object();
        for (const auto& property : object->getProperties())
            out[property.name.toString().toStdString()] = varToJson(property.value, depthLeft - 1);
        return out;
    }
    return nullptr; // void, undefined, methods, binary data
}

juce::var jsonToVar(const nlohmann::ordered_json& value)
{
    switch (value.type()) {
    case ojson::value_t::boolean:
        return value.get<bool>();
    case ojson::value_t::number_integer: {
        const auto i = value.get<std::int64_t>();
        if (i >= std::numeric_limits<int>::min() && i <= std::numeric_limits<int>::max())
            return static_cast<int>(i);
        return static_cast<juce::int64>(i);
    }
    case ojson::value_t::number_unsigned: {
        const auto u = value.get<std::uint64_t>();
        // The parser stores non-negative integers as unsigned, so this case handles the ordinary
        // ones. The smallest type that fits is used: 2147483647 stays an int, 2147483648 becomes
        // an int64 and 9223372036854775808 a double, which may lose low digits.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            return static_cast<int>(u);
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<juce::int64>::max()))
            return static_cast<juce::int64>(u);
        return static_cast<double>(u);
    }
    case ojson::value_t::number_float:
        return value.get<double>();
    case ojson::value_t::string:
        return juce::String::fromUTF8(value.get_ref<const std::string&>().c_str(),
                                      static_cast<int>(value.get_ref<const std::string&>().size()));
    case ojson::value_t::array: {
        juce::Array<juce::var> out;
        out.ensureStorageAllocated(static_cast<int>(value.size()));
        for (const auto& element : value)
            out.add(jsonToVar(element));
        return out;
    }
    case ojson::value_t::object: {
        auto* out = new juce::DynamicObject();
        // Holds a reference from the start, so the object is freed if converting a member throws.
        juce::var holder(out);
        for (const auto& [key, member] : value.items())
            if (!key.empty()) // the framework's names cannot be empty; the page never writes one
                out->setProperty(juce::Identifier(juce::String::fromUTF8(key.c_str(), static_cast<int>(key.size()))),
                             jsonToVar(member));
        return holder;
    }
    default:
        return {}; // null, binary, discarded
    }
}

std::optional<juce::var> parseJson(std::string_view text, int maxDepth, std::string* error)
{
    struct TooDeep
    {};
    // The parser itself does not recurse, but the conversion does: refuse deep nesting while
    // parsing.
    const ojson::parser_callback_t limitDepth = [maxDepth](int depth, ojson::parse_event_t event, ojson&) {
        // The outermost array or object is reported at depth 0, so with maxDepth 2 the text [[1]]
        // passes and [[[1]]] is refused. Throwing stops the parse at once; returning false would
        // only drop the nested value and carry on.
        if ((event == ojson::parse_event_t::object_start || event == ojson::parse_event_t::array_start)
            && depth >= maxDepth)
            throw TooDeep{};
        return true;
    };
    try {
        // The text null gives an optional that holds a void value, which differs from the empty
        // optional of a failure.
        return jsonToVar(ojson::parse(text.begin(), text.end(), limitDepth));
    } catch (const TooDeep&) {
        if (error != nullptr)
            *error = "nested deeper than " + std::to_string(maxDepth) + " levels";
    } catch (const ojson::exception& e) {
        if (error != nullptr)
            *error = std::string("not JSON: ") + e.what();
    }
    return std::nullopt;
}
} // namespace OV
