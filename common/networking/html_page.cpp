/*
 * Builds an HTML page as an ordered list of shared components and writes it out as one string. The
 * output is the head with the title and body colours, then each component's text in the order the
 * components were added, then the closing tags. HtmlText and HtmlBanner are the two concrete
 * components here. Each only appends to the string it is given; the page's render is the one step
 * that clears the string first.
 */
#include "common/networking/html_page.h"

namespace oxlen {
namespace net {

HtmlPage::HtmlPage()
    : components_(new Vector<Ptr<const Component>>()),
      title_("Untitled"),
      textColor_("black"),
      bgColor_("white") {}

void HtmlPage::addComponent(const Ptr<const Component>& component) {
    components_->push_back(component);
}

void HtmlPage::addText(const String& text) {
    components_->push_back(Ptr<const Component>(new HtmlText(text)));
}

void HtmlPage::addText(const Ptr<String>& text) {
    // ptr() hands the raw String to HtmlText's pointer constructor, which swaps the characters
    // out. The caller's Ptr still points at the same string, which is now empty.
    components_->push_back(Ptr<const Component>(new HtmlText(text.ptr())));
}

void HtmlPage::addBanner(const String& text, const String& textColor, const String& bgColor) {
    components_->push_back(Ptr<const Component>(new HtmlBanner(text, textColor, bgColor)));
}

void HtmlPage::render(String& out) const {
    // Clearing first means a reused output string holds exactly one document afterwards, while
    // renderHead, renderTail and the components only append.
    out.clear();
    renderHead(out);
    for (const Ptr<const Component>& component : *components_) {
        // Every component writes into the same string, in insertion order, between the head and
        // the tail.
        component->render(out);
    }
    renderTail(out);
}

void HtmlPage::renderHead(String& out) const {
    out.append("<html>\n<head>\n");
    out.append("<meta http-equiv=\"content-type\" ");
    out.append("content=\"text/html; charset=UTF-8\">\n");
    out.append("<title>").append(title_).append("</title>\n");
    out.append("</head>\n");
    out.append("<body text=\"")
        .append(textColor_)
        .append("\" bgcolor=\"")
        .append(bgColor_)
        .append("\">\n");
}

void HtmlPage::renderTail(String& out) const { out.append("</body>\n</html>\n"); }

void HtmlText::render(String& out) const { out.append(text_); }

void HtmlBanner::render(String& out) const {
    out.append("<p><table text=\"").append(textColor_).append("\" bgcolor=\"").append(bgColor_);
    out.append("\" width=\"100%\">\n");
    // The attribute value is unquoted here, as it always was.
    out.append("<tr align=center>\n");
    out.append("<td><font size=\"+2\">").append(text_).append("</font></td>\n");
    out.append("</tr>\n");
    out.append("</table></p>\n");
}

} // namespace net
} // namespace oxlen
