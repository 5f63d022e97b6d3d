// What a program that already talks to another service through gSOAP has
// in scope: gSOAP's context, a struct named `soap` at global scope, and
// functions named soap_*. Declared here as gSOAP's stdsoap2.h declares them,
// so that the library's headers are tried beside them without gSOAP.
#pragma once

struct soap {
    int error = 0;
    int version = 0;
};

inline int soap_begin(struct soap* context) {
    context->error = 0;
    return 0;
}
