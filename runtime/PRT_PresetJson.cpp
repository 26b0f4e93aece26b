/*
 * Turns a tree of patcher states into JSON and back with two recursive walks that mirror each
 * other. Writing picks the JSON form from the type a value holds; reading picks the state value
 * from the JSON type, and for an array from its first element. Substates become nested objects or
 * arrays of objects, while a buffer becomes an object marked with binary = true, which is how
 * reading tells it from a substate. Number types do not survive the round trip: a state's numbers
 * are read as doubles. Errors reach the caller as exceptions.
 */
#include "PRT_PresetJson.h"

#include "PRT_Base64.h"

#include <cmath>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>

namespace PRT {

using nlohmann::json;

namespace {

// Null for a value outside the four names; bufferToJson then writes the name as JSON null.
const char* bufferTypeName(DataType::Type type)
{
    switch (type) {
    case DataType::Untyped:
        return "Untyped";
    case DataType::Float32AudioBuffer:
        return "Float32AudioBuffer";
    case DataType::Float64AudioBuffer:
        return "Float64AudioBuffer";
    case DataType::TypedArray:
        return "TypedArray";
    }
    return nullptr;
}

json bufferToJson(const SerializedBuffer& buffer)
{
    json type;
    if (const char* name = bufferTypeName(buffer.type.type))
        type["type"] = name;
    else
        type["type"] = nullptr;
    // Only the audio types carry these two members, and readBuffer demands both of them for these
    // names.
    if (buffer.type.type == DataType::Float32AudioBuffer || buffer.type.type == DataType::Float64AudioBuffer) {
        type["channels"] = buffer.type.channels;
        type["samplerate"] = buffer.type.samplerate;
    }
    json result;
    result["binary"] = true;
    result["data"] = buffer.data ? encodeBase64(buffer.data, static_cast<std::size_t>(buffer.size)) : std::string();
    result["type"] = std::move(type);
    return result;
}

// A state in which no entry gets written also gives null, not an empty object.
json stateToJson(const PatcherState& state)
{
    json result; // null until the first member
    for (const auto& [key, value] : state) {
        const std::string name(key.c_str());
        switch (value.getType()) {
        case ValueHolder::FLOAT:
            // Widening is exact but shows the float's real value: 0.1f is written as about
            // 0.10000000149.
            result[name] = static_cast<double>(value.get<float>());
            break;
        case ValueHolder::DOUBLE:
            result[name] = value.get<double>();
            break;
        case ValueHolder::UINT32:
            result[name] = value.get<std::uint32_t>();
            break;
        case ValueHolder::UINT64:
            result[name] = value.get<std::uint64_t>();
            break;
        case ValueHolder::STRING:
            result[name] = std::string(value.get<String>().c_str());
            break;
        case ValueHolder::LIST: {
            const auto& list = value.get<listbase<double, 0>>();
            // An array is read by the type of its first element, which an empty list lacks. The
            // null keeps the name visible in the JSON but adds nothing when read.
            if (list.size() == 0) {
                result[name] = nullptr;
                break;
            }
            json values = json::array();
            for (std::uint64_t i = 0; i < list.size(); ++i)
                values.push_back(list[i]);
            result[name] = std::move(values);
            break;
        }
        case ValueHolder::SUBSTATE: {
            const auto& sub = value.get<std::shared_ptr<PatcherState>>();
            // A null pointer and an empty substate both end up as null, so they look the same in
            // the JSON.
            result[name] = sub ? stateToJson(*sub) : json();
            break;
        }
        case ValueHolder::SUBSTATEMAP: {
            const auto& list = value.get<std::shared_ptr<SubStateList>>();
            const std::uint64_t n = list ? list->size() : 0;
            // Unlike an empty list, an empty or null substate list writes no member at all.
            if (n == 0)
                break;
            json entries = json::array();
            for (std::uint64_t i = 0; i < n; ++i)
                entries.push_back(stateToJson(value[i]));
            result[name] = std::move(entries);
            break;
        }
        case ValueHolder::BUFFER:
            result[name] = bufferToJson(value.get<SerializedBuffer>());
            break;
        case ValueHolder::VALUELESS:
            // One such entry at any depth ends the whole conversion, with no partial result.
            throw BadValueAccess();
        default:
            // Values that have no JSON form are left out.
            break;
        }
    }
    return result;
}

std::uint64_t readChannelCount(const json& value)
{
    // Must come before the signed test, because is_number_integer is also true for unsigned
    // values: 2^63 read as a signed number would turn negative and be refused.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        if (value.get<std::int64_t>() < 0)
            throw PresetFormatError("preset buffer: negative channel count");
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^64: the first value that no longer fits.
        if (!std::isfinite(d) || d < 0 || d >= 18446744073709551616.0)
            throw PresetFormatError("preset buffer: channel count out of range");
        // The fraction is dropped, so 2.7 gives 2. The range test above has to come first, since
        // converting a double that does not fit is undefined.
        return static_cast<std::uint64_t>(d);
    }
    return value.get<std::uint64_t>(); // not a number: the library's type error 302
}

// Makes a missing member look like null, so that the typed get in the caller raises a type error;
// the const operator[] of the library is undefined for a missing name.
json memberOrNull(const json& object, const char* name)
{
    auto it = object.find(name);
    return it == object.end() ? json() : *it;
}

// Either part may be absent, which leaves the matching fields of buffer as they were.
void readBuffer(const json& object, SerializedBuffer& buffer)
{
    if (auto data = object.find("data"); data != object.end() && data->is_string()) {
        const std::string& text = data->get_ref<const std::string&>();
        const std::size_t capacity = base64DecodedCapacity(text.size());
        if (capacity) {
            buffer.data = static_cast<char*>(std::malloc(capacity));
            if (!buffer.data)
                throw std::bad_alloc();
        }
        // Also called without room, so a short non-empty text is rejected rather than ignored.
        buffer.size = decodeBase64(text, reinterpret_cast<unsigned char*>(buffer.data), capacity);
    }
    if (auto type = object.find("type"); type != object.end() && type->is_object()) {
        // A type object needs a string here: a missing or null name raises the library's type
        // error. A string that is not recognised is accepted and ends as Untyped below.
        const std::string name = memberOrNull(*type, "type").get<std::string>();
        if (name == "TypedArray") {
            buffer.type.type = DataType::TypedArray;
        } else if (name == "Float32AudioBuffer" || name == "Float64AudioBuffer") {
            buffer.type.type = name == "Float32AudioBuffer" ? DataType::Float32AudioBuffer
                                                            : DataType::Float64AudioBuffer;
            buffer.type.channels = readChannelCount(memberOrNull(*type, "channels"));
            buffer.type.samplerate = memberOrNull(*type, "samplerate").get<double>();
            if (!std::isfinite(buffer.type.samplerate))
                throw PresetFormatError("preset buffer: sample rate is not finite");
        } else {
            buffer.type.type = DataType::Untyped;
        }
    }
}

// Depth is 0 at the root and grows by one per substate, so level 256 is still read and level 257
// throws. An array of states and its elements count as one level together.
void jsonToState(json& object, PatcherState& state, int depth)
{
    if (depth > kMaxPresetDepth)
        throw PresetFormatError("preset nesting deeper than " + std::to_string(kMaxPresetDepth) + " levels");
    // The iterator of a value that is not an object raises the library's error 207 at key().
    for (auto member = object.begin(); member != object.end(); ++member) {
        const std::string& key = member.key();
        json& value = member.value();
        switch (value.type()) {
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
            // Integers go through double as well, so those beyond 2^53 can be rounded:
            // 9007199254740993 becomes 9007199254740992.
            state.add(key.c_str(), value.get<double>());
            break;
        case json::value_t::string:
            state.add(key.c_str(), value.get_ref<const std::string&>().c_str());
            break;
        case json::value_t::array: {
            // Also guards the front() calls below, which are undefined on an empty array.
            if (value.empty())
                break;
            if (value.front().is_number()) {
                listbase<double, 0> list;
                for (const json& element : value)
                    list.push(element.get<double>()); // a later non-number: type error 302
                // Added only once complete, so a bad element leaves no partial list under this
                // name.
                state.add(key.c_str(), list);
            } else if (value.front().is_object()) {
                // Elements go straight into the substate at their index, so those read before an
                // error remain. A later null element adds no members; a number or string among
                // them raises error 207.
                for (std::size_t i = 0; i < value.size(); ++i)
                    jsonToState(value[i], state.getSubStateAt(key.c_str(), i), depth + 1);
            }
            break;
        }
        case json::value_t::object: {
            auto binary = value.find("binary");
            // The boolean test keeps get from throwing on other types. An object whose binary
            // member is false or not a boolean is read as an ordinary substate.
            if (binary != value.end() && binary->is_boolean() && binary->get<bool>()) {
                SerializedBuffer buffer;
                readBuffer(value, buffer);
                state.add(key.c_str(), buffer);
            } else {
                jsonToState(value, state.getSubState(key.c_str()), depth + 1);
            }
            break;
        }
        default:
            // true, false, null and binary values add nothing.
            break;
        }
    }
}

} // namespace

json convertPresetToJSONObj(const PatcherState& state)
{
    return stateToJson(state);
}

void convertJSONObjToPreset(json& value, PatcherState& state)
{
    jsonToState(value, state, 0);
}

// Here an error discards the partly filled state along with its owner, whereas
// convertJSONObjToPreset leaves the additions in the caller's state.
std::unique_ptr<PatcherState> convertJSONToPreset(std::string text)
{
    auto state = std::make_unique<PatcherState>();
    json parsed = json::parse(text);
    jsonToState(parsed, *state, 0);
    return state;
}

} // namespace PRT
