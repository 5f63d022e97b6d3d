// Run-time metadata of a contract: its operations with their parameter names
// and types in declaration order, and the argument values of one call. The
// proxy marshals any operation from this description alone, so an operation
// is added by adding a row to its contract's table, never by writing code.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "korvane/Export.h"
#include "korvane/Types.h"

namespace korvane {

enum class ParamType { String, Int, StringArray, ByteArray, DateTime };

// "str", "int", "str[]", "byte[]", "date": the short names used in listings.
KORVANE_API std::string_view ParamTypeName(ParamType type) noexcept;
// The XML Schema type a parameter of this type is written as ("xsd:int" ...).
KORVANE_API std::string_view ParamSchemaType(ParamType type) noexcept;

struct ParamInfo {
    std::string_view name;  // element name on the wire, letter for letter
    ParamType type;
};

struct OperationInfo {
    std::string_view name;  // operation element name and SOAP action suffix
    std::span<const ParamInfo> params;
};

struct KORVANE_API InterfaceInfo {
    std::string_view name;  // e.g. "SendSoap", the WSDL port type
    std::string_view iid;   // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
    std::span<const OperationInfo> operations;

    // The operation of that exact name, or nullptr.
    const OperationInfo* FindOperation(std::string_view operationName) const noexcept;
    // The operations' names in declaration order, joined by separator.
    std::string OperationNames(std::string_view separator) const;
};

// A date parameter is a pointer that may be absent: std::nullopt.
using OptionalDateTime = std::optional<TXSDateTime>;

// One argument; its alternative must match the parameter's ParamType.
using Value =
    std::variant<std::string, std::int32_t, TStringDynArray, TByteDynArray, OptionalDateTime>;

KORVANE_API ParamType TypeOf(const Value& value) noexcept;

// One argument lent for the length of a call, where a Value would hold a
// copy: a pointer to what the caller holds (a number by value), in the
// order of Value's alternatives. What it points to must outlive the call.
using ValueRef = std::variant<const std::string*, std::int32_t, const TStringDynArray*,
                              const TByteDynArray*, const OptionalDateTime*>;

KORVANE_API ParamType TypeOf(const ValueRef& value) noexcept;
// The argument `value` holds, lent; `value` must outlive the result.
KORVANE_API ValueRef Lend(const Value& value) noexcept;

}  // namespace korvane
