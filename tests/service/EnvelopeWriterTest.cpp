// The request envelope of every operation, small and large, with and
// without its date: the bytes are pinned by a hash of each, taken from the
// writer before its one-pass form wrote every request, so a change of the
// writer that changes a single byte shows here; the proxy's writer and the
// full one give the same bytes and the same errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/Errors.h"
#include "korvane/SendSoap.h"
#include "service/soap/EnvelopeWriter.h"
#include "tests/service/ServiceTestSupport.h"

namespace {

using korvane::test::Outcome;

using korvane::ParamType;
using korvane::Value;

// FNV-1a, 64 bits: stable across compilers and runs, enough to tell bytes apart.
std::uint64_t Fnv1a(std::string_view bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

// Pseudo-random bytes from a fixed seed (a linear congruential generator).
std::vector<std::uint8_t> Bytes(std::size_t count, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(count);
    for (auto& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

// Text with every kind of character the writer treats apart: plain ASCII,
// the escaped ones, CR LF, tab, two-, three- and four-byte UTF-8.
std::string Text(std::string_view name, std::size_t repeat) {
    std::string text(name);
    for (std::size_t i = 0; i < repeat; ++i)
        text +=
            "Gr\xC3\xBC\xC3\x9F"
            "e & <b>\"Tom\"</b> 'x' \r\n\t5 \xE2\x82\xAC \xF0\x9F\x98\x80 ";
    return text;
}

struct Shape {
    const char* name;
    std::size_t textRepeat;  // of Text's pattern, per string parameter
    std::size_t items;       // of a str[]
    std::size_t bytes;       // of a byte[]
    bool date;
};
constexpr Shape kShapes[] = {
    {"small without date", 1, 2, 10, false},
    {"small with date", 1, 2, 11, true},
    {"large without date", 3000, 10000, 100000, false},
    {"large with date", 2000, 7000, 100001, true},
};

std::vector<Value> ArgsOf(const korvane::OperationInfo& op, const Shape& shape) {
    std::vector<Value> args;
    std::uint32_t seed = 1;
    for (const korvane::ParamInfo& p : op.params) {
        switch (p.type) {
            case ParamType::String:
                args.emplace_back(Text(p.name, shape.textRepeat));
                break;
            case ParamType::Int:
                args.emplace_back(std::int32_t{-2147483647 + static_cast<std::int32_t>(seed)});
                break;
            case ParamType::StringArray: {
                korvane::TStringDynArray items;
                for (std::size_t i = 0; i < shape.items; ++i)
                    items.push_back(i % 3 == 0 ? std::string()
                                               : "+49170" + std::to_string(i) + "&");
                args.emplace_back(std::move(items));
                break;
            }
            case ParamType::ByteArray:
                args.emplace_back(Bytes(shape.bytes, seed));
                break;
            case ParamType::DateTime:
                args.emplace_back(shape.date
                                      ? korvane::OptionalDateTime{korvane::TXSDateTime::Parse(
                                            "2026-12-22T14:05:09.25+01:00")}
                                      : korvane::OptionalDateTime{});
                break;
        }
        ++seed;
    }
    return args;
}

// Fixed here, so the hashes do not depend on the build's namespace host.
constexpr std::string_view kNameSpace = "http://gateway.example/Korvane";

struct Golden {
    std::string_view operation;
    std::uint64_t hash[std::size(kShapes)];
};

// The hash of each envelope, per operation in the table's order and per
// shape in kShapes' order, in kNameSpace.
constexpr Golden kGolden[] = {
    {"SendSimpleSMS2",
     {0x828cddb98d35769dull, 0x828cddb98d35769dull, 0xc4af552fc1774da5ull, 0x9195175000e11ca5ull}},
    {"SendSimpleSMS3",
     {0x74d9806be761bce6ull, 0x74d9806be761bce6ull, 0x1564a60c2bdcbbd4ull, 0xbcb988bb276a6be4ull}},
    {"SendSimpleSMS4",
     {0xc56b04c8120b4dd0ull, 0xc56b04c8120b4dd0ull, 0xace4d8ec03e72e2cull, 0x85ff672fae7a472cull}},
    {"SendSimpleSMS",
     {0xd7e0dcd1645a1d83ull, 0xd7e0dcd1645a1d83ull, 0x97c7f6e11f597bebull, 0xef3ed1e669f1e6ebull}},
    {"SendText",
     {0x4d8a27252a14629eull, 0x4d8a27252a14629eull, 0x4c73a7c9c6f080a6ull, 0x27297f6caa87b366ull}},
    {"SendText2",
     {0x3dc5c35ceafe2df6ull, 0x3dc5c35ceafe2df6ull, 0x44b679939a7372feull, 0x2db0fc0476414f3eull}},
    {"Korvane",
     {0xc7dddc68b5a9f8bfull, 0x01f882e0f27267e0ull, 0x04a856c3326b5ea7ull, 0xd8000ea3f33d2eafull}},
    {"Korvane2",
     {0x33669e5b8f3c2817ull, 0x35ec2b007a6d5a62ull, 0x7f5376fd1231faefull, 0x2c257a01e1a79887ull}},
    {"Velmo",
     {0x52d9475eb8b4481dull, 0x5979ec836c874d4eull, 0x4162e3935adb39a1ull, 0x8c5796b713da021cull}},
    {"SendBinURL",
     {0x4d9951b5d0481aa4ull, 0xe9e8a47f851d66e3ull, 0xe4a672cae303e3caull, 0x4a69533b8a81ab95ull}},
    {"SendBinData",
     {0x8360eeb95a4cd9feull, 0x95269d3c70ecc373ull, 0x09c9e435b2dd1b01ull, 0xdffc556a1e6655a4ull}},
    {"SendBinData2",
     {0x79a8832571f3bb46ull, 0x79a8832571f3bb46ull, 0x7cdc046dbf4af63cull, 0x8147652259524a4cull}},
    {"SendUDH",
     {0x475d51a54f787404ull, 0x475d51a54f787404ull, 0xa9a0aab9739141e2ull, 0x65f8774d89541dd2ull}},
    {"WapPush",
     {0xd3aaf4fadb1a9d01ull, 0xd3aaf4fadb1a9d01ull, 0xbb904639f431eb2dull, 0x8bc83ac559e13c8dull}},
    {"SendMMS",
     {0x7ee89d8695f978d4ull, 0x7ee89d8695f978d4ull, 0x54d0207465f9a97eull, 0x11d897afd1994deeull}},
    {"QueryBalance",
     {0xd489ed463526b934ull, 0xd489ed463526b934ull, 0xc7078cd89a101d08ull, 0xb37e72793b438448ull}},
    {"QueryBalance2",
     {0xc59db3c294b1b3ceull, 0xc59db3c294b1b3ceull, 0x401de0b8efd1401aull, 0x6a8d4f9861ef48daull}},
    {"RecivedSMS2",
     {0x79d1bb798361fb30ull, 0x79d1bb798361fb30ull, 0x5f9845672976371cull, 0x3719efe3f048449cull}},
    {"RecivedSMS",
     {0x8efd72636e0ddb94ull, 0x8efd72636e0ddb94ull, 0xc7845a7769442ea0ull, 0xd3375d6449f50520ull}},
    {"GetRecivedSMS2",
     {0x18f21710b7358ad9ull, 0x18f21710b7358ad9ull, 0xced5c2ab762541cdull, 0x19c3088cc18cddcdull}},
    {"GetRecivedSMS",
     {0xc2eb3066f4f0e35bull, 0xc2eb3066f4f0e35bull, 0x99d30dbd06ba16e7ull, 0xa093c7a0870e7067ull}},
    {"GetNewRecivedSMS2",
     {0x9b20ce408f01234cull, 0x9b20ce408f01234cull, 0x8307bc7079f73ad4ull, 0x99b5e796959e82d4ull}},
    {"GetNewRecivedSMS",
     {0x67e10bebd1d7d774ull, 0x67e10bebd1d7d774ull, 0x5c790547df100b2cull, 0x944a41f15460422cull}},
    {"GetJobs",
     {0x199bc6f163759ab3ull, 0x199bc6f163759ab3ull, 0x6cd6383284a740bdull, 0x60ef4bc78fde768dull}},
    {"GetJobs1",
     {0xbe647ee2e745c078ull, 0xbe647ee2e745c078ull, 0x3a6983f93b18b612ull, 0x8e3fcaa8f85523e2ull}},
    {"GetGetJobsWithStatusResult",
     {0x1fcf9b583356f098ull, 0x1fcf9b583356f098ull, 0xd30ac54d7695bd62ull, 0xf17b1b1566e0afd2ull}},
    {"StornoOpenJob",
     {0x0c47c362324e3975ull, 0x0c47c362324e3975ull, 0xe4328e5fee44e239ull, 0x76fc4332bbdf50f9ull}},
};

TEST(EnvelopeBytes, AreTheOnesCapturedForEveryOperationSmallAndLarge) {
    korvane::soap::EnvelopeWriter writer;  // one for all, as a proxy keeps it
    for (const auto& op : NS_send::SendSoapInfo().operations) {
        const Golden* golden = nullptr;
        for (const Golden& g : kGolden) {
            if (g.operation == op.name) golden = &g;
        }
        std::string row = "{\"" + std::string(op.name) + "\", {";
        for (std::size_t s = 0; s < std::size(kShapes); ++s) {
            const std::vector<Value> args = ArgsOf(op, kShapes[s]);
            const std::string bytes = writer.Write(op, args, kNameSpace);
            const std::uint64_t hash = Fnv1a(bytes);
            char hex[32];
            std::snprintf(hex, sizeof hex, "0x%016llxull", static_cast<unsigned long long>(hash));
            row += std::string(s ? ", " : "") + hex;
            EXPECT_EQ(Fnv1a(korvane::soap::WriteRequestEnvelope(op, args, kNameSpace)), hash)
                << op.name << ", " << kShapes[s].name << ": the proxy's writer and the full one";
            if (golden) {
                EXPECT_EQ(golden->hash[s], hash) << op.name << ", " << kShapes[s].name;
            }
        }
        EXPECT_NE(golden, nullptr) << "no hashes for " << op.name << "; today's:\n" << row << "}},";
    }
}

// The proxy's writer gives up only where the text cannot be carried; the
// full writer then reports it, so both fail alike wherever the bad
// character sits: in any text or str[] item of a small request, in the
// last one of a large request.

TEST(EnvelopeWriter, FailsAsTheFullWriterFailsOnTextThatIsNotXml) {
    const std::string bad[] = {"\x01", "\xEF\xBF\xBE", "\xE2\x82", std::string(1, '\0')};
    korvane::soap::EnvelopeWriter writer;
    int failures = 0;
    for (const auto& op : NS_send::SendSoapInfo().operations) {
        for (const Shape& shape : kShapes) {
            const bool large = shape.textRepeat > 1;
            std::vector<std::size_t> texts;  // the parameters a bad character goes into
            for (std::size_t i = 0; i < op.params.size(); ++i) {
                const ParamType type = op.params[i].type;
                if (type == ParamType::String || type == ParamType::StringArray) texts.push_back(i);
            }
            if (large && !texts.empty()) texts.erase(texts.begin(), texts.end() - 1);
            for (const std::size_t i : texts) {
                std::vector<Value> args = ArgsOf(op, shape);
                const std::string& c = bad[i % std::size(bad)];
                if (auto* text = std::get_if<std::string>(&args[i])) {
                    *text += c;
                } else {
                    std::get<korvane::TStringDynArray>(args[i]).back() += c;
                }
                const std::string expected = Outcome(
                    [&] { return korvane::soap::WriteRequestEnvelope(op, args, kNameSpace); });
                EXPECT_TRUE(expected.starts_with("ETextConversion: ")) << op.name;
                EXPECT_EQ(Outcome([&] { return writer.Write(op, args, kNameSpace); }), expected)
                    << op.name << ", " << shape.name << ", parameter " << op.params[i].name;
                ++failures;
            }
        }
    }
    EXPECT_GT(failures, 100);
}

// A contract's typed method lends its arguments; an invoker that only
// takes Values gets them copied, each as the caller gave it.
TEST(InvokeLent, ReachesAnInvokerThatTakesValuesWithTheArguments) {
    struct Recorder final : korvane::Invoker {
        std::string Invoke(const korvane::OperationInfo& op, std::vector<Value> args) override {
            operation = op.name;
            values = std::move(args);
            return "recorded";
        }
        std::string_view operation;
        std::vector<Value> values;
    };
    auto recorder = std::make_shared<Recorder>();
    NS_send::SendSoap contract(recorder);
    const korvane::TByteDynArray data = Bytes(1000, 7);
    const korvane::TXSDateTime date = korvane::TXSDateTime::Parse("2026-12-22T14:05:09Z");
    EXPECT_EQ(contract.SendBinData("anna", "geheim", "+49170", "Bild", 3, 4, data, &date),
              "recorded");
    EXPECT_EQ(recorder->operation, "SendBinData");
    EXPECT_EQ(recorder->values,
              (std::vector<Value>{std::string("anna"), std::string("geheim"), std::string("+49170"),
                                  std::string("Bild"), std::int32_t{3}, std::int32_t{4}, data,
                                  korvane::OptionalDateTime{date}}));
    EXPECT_EQ(
        contract.Korvane("anna", "geheim", "T", "Ich", {"+49170", "+49171"}, "Hallo", 18, nullptr),
        "recorded");
    EXPECT_EQ(recorder->values[4], Value(korvane::TStringDynArray{"+49170", "+49171"}));
    EXPECT_EQ(recorder->values[7], Value(korvane::OptionalDateTime{}));
}

}  // namespace
