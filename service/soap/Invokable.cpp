#include "korvane/Invokable.h"

namespace soap {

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
    return nullptr;
}

std::string InterfaceInfo::OperationNames(std::string_view separator) const {
    std::string names;
    for (const OperationInfo& op : operations) {
        if (!names.empty()) names += separator;
        names += op.name;
    }
    return names;
}

ParamType TypeOf(const Value& value) noexcept {
    static constexpr ParamType kByIndex[] = {ParamType::String, ParamType::Int,
                                             ParamType::StringArray, ParamType::ByteArray,
                                             ParamType::DateTime};
    return kByIndex[value.index()];
}

}  // namespace soap
