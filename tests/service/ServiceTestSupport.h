// Helpers the service tests share: proxies aimed at the loopback server,
// the request envelope a call is expected to produce, written as XML
// fragments, and the checks of what a canonical comparison cannot see
// (prefixes and namespace declarations of a document-style request).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/Invokable.h"
#include "korvane/SOAP_Velmora.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/SampleValues.h"
#include "tests/support/SoapMessages.h"

namespace korvane::test {

// Parameter elements, unprefixed, as children of the operation element.
std::string El(std::string_view name, std::string_view text);
std::string Nil(std::string_view name);
std::string Arr(std::string_view name, std::initializer_list<std::string_view> items);

// What a canonical comparison does not show: the envelope's prefix
// SOAP-ENV and its declarations (SOAP-ENV, xsd, xsi, nothing else), no
// attributes on envelope and operation element, the operation element
// unprefixed with nameSpace as its default namespace, parameter elements
// unprefixed with no attribute but xsi:nil, no surrounding white space.
void ExpectDocumentStyleShape(const std::string& body, std::string_view nameSpace);

// A server that answers every request with status 200 and a response
// element holding one result child with `result`, connection kept open.
LoopbackServer::Handler AnswerEveryCallWith(std::string result);

// Sample arguments matching an operation's parameter types, each string
// parameter's text starting with its name.
std::vector<korvane::Value> SampleArgs(const korvane::OperationInfo& op);

// What a writer gives: the envelope, or the error's type and text
// ("ETextConversion: ...", "invalid_argument: ..."), so that two writers'
// results compare as one string.
std::string Outcome(const std::function<std::string()>& write);

// A test against the loopback server (the test main has cleared the proxy
// variables, so requests go straight to it).
class LoopbackTest : public ::testing::Test {};

}  // namespace korvane::test
