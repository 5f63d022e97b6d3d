// The service library's public face in one include: the gateway's contract
// (SendSoap), the factories that bind it to a proxy (CreateSendSoapProxyForURL,
// CreateSendSoapProxyFromWSDL, CreateSendSoapProxy), the proxy's transport
// options, the error types, the value types and the version.
//
// Threads. The library keeps no state that calls share besides what it sets
// up once (its registries, filled before main; libcurl's and libxml2's
// global set-up, done once on first use under a lock), so:
// - any thread may make proxies at any time, several threads at once;
// - a proxy (the SendSoap object, whichever std::shared_ptr copies hold it)
//   makes one call at a time: give each thread its own proxy, or guard a
//   shared one with a mutex. A call made while another runs on the same
//   proxy fails at once with korvane::Exception and the running call goes on.
//   A proxy may be handed from one thread to another between calls; the
//   last reference dropped inside a callback of its own call (trace,
//   prompt) keeps it alive until that call returns;
// - the callbacks in TransportOptions (prompt, trace, callDeadline) run on
//   the thread making the call, during it; a TransportOptions value that
//   several proxies are made from is copied into each, so its callbacks
//   must be safe to call from all those threads at once;
// - errors, TXSDateTime and the other value types are plain values: one
//   object is safe to read from many threads, not to change while others
//   read it;
// - the proxy variables (http_proxy and the others) are read by libcurl at
//   each exchange, the locale's character set (for program text) at each
//   conversion: a program that changes its environment or calls setlocale
//   while calls run in other threads races with them, as with any getenv;
// - a program that calls curl_global_cleanup itself must do so only after
//   its last proxy is gone.
#pragma once

#include "korvane/Errors.h"
#include "korvane/SOAP_Velmora.h"
#include "korvane/SendSoap.h"
#include "korvane/TransportOptions.h"
#include "korvane/Types.h"
#include "korvane/Version.h"
