// Vocabulary shared by the envelope writer, the answer reader and the WSDL
// reader: XML namespaces, prefixes and element names. The message texts
// every layer raises live one floor down, in service/Messages.h, which this
// header brings along for the SOAP code. Nothing here has state.
#pragma once

#include <string_view>

#include "service/Messages.h"

namespace korvane::soap {

namespace ns {
inline constexpr std::string_view Envelope = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view XmlSchema = "http://www.w3.org/2001/XMLSchema";
inline constexpr std::string_view XmlSchemaInstance = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr std::string_view Wsdl = "http://schemas.xmlsoap.org/wsdl/";
inline constexpr std::string_view WsdlSoap = "http://schemas.xmlsoap.org/wsdl/soap/";
}  // namespace ns

namespace prefix {
inline constexpr std::string_view Envelope = "SOAP-ENV";
inline constexpr std::string_view XmlSchema = "xsd";
inline constexpr std::string_view XmlSchemaInstance = "xsi";
}  // namespace prefix

namespace element {
inline constexpr std::string_view Envelope = "Envelope";
inline constexpr std::string_view Header = "Header";
inline constexpr std::string_view Body = "Body";
inline constexpr std::string_view Fault = "Fault";
inline constexpr std::string_view FaultCode = "faultcode";
inline constexpr std::string_view FaultString = "faultstring";
inline constexpr std::string_view FaultActor = "faultactor";
inline constexpr std::string_view Detail = "detail";
// Item element of a string array, in the service namespace.
inline constexpr std::string_view ArrayItem = "string";
}  // namespace element

// Names under which a response element's result child is looked for when it
// has more than one child; compared without regard to case.
inline constexpr std::string_view DefaultReturnNames = "Result;Return";

inline constexpr std::string_view OperationNamePlaceholder = "%operationName%";

}  // namespace korvane::soap
