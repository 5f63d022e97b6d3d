#include "service/xsd/Base64.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "service/xsd/Lexical.h"

namespace soap {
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

void AppendBase64(std::string& out, std::span<const std::uint8_t> bytes) {
    // Twelve bits at a time, two characters per look-up; each block is
    // encoded on the stack and appended whole.
    static constexpr auto kPairs = [] {
        std::array<std::array<char, 2>, 4096> pairs{};
        for (std::size_t i = 0; i < pairs.size(); ++i)
            pairs[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
        return pairs;
    }();
    char block[4096];
    const std::uint8_t* in = bytes.data();
    std::size_t groups = bytes.size() / 3;
    while (groups > 0) {
        const std::size_t n = std::min(groups, sizeof block / 4);
        char* o = block;
        for (std::size_t g = 0; g < n; ++g, in += 3, o += 4) {
            const std::uint32_t v =
                (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
            std::memcpy(o, kPairs[v >> 12].data(), 2);
            std::memcpy(o + 2, kPairs[v & 0xFFF].data(), 2);
        }
        out.append(block, static_cast<std::size_t>(o - block));
        groups -= n;
    }
    const std::size_t rest = bytes.size() % 3;
    if (rest > 0) {
        std::uint32_t v = std::uint32_t{in[0]} << 16;
        if (rest == 2) v |= std::uint32_t{in[1]} << 8;
        const char last[4] = {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63],
                              rest == 2 ? kAlphabet[(v >> 6) & 63] : '=', '='};
        out.append(last, 4);
    }
}

std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text) {
    std::string compact;
    compact.reserve(text.size());
    for (char c : text) {
        if (!IsXmlWhiteSpace(c)) compact += c;
    }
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

}  // namespace soap
