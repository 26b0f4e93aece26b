/*
 * Turns saved-state bytes into a SavedState and back. Reading extracts the text, parses it with a
 * depth limit and then converts the members; the helpers refuse bad input by throwing Invalid, and
 * SavedState::read turns that into an error text, so the caller gets a whole state or none.
 * Writing produces the same keys that reading looks for. Only "prt" is required, and other members
 * may be absent.
 */
#include "OV_SavedState.h"

#include "OV_JsonVar.h"

#include "PRT_PresetJson.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace OV
{
namespace
{
using ojson = nlohmann::ordered_json;

// A refused state; the message names the key at fault.
struct Invalid : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

std::string quoted(const std::string& key)
{
    return "\"" + key + "\"";
}

// The text of the bytes: UTF-16 when they start with its byte-order mark (the framework's
// conversion), otherwise UTF-8 up to the first zero byte, without a UTF-8 byte-order mark.
std::string textOf(const void* data, int size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    // The caller has already refused null data and sizes below 1; the size tests here guard the
    // second and third byte.
    if (size >= 2 && ((bytes[0] == 0xff && bytes[1] == 0xfe) || (bytes[0] == 0xfe && bytes[1] == 0xff)))
        return juce::String::createStringFromData(data, size).toStdString();
    std::size_t begin = 0;
    if (size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
        begin = 3;
    const auto* text = reinterpret_cast<const char*>(bytes);
    // The search starts after the mark, but the end is counted from the start of the data, hence
    // the length end - begin. This also cuts off the zero byte that write appends.
    const void* zero = std::memchr(text + begin, 0, static_cast<std::size_t>(size) - begin);
    const std::size_t end = zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - text)
                                            : static_cast<std::size_t>(size);
    return std::string(text + begin, end - begin);
}

ojson parseDocument(const std::string& text)
{
    // The parser itself does not recurse, but converting the result to the framework's values
    // does; refuse deep nesting while parsing.
    const ojson::parser_callback_t limitDepth = [](int depth, ojson::parse_event_t event, ojson&) {
        // The outermost object or array starts at depth 0, so kMaxDepth nested levels pass and the
        // next one is refused, before the parser has built it.
        if ((event == ojson::parse_event_t::object_start || event == ojson::parse_event_t::array_start)
            && depth >= SavedState::kMaxDepth)
            throw Invalid("saved state nests deeper than " + std::to_string(SavedState::kMaxDepth) + " levels");
        return true;
    };
    // Only the parser's own errors are reworded here; the Invalid thrown by the depth limit passes
    // through with its message.
    try {
        return ojson::parse(text, limitDepth);
    } catch (const ojson::parse_error& e) {
        throw Invalid(std::string("saved state is not JSON: ") + e.what());
    }
}

// The leading integer of a text: optional white space and sign, then digits; 0 without digits.
std::int32_t leadingInteger(const std::string& text, const std::string& label)
{
    // Text after the digits is ignored: " -12px" gives -12 and "px" gives 0.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // The limit is one above the largest 32-bit value because the sign is applied later and
        // "-2147483648" must pass; the same digits without a minus are refused below. Testing
        // after each digit keeps value at 2147483648 or less before the next multiplication, so 64
        // bits cannot overflow.
        if (value > std::int64_t(2147483648))
            throw Invalid(label + " is out of range");
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<std::int32_t>::max())
        throw Invalid(label + " is out of range");
    return static_cast<std::int32_t>(value);
}

// A member read as an integer the way the framework converts values: fractions cut toward zero,
// a text by its leading integer, a boolean as 0 or 1, null (or no member) as 0. Objects,
// arrays and numbers outside 32 bits are refused.
std::int32_t readInteger(const ojson& object, const std::string& key, const std::string& label)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return 0;
    const ojson& v = *found;
    // Both bounds are excluded and lie one outside the 32-bit range, because the fraction is cut
    // afterwards: 2147483647.9 passes and becomes 2147483647, while 2147483648.0 is refused.
    constexpr double low = -2147483649.0;
    constexpr double high = 2147483648.0;
    switch (v.type()) {
    // The parser stores negative whole numbers in this type and the others as unsigned, so both
    // cases are needed and each is checked before it is narrowed.
    case ojson::value_t::number_integer: {
        const auto i = v.get<std::int64_t>();
        if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max())
            throw Invalid(label + " is out of range");
        return static_cast<std::int32_t>(i);
    }
    case ojson::value_t::number_unsigned: {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            throw Invalid(label + " is out of range");
        return static_cast<std::int32_t>(u);
    }
    case ojson::value_t::number_float: {
        const double d = v.get<double>();
        // The range must be tested before the cast, since converting a double that does not fit is
        // undefined.
        if (!std::isfinite(d) || !(d > low && d < high))
            throw Invalid(label + " is out of range");
        return static_cast<std::int32_t>(std::trunc(d));
    }
    case ojson::value_t::string:
        return leadingInteger(v.get_ref<const std::string&>(), label);
    case ojson::value_t::boolean:
        return v.get<bool>() ? 1 : 0;
    default:
        throw Invalid(label + " is not a number");
    }
}

// A missing or null member gives an empty text. Numbers and booleans are accepted in the
// framework's text form; objects and arrays are refused.
juce::String readText(const ojson& object, const std::string& key, const std::string& label)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return {};
    if (found->is_string())
        return juce::String::fromUTF8(found->get_ref<const std::string&>().c_str());
    if (found->is_number() || found->is_boolean())
        return SavedState::toVar(*found).toString();
    throw Invalid(label + " is not a text");
}

ProgramRecord readProgram(const ojson& program)
{
    if (!program.is_object())
        throw Invalid("\"program\" is not an object");
    ProgramRecord record;
    record.type = readInteger(program, "type", "\"type\" of \"program\"");
    record.index = readInteger(program, "index", "\"index\" of \"program\"");
    // A factory program has a number, a user program file the index -1; nothing else can be
    // looked up later.
    if (record.type != 0 && record.type != 1)
        throw Invalid("\"type\" of \"program\" is neither 0 nor 1");
    // Only the lower end is checked here. An index beyond the existing programs gets through, so
    // code that uses it must compare it with its own list.
    if (record.index < -1)
        throw Invalid("\"index\" of \"program\" is below -1");
    record.name = readText(program, "name", "\"name\" of \"program\"");
    const auto values = program.find("values");
    // An absent "values" leaves a void var and is not an error.
    record.values = values != program.end() ? SavedState::toVar(*values) : juce::var();
    return record;
}

// "prt" is a JSON document stored as a string inside the outer one, so it is parsed separately
// here. Errors from that conversion are rethrown with the key's name in front.
std::unique_ptr<PRT::PatcherState> readPreset(const ojson& document)
{
    const auto found = document.find("prt");
    if (found == document.end())
        throw Invalid("\"prt\" is missing");
    if (!found->is_string())
        throw Invalid("\"prt\" is not a text");
    try {
        return PRT::convertJSONToPreset(found->get<std::string>());
    } catch (const std::exception& e) {
        throw Invalid(std::string("\"prt\" is not a patch preset: ") + e.what());
    }
}

SavedState readDocument(const void* data, int size)
{
    // Must come before the size limit: a negative size cast to an unsigned type would turn into a
    // huge number and be reported as too large.
    if (data == nullptr || size <= 0)
        throw Invalid("saved state is empty");
    if (static_cast<std::size_t>(size) > SavedState::kMaxBytes)
        throw Invalid("saved state is larger than " + std::to_string(SavedState::kMaxBytes) + " bytes");
    const ojson document = parseDocument(textOf(data, size));
    if (!document.is_object())
        throw Invalid("saved state is not a JSON object");

    // The fields are filled in a local object, so an exception at any member discards everything
    // read so far.
    SavedState state;
    // An absent or null integer becomes 0, whereas an absent "state_ui", "state_plugin" or
    // "program" keeps the default that SavedState gives it.
    state.uiWidth = readInteger(document, "ui_w", quoted("ui_w"));
    state.uiSkin = readInteger(document, "ui_skin", quoted("ui_skin"));
    if (const auto ui = document.find("state_ui"); ui != document.end())
        state.stateUi = SavedState::toVar(*ui);
    if (const auto plugin = document.find("state_plugin"); plugin != document.end())
        state.statePlugin = SavedState::toVar(*plugin);
    if (const auto program = document.find("program"); program != document.end())
        state.program = readProgram(*program);
    state.preset = readPreset(document);
    return state;
}
} // namespace

std::optional<SavedState> SavedState::read(const void* data, int sizeInBytes, std::string& error)
{
    // Cleared first, so that a message from an earlier call does not survive a successful read.
    error.clear();
    try {
        return readDocument(data, sizeInBytes);
    } catch (const std::bad_alloc&) {
        // This handler has to precede the general one, because bad_alloc is itself a
        // std::exception and would otherwise be reported with its generic text.
        error = "saved state too large for the memory available";
    } catch (const std::exception& e) {
        error = e.what();
    }
    return std::nullopt;
}

juce::MemoryBlock SavedState::write(const std::string& presetText, std::int32_t uiWidth, std::int32_t uiSkin,
                                    const juce::var& stateUi, const juce::var& statePlugin,
                                    const ProgramRecord& program)
{
    // The ordered type writes members in the order they are added here, so the same input gives
    // the same layout each time.
    ojson document = ojson::object();
    // Stored as a string and not as a nested object, because readPreset refuses anything else.
    document["prt"] = presetText;
    document["ui_w"] = uiWidth;
    document["ui_skin"] = uiSkin;
    document["state_ui"] = toJson(stateUi);
    document["state_plugin"] = toJson(statePlugin);
    ojson record = ojson::object();
    // Nothing is checked while writing. A type other than 0 or 1, or an index below -1, would be
    // saved but refused when the state is read again.
    record["type"] = program.type;
    record["index"] = program.index;
    record["name"] = program.name.toStdString();
    record["values"] = toJson(program.values);
    document["program"] = std::move(record);

    // Standard JSON (the framework's writer emits "\a", which strict readers refuse); invalid
    // UTF-8 in the preset text becomes U+FFFD rather than failing the save.
    const std::string text = document.dump(2, ' ', false, ojson::error_handler_t::replace);
    // One byte longer than the text and filled with zeros, so the copied text is followed by a
    // terminating zero; textOf stops there when reading.
    juce::MemoryBlock bytes(text.size() + 1, true);
    std::memcpy(bytes.getData(), text.data(), text.size());
    return bytes;
}

nlohmann::ordered_json SavedState::toJson(const juce::var& value, int depth)
{
    // The levels already used are subtracted from the limit: a depth of 1 passes on kMaxDepth - 1.
    return varToJson(value, kMaxDepth - depth);
}

juce::var SavedState::toVar(const nlohmann::ordered_json& value)
{
    return jsonToVar(value);
}
} // namespace OV
