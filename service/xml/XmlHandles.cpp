#include "service/xml/XmlHandles.h"

namespace korvane::soap {

void EnsureXmlInitialised() {
    // A function-local static: initialised once, other threads wait for it.
    [[maybe_unused]] static const bool initialised = [] {
        xmlInitParser();
        return true;
    }();
}

}  // namespace korvane::soap
