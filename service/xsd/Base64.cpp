/*
 * Turns bytes into base64 text and back. Encoding looks up 12 bits at a time in a table of
 * character pairs, filling a stack block by sixes and then threes, and pads only a final one or
 * two bytes. Decoding first drops white space, then gathers each four characters into 24 bits and
 * gives up at the first character that does not fit.
 */
#include "service/xsd/Base64.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "service/xsd/Lexical.h"

namespace korvane::soap {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string EncodeBase64(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(Base64Size(bytes.size()));
    AppendBase64(out, bytes);
    return out;
}

namespace {

// Two characters for each 12 bits, as they lie in memory.
constexpr auto kPairs = [] {
    std::array<std::uint16_t, 4096> pairs{};
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto first = static_cast<std::uint8_t>(kAlphabet[i >> 6]);
        const auto second = static_cast<std::uint8_t>(kAlphabet[i & 63]);
        // EncodeSix and EncodeThree copy these values out as raw memory, so the first character
        // must sit at the lower address: the low byte on little-endian machines, the high byte
        // otherwise.
        pairs[i] = std::endian::native == std::endian::little
                       ? static_cast<std::uint16_t>(first | second << 8)
                       : static_cast<std::uint16_t>(first << 8 | second);
    }
    return pairs;
}();

// Six bytes at `in` (eight readable) as eight characters at `out`: one load,
// four look-ups, one store.
inline void EncodeSix(const std::uint8_t* in, char* out) {
    std::uint64_t v;
    std::memcpy(&v, in, 8);
    // After the swap the first input byte is the most significant, so the six wanted bytes fill
    // the top 48 bits. Shifts of 52, 40, 28 and 16 take them in 12-bit steps; the low 16 bits,
    // from the two extra bytes, are not used.
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    const std::uint64_t c0 = kPairs[(v >> 52) & 0xFFF], c1 = kPairs[(v >> 40) & 0xFFF],
                        c2 = kPairs[(v >> 28) & 0xFFF], c3 = kPairs[(v >> 16) & 0xFFF];
    const std::uint64_t chars = std::endian::native == std::endian::little
                                    ? c0 | c1 << 16 | c2 << 32 | c3 << 48
                                    : c0 << 48 | c1 << 32 | c2 << 16 | c3;
    std::memcpy(out, &chars, 8);
}

// Three bytes as four characters.
inline void EncodeThree(const std::uint8_t* in, char* out) {
    const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    std::memcpy(out, &kPairs[v >> 12], 2);
    std::memcpy(out + 2, &kPairs[v & 0xFFF], 2);
}

}  // namespace

void AppendBase64(std::string& out, std::span<const std::uint8_t> bytes) {
    // Each block is encoded on the stack and appended whole: 4 KiB of
    // characters from 3 KiB of bytes, six bytes at a time.
    constexpr std::size_t kBlockBytes = 3 * 1024;
    char block[kBlockBytes / 3 * 4];
    const std::uint8_t* in = bytes.data();
    std::size_t left = bytes.size();
    while (left >= 3) {
        const std::size_t take = std::min(left, kBlockBytes) / 3 * 3;
        const std::uint8_t* end = in + take;
        char* o = block;
        // Six bytes at a time reads eight: only where eight are left.
        const std::size_t sixes = std::min(take, left >= 8 ? left - 2 : 0) / 6;
        // Each load reads two bytes past its six, hence left - 2 above. With 9 bytes left, 7 / 6
        // gives one load and EncodeThree does the other three; with 6 left both halves go through
        // EncodeThree.
        for (std::size_t i = 0; i < sixes; ++i, in += 6, o += 8) EncodeSix(in, o);
        for (; in < end; in += 3, o += 4) EncodeThree(in, o);
        out.append(block, static_cast<std::size_t>(o - block));
        left -= take;
    }
    if (left > 0) {
        // One or two bytes remain, and zero bits fill up the last sextet used. The single byte
        // 0x4D gives v = 0x4D0000, sextets 19 and 16, and so "TQ==".
        std::uint32_t v = std::uint32_t{in[0]} << 16;
        if (left == 2) v |= std::uint32_t{in[1]} << 8;
        const char last[4] = {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63],
                              left == 2 ? kAlphabet[(v >> 6) & 63] : '=', '='};
        out.append(last, 4);
    }
}

std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text) {
    std::string compact;
    compact.reserve(text.size());
    for (char c : text) {
        if (!IsXmlWhiteSpace(c)) compact += c;
    }
    // Empty or all-blank text passes this check and decodes to an empty vector, not nullopt.
    if (compact.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(compact.size() / 4 * 3);
    for (std::size_t i = 0; i < compact.size(); i += 4) {
        const bool last = i + 4 == compact.size();
        int pad = 0;
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            char c = compact[i + k];
            // "=" only in the last group's last one or two places.
            if (c == '=' && last && k >= 2 && (k == 3 || compact[i + 3] == '=')) {
                ++pad;
                // Shifting for padding too keeps n at 24 bits, so the byte positions below hold:
                // "TQ==" gives 0x4D0000 and, with pad at 2, one byte.
                n <<= 6;
                continue;
            }
            int v = Sextet(c);
            if (v < 0 || pad > 0) return std::nullopt;
            n = (n << 6) | static_cast<std::uint32_t>(v);
        }
        bytes.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pad < 2) bytes.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pad < 1) bytes.push_back(static_cast<std::uint8_t>(n));
    }
    return bytes;
}

}  // namespace korvane::soap
