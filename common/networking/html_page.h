// HTML documents for diagnostics: a page made of components (texts, banners,
// tables) written one after the other inside a fixed head and tail.
//
// Nothing here escapes anything: texts go into the output exactly as given.
// Components only append to the output they are handed; only a whole page
// replaces it.
#ifndef OXLEN_COMMON_NETWORKING_HTML_PAGE_H
#define OXLEN_COMMON_NETWORKING_HTML_PAGE_H

#include "common/base/containers.h"
#include "common/base/ptr.h"
#include "common/base/string.h"

namespace oxlen {
namespace net {

class HtmlPage : public PtrInterface<HtmlPage> {
public:
    // Anything a page or a table cell can hold. Shared through Ptr; lives as
    // long as a page, a cell or a caller refers to it.
    class Component : public PtrInterface<Component> {
    public:
        // Appends the component's HTML text to `out`; never clears it.
        virtual void render(String& out) const = 0;
        ~Component() override {}
    };

    // An empty page titled "Untitled", black text on white.
    HtmlPage();

    // Appends `component`; the page shares it with whoever else holds it. A
    // component added twice is written twice.
    void addComponent(const Ptr<const Component>& component);
    // Appends a text component holding a copy of `text`.
    void addText(const String& text);
    // Appends a text component that takes over the characters of `*text`,
    // leaving `*text` empty.
    void addText(const Ptr<String>& text);
    // Appends a full-width one-cell banner with `text` centred in a larger font.
    void addBanner(const String& text, const String& textColor, const String& bgColor);

    // Replaces the content of `out` with the whole document.
    void render(String& out) const;
    // Appends the document's head and the opening of its body.
    void renderHead(String& out) const;
    // Appends the closing of the body and the document.
    void renderTail(String& out) const;

private:
    Ptr<Vector<Ptr<const Component>>> components_;
    String title_;
    String textColor_;
    String bgColor_;
};

// A component that writes its text unchanged.
class HtmlText : public HtmlPage::Component {
public:
    explicit HtmlText(const String& text) : text_(text) {}
    // The characters of `*text` move into the new component; `*text` is left
    // empty.
    explicit HtmlText(String* text) { text_.swap(*text); }

    void render(String& out) const override;

private:
    String text_;
};

// A one-cell table of full page width whose text is centred in a larger font.
class HtmlBanner : public HtmlPage::Component {
public:
    HtmlBanner(const String& text, const String& textColor, const String& bgColor)
        : text_(text), textColor_(textColor), bgColor_(bgColor) {}

    void render(String& out) const override;

private:
    String text_;
    String textColor_;
    String bgColor_;
};

} // namespace net
} // namespace oxlen

#endif // OXLEN_COMMON_NETWORKING_HTML_PAGE_H
