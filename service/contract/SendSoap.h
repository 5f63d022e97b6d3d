// Moved to the public headers; kept so includes of this path still work.
#pragma once

#include "korvane/SendSoap.h"
