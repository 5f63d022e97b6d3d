// The title of an HTML page (an error page that came in place of a SOAP
// answer), read with libxml2's HTML parser: no network, nothing fetched,
// errors kept quiet. Any thread may call it.
#pragma once

#include <string>
#include <string_view>

namespace korvane::soap {

// The text of the page's first <title>, white space runs made one space and
// trimmed, UTF-8; "" when there is none. Only the start of the page is read
// (a title stands in its head), so a large page costs no more than a small one.
std::string HtmlTitle(std::string_view page);

}  // namespace korvane::soap
