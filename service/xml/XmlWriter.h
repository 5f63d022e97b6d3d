// XmlWriter: writes one XML document straight into a string it reserves up
// front, escaping text and attribute values as it goes. Element text
// escapes & < > " and CR (as &#13;, so a CR LF survives the reading
// parser's line-end normalisation); attribute values escape & < > " and
// tab, LF, CR as character references. The caller hands over UTF-8 that
// holds only XML characters. Movable, not copyable; one document per writer.
//
// AppendEscaped is the one escaper, also for the answer reader, which
// writes a fault's detail back as markup; EscapeXml is for the places that
// build markup by hand (test fixtures, the sandbox).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::soap {

class XmlWriter {
  public:
    // Begins the document with <?xml version="1.0" encoding="UTF-8"?> and a
    // line end; `expectedSize` is reserved for the whole document.
    explicit XmlWriter(std::size_t expectedSize = 1024);
    XmlWriter(XmlWriter&&) noexcept = default;
    XmlWriter& operator=(XmlWriter&&) noexcept = default;

    void Start(std::string_view name);
    void Attribute(std::string_view name, std::string_view value);
    void Text(std::string_view utf8);
    // Closes the open element with an end tag, so an empty one reads <a></a>.
    void End();
    void Element(std::string_view name, std::string_view utf8) {
        Start(name);
        Text(utf8);
        End();
    }

    // Closes what is still open (an element with nothing in it as <a/>) and
    // hands over the document, without surrounding white space.
    std::string Finish();

  private:
    void CloseStartTag();

    void EndTag();

    std::string out_;
    // The names of the open elements, one after the other, and where each begins.
    std::string openNames_;
    std::vector<std::size_t> openAt_;
    bool inStartTag_ = false;
};

// Which characters AppendEscaped writes as references.
enum class Escapes {
    Text,            // & < > " and CR: element text as XmlWriter writes it
    AttributeValue,  // & < > " and tab, LF, CR: attribute values as XmlWriter writes them
    TextKeepQuotes,  // & < > and CR
    Markup,          // & < > CR and both quotes
};
void AppendEscaped(std::string& out, std::string_view text, Escapes escapes);

enum class Quotes { Escape, Keep };
// & < > CR, and both quotes unless told to keep them.
std::string EscapeXml(std::string_view text, Quotes quotes = Quotes::Escape);

}  // namespace korvane::soap
