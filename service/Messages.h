// The texts of every error the library raises, from the transport and the
// text conversion up to the SOAP layer: the bottom of the library, which any
// layer may include. Placeholders are filled in the order given, by
// FormatMessage (service/text/Text.h). Nothing here has state.
#pragma once

#include <string_view>

namespace korvane::soap {

// Message texts. Placeholders are filled in the order given.
namespace message {
// URL
inline constexpr std::string_view InvalidURLScheme =
    "Ungültige URL '%s' - unterstützt nur Schemata 'http' und 'https'";
// system text, URL, SOAP action
inline constexpr std::string_view Transport = "%s - URL:%s - SOAPAction:%s";
// status text, status code, URL
inline constexpr std::string_view HTTPStatus = "%s (%d) - '%s'";
// expected namespace, expected name, found namespace, found name
inline constexpr std::string_view WrongDocumentElement =
    "Dokumentelement %s:%s erwartet, %s:%s gefunden";
inline constexpr std::string_view InvalidResponse = "Ungültige SOAP-Antwort";
inline constexpr std::string_view InvalidRequest = "Ungültige SOAP-Anforderung";
// The detail of an InvalidResponse for an answer to another question:
// expected response element, found one (local names)
inline constexpr std::string_view ResponseElementExpected =
    "Antwortelement %s erwartet, %s gefunden";
// expected response element: the Body holds no element
inline constexpr std::string_view ResponseElementMissing =
    "Antwortelement %s erwartet, der SOAP-Body ist leer";
// What came instead of a SOAP answer, the parts joined by ", ": status
// code and phrase; the media type; the size in bytes (digits in groups of
// three); an HTML page's title
inline constexpr std::string_view AnswerStatus = "HTTP %d %s";
inline constexpr std::string_view AnswerSize = "%s bytes";
inline constexpr std::string_view AnswerTitle = "title '%s'";
// service, port, WSDL location
inline constexpr std::string_view WSDLEndpointMissing =
    "URL-Endpunkt für Service/Port '%s'/'%s' kann nicht von WSDL '%s' gelesen werden";
// the endpoint message above, the service/port pairs the WSDL has
// ("'S'/'P', ..."), or WSDLNoPorts
inline constexpr std::string_view WSDLPortsFound = "%s; Service/Port in der WSDL: %s";
inline constexpr std::string_view WSDLNoPorts = "keine";
// file name, system text: a local service description that cannot be read
inline constexpr std::string_view WSDLFileUnreadable = "WSDL '%s' kann nicht gelesen werden: %s";
// the reasons for WSDLFileUnreadable besides the system's: a FIFO, device or
// directory; more bytes than a WSDL over HTTP may have (the cap)
inline constexpr std::string_view WSDLFileNotRegular = "keine reguläre Datei";
inline constexpr std::string_view WSDLFileTooLarge = "größer als %s Bytes";
// URL, what is wrong with it (one of the url:: reasons)
inline constexpr std::string_view InvalidURL = "Ungültige URL '%s' - %s";
// SOAP action (control characters escaped)
inline constexpr std::string_view SoapActionControlChar =
    "SOAPAction '%s' enthält ein Steuerzeichen";
// SOAP action (control characters escaped), operation, WSDL location
inline constexpr std::string_view WSDLActionControlChar =
    "SOAPAction '%s' der Operation '%s' in WSDL '%s' enthält ein Steuerzeichen";
// Our own, for limits the original had no text for.
inline constexpr std::string_view DocumentTypeRefused =
    "Ungültige SOAP-Antwort: eine Dokumenttyp-Deklaration (DTD) ist in SOAP-Nachrichten nicht "
    "erlaubt";
// operation, expected count, given count: a call with the wrong number of arguments
inline constexpr std::string_view ArgumentCount = "%s: %s Argumente erwartet, %s erhalten";
// operation, parameter, type name: an argument of the wrong type
inline constexpr std::string_view ArgumentType = "%s: Argument %s hat nicht den Typ %s";
// interface identifier: a proxy for a contract nobody registered
inline constexpr std::string_view ContractNotRegistered = "Schnittstelle %s ist nicht registriert";
// Reader limits (XmlLimits.h); each with the limit's value.
inline constexpr std::string_view TooManyAttributes =
    "Ungültige SOAP-Antwort: ein Element hat mehr als %s Attribute";
inline constexpr std::string_view TooManyNamespaceDeclarations =
    "Ungültige SOAP-Antwort: ein Element hat mehr als %s Namensraum-Deklarationen";
inline constexpr std::string_view TooManyNamespacesInScope =
    "Ungültige SOAP-Antwort: mehr als %s Namensraum-Deklarationen gelten zugleich";
inline constexpr std::string_view NestedTooDeep =
    "Ungültige SOAP-Antwort: Elemente sind mehr als %s Ebenen tief verschachtelt";
inline constexpr std::string_view TooManyElements = "Ungültige SOAP-Antwort: mehr als %s Elemente";
inline constexpr std::string_view TextTooLong =
    "Ungültige SOAP-Antwort: ein Text ist länger als %s Bytes";
// the encoding the declaration names
inline constexpr std::string_view EncodingContradicted =
    "Ungültige SOAP-Antwort: die Kodierung '%s' der XML-Deklaration widerspricht der "
    "Byte-Reihenfolge des Dokuments";
// milliseconds
inline constexpr std::string_view ReceiveTimedOut =
    "Zeitüberschreitung: seit %s ms keine Daten empfangen";
// milliseconds
inline constexpr std::string_view ExchangeTimedOut =
    "Zeitüberschreitung: Antwort nicht innerhalb von %s ms vollständig empfangen";
// A kept-alive connection ended after the request went out, with no answer;
// the request is not sent again.
inline constexpr std::string_view ConnectionLostAfterRequest =
    "Verbindung nach dem Senden der Anforderung ohne Antwort beendet; die Anforderung kann den "
    "Server erreicht haben und wird nicht erneut gesendet";
// A call on a proxy while another call on it runs (another thread, or a
// callback of that call).
inline constexpr std::string_view ProxyBusy =
    "Der Proxy führt bereits einen Aufruf aus; ein Proxy führt nur einen Aufruf zur Zeit aus "
    "(je Thread ein eigener Proxy)";
// size in bytes
inline constexpr std::string_view HeaderLineTooLong = "Kopfzeile der Antwort länger als %s Bytes";
// proxy URL, system text
inline constexpr std::string_view ProxyUnreachable = "Proxy %s nicht erreichbar: %s";
// size in bytes
inline constexpr std::string_view AnswerTooLarge = "Antwort größer als %s Bytes";
// what failed, offending text position
inline constexpr std::string_view TextNotConvertible =
    "Text kann nicht in UTF-8 umgewandelt werden: %s";
inline constexpr std::string_view TextNotXml =
    "Text enthält ein in XML nicht erlaubtes Zeichen: %s";
// position (from 1), length: where in a text a conversion failed
inline constexpr std::string_view TextPosition = "Byte %s von %s";
// from, to: a conversion iconv does not know
inline constexpr std::string_view CharsetUnknown = "Zeichensatz %s -> %s unbekannt";
// text
inline constexpr std::string_view NotADateTime =
    "'%s' ist kein xsd:dateTime (JJJJ-MM-TTThh:mm:ss[.s][Z|+hh:mm])";
// digits
inline constexpr std::string_view FractionNotDigits =
    "Sekundenbruchteil darf nur Ziffern enthalten: '%s'";
inline constexpr std::string_view ZoneOffsetOutOfRange =
    "Zeitzonenversatz außerhalb von -14:00 bis +14:00";
}  // namespace message

// What InvalidURL says is wrong with a URL whose scheme is http or https.
namespace url {
inline constexpr std::string_view ControlChar = "enthält ein Steuerzeichen";
inline constexpr std::string_view Space = "enthält ein Leerzeichen";
inline constexpr std::string_view BadPort = "ungültige Portnummer";
inline constexpr std::string_view NoHost = "kein Hostname";
inline constexpr std::string_view BadHost = "ungültiger Hostname";
inline constexpr std::string_view BadIPv6 = "ungültige IPv6-Adresse";
inline constexpr std::string_view BadCredentials = "ungültige Anmeldedaten vor dem Hostnamen";
// a file: URL naming another machine
inline constexpr std::string_view RemoteFile = "Datei auf einem anderen Rechner";
// libcurl's own text for anything else
inline constexpr std::string_view Malformed = "nicht lesbar (%s)";
}  // namespace url

}  // namespace korvane::soap
