#include "korvane/Invokable.h"

#include <type_traits>
#include <vector>

#include "korvane/Invoker.h"

namespace korvane {

std::string_view ParamTypeName(ParamType type) noexcept {
    switch (type) {
        case ParamType::String:
            return "str";
        case ParamType::Int:
            return "int";
        case ParamType::StringArray:
            return "str[]";
        case ParamType::ByteArray:
            return "byte[]";
        case ParamType::DateTime:
            return "date";
    }
    // Reached only by a value outside the enumerators, since each of the cases above returns.
    return "?";
}

std::string_view ParamSchemaType(ParamType type) noexcept {
    switch (type) {
        case ParamType::String:
            return "xsd:string";
        case ParamType::Int:
            return "xsd:int";
        case ParamType::StringArray:
            return "ArrayOfString";
        case ParamType::ByteArray:
            return "xsd:base64Binary";
        case ParamType::DateTime:
            return "xsd:dateTime";
    }
    return "?";
}

const OperationInfo* InterfaceInfo::FindOperation(std::string_view operationName) const noexcept {
    for (const OperationInfo& op : operations) {
        if (op.name == operationName) return &op;
    }
    // No match gives nullptr, so callers must test the result before using it.
    return nullptr;
}

std::string InterfaceInfo::OperationNames(std::string_view separator) const {
    std::string names;
    for (const OperationInfo& op : operations) {
        // Separators go only between names: Ping and Echo with ", " give "Ping, Echo".
        if (!names.empty()) names += separator;
        names += op.name;
    }
    return names;
}

namespace {
// Value and ValueRef list their alternatives in ParamType's order.
constexpr ParamType kByIndex[] = {ParamType::String, ParamType::Int, ParamType::StringArray,
                                  ParamType::ByteArray, ParamType::DateTime};
}  // namespace

ParamType TypeOf(const Value& value) noexcept { return kByIndex[value.index()]; }

ParamType TypeOf(const ValueRef& value) noexcept { return kByIndex[value.index()]; }

// std::visit throws only for a variant left valueless by a failed
// assignment; lending one of those ends the program, as noexcept says.
// NOLINTNEXTLINE(bugprone-exception-escape)
ValueRef Lend(const Value& value) noexcept {
    return std::visit(
        [](const auto& v) -> ValueRef {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::int32_t>) {
                return v;
            } else {
                return &v;
            }
        },
        value);
}

std::string Invoker::InvokeLent(const OperationInfo& op, std::span<const ValueRef> args) {
    std::vector<Value> values;
    values.reserve(args.size());
    for (const ValueRef& arg : args) {
        std::visit(
            [&](const auto& v) {
                if constexpr (std::is_pointer_v<std::decay_t<decltype(v)>>) {
                    values.emplace_back(*v);
                } else {
                    values.emplace_back(v);
                }
            },
            arg);
    }
    return Invoke(op, std::move(values));
}

}  // namespace korvane
