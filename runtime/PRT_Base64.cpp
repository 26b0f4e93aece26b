#include "PRT_Base64.h"

#include <sodium.h>

namespace PRT {

namespace {

void ensureSodium()
{
    static const int status = sodium_init();
    if (status < 0)
        throw Base64Error("base64: libsodium could not be initialised");
}

bool inAlphabet(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Names the first fault of a text before the codec sees it, so callers get a precise message.
void checkShape(std::string_view text)
{
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '=') {
            ++padding;
            continue;
        }
        if (!inAlphabet(c))
            throw Base64Error("base64: invalid character at position " + std::to_string(i));
        if (padding)
            throw Base64Error("base64: misplaced padding at position " + std::to_string(i - padding));
    }
    if (text.size() % 4 == 1 && padding == 0)
        throw Base64Error("base64: impossible length " + std::to_string(text.size()));
    if (text.size() % 4 != 0)
        throw Base64Error("base64: missing padding");
    if (padding > 2)
        throw Base64Error("base64: misplaced padding");
}

} // namespace

std::string encodeBase64(const void* data, std::size_t size)
{
    ensureSodium();
    if (size == 0)
        return {};
    const std::size_t length = sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL);
    std::string text(length, '\0');
    sodium_bin2base64(text.data(), length, static_cast<const unsigned char*>(data), size,
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(length - 1); // drop the terminator the codec writes
    return text;
}

std::size_t decodeBase64(std::string_view text, unsigned char* out, std::size_t capacity)
{
    ensureSodium();
    if (text.empty())
        return 0;
    checkShape(text);
    std::size_t written = 0;
    // No end pointer: the whole text must be consumed, so any fault the checks above let through
    // (non-zero leftover bits, a padding count that does not fit) fails here.
    if (sodium_base642bin(out, capacity, text.data(), text.size(), nullptr, &written, nullptr,
                          sodium_base64_VARIANT_ORIGINAL)
        != 0)
        throw Base64Error("base64: invalid encoding");
    return written;
}

} // namespace PRT
