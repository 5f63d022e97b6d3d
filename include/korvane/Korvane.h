// The service library's public face in one include: the gateway's contract
// (SendSoap), the factory that binds it to a proxy (CreateSendSoapProxy),
// the proxy's transport options, the error types and the value types.
#pragma once

#include "korvane/Errors.h"
#include "korvane/SOAP_Velmora.h"
#include "korvane/SendSoap.h"
#include "korvane/TransportOptions.h"
#include "korvane/Types.h"
