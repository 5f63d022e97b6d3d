#include "tools/cli/TraceRedaction.h"

#include "service/http/MaskedURL.h"
#include "service/text/Text.h"

namespace korvane::cli {

korvane::TraceSink MakeRedactingTrace(std::ostream& out) {
    auto write = [&out](std::string_view head, std::string_view body) {
        std::string headText = RedactHead(head);
        while (headText.ends_with("\n\n")) headText.pop_back();
        // Lines and tabs as they are; any other control character (a
        // terminal escape in a reason phrase, a CR in a body) shown escaped;
        // credentials inside URLs masked.
        out << korvane::soap::EscapeControlChars(korvane::soap::MaskUserInfo(headText), "\n\t")
            << '\n';
        if (!body.empty()) {
            out << korvane::soap::EscapeControlChars(korvane::soap::MaskUserInfo(RedactBody(body)),
                                                     "\n\t")
                << '\n';
        }
        out << '\n' << std::flush;
    };
    return korvane::TraceSink{write, write};
}

}  // namespace korvane::cli
