// XmlWriter: writes one XML document into memory through libxml2's text
// writer, which escapes text and attribute values. Element text escapes
// & < > and CR (as &#13;, so a CR LF survives the reading parser's
// line-end normalisation). Movable, not copyable; one document per writer.
//
// EscapeXml and EscapeHtml are for the places that build markup by hand
// (test fixtures, the sandbox's web page).
#pragma once

#include <libxml/xmlwriter.h>

#include <memory>
#include <string>
#include <string_view>

namespace soap {

class XmlWriter {
  public:
    // Begins the document with <?xml version="1.0" encoding="utf-8"?>.
    XmlWriter();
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

    // Closes what is open and returns the document without surrounding white space.
    std::string Finish();

  private:
    struct BufferDeleter {
        void operator()(xmlBuffer* b) const noexcept { xmlBufferFree(b); }
    };
    struct WriterDeleter {
        void operator()(xmlTextWriter* w) const noexcept { xmlFreeTextWriter(w); }
    };
    std::unique_ptr<xmlBuffer, BufferDeleter> buffer_;
    std::unique_ptr<xmlTextWriter, WriterDeleter> writer_;
};

enum class Quotes { Escape, Keep };
// & < > CR, and both quotes unless told to keep them.
std::string EscapeXml(std::string_view text, Quotes quotes = Quotes::Escape);
// & < > and both quotes; CR stays, an HTML parser reads it as a line end.
std::string EscapeHtml(std::string_view text);

}  // namespace soap
