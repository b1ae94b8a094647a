#include "gateway/html_text.h"

#include <dlfcn.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <memory>

namespace quorimal::gateway {
namespace {

// libxml2 is loaded the first time a mail needs it rather than at every
// start: with ICU behind it, loading it took more processor time than the
// rest of a delivery, and nearly every mail has a text/plain part.
struct HtmlParser {
  void* library = nullptr;  // stays loaded for the rest of the process
  decltype(&htmlReadMemory) read_memory = nullptr;
  decltype(&xmlFreeDoc) free_doc = nullptr;
  std::string problem;  // why it could not be loaded
};

HtmlParser load_parser() {
  HtmlParser parser;
  parser.library = ::dlopen(QUORIMAL_LIBXML2_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (parser.library != nullptr) {
    parser.read_memory =
        reinterpret_cast<decltype(&htmlReadMemory)>(::dlsym(parser.library, "htmlReadMemory"));
    parser.free_doc =
        reinterpret_cast<decltype(&xmlFreeDoc)>(::dlsym(parser.library, "xmlFreeDoc"));
  }
  if (parser.read_memory == nullptr || parser.free_doc == nullptr) {
    const char* reason = ::dlerror();
    parser.read_memory = nullptr;
    parser.problem = std::string("cannot load the HTML parser ") + QUORIMAL_LIBXML2_SONAME +
                     (reason != nullptr ? std::string(": ") + reason : std::string());
  }
  return parser;
}

// Loaded once: the library stays for the rest of the process.
const HtmlParser& html_parser() {
  static const HtmlParser parser = load_parser();
  return parser;
}

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { html_parser().free_doc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;

enum class ElementKind {
  kSkipped,       // gives no text at all
  kLineBreak,     // <br>
  kRule,          // <hr>
  kQuote,         // <blockquote>
  kPreformatted,  // <pre>
  kCell,          // a table cell: a blank before it
  kBlock,         // starts and ends a line
  kInline,
};

ElementKind kind_of(std::string_view name) {
  static constexpr std::string_view kSkipped[] = {"head",  "script",   "style",
                                                  "title", "template", "noscript"};
  static constexpr std::string_view kBlocks[] = {
      "address",  "article", "aside",  "body",  "center", "dd",  "div", "dl", "dt",
      "fieldset", "figure",  "footer", "form",  "h1",     "h2",  "h3",  "h4", "h5",
      "h6",       "header",  "html",   "li",    "main",   "nav", "ol",  "p",  "section",
      "table",    "tbody",   "tfoot",  "thead", "tr",     "ul"};
  if (std::find(std::begin(kSkipped), std::end(kSkipped), name) != std::end(kSkipped))
    return ElementKind::kSkipped;
  if (name == "br") return ElementKind::kLineBreak;
  if (name == "hr") return ElementKind::kRule;
  if (name == "blockquote") return ElementKind::kQuote;
  if (name == "pre") return ElementKind::kPreformatted;
  if (name == "td" || name == "th") return ElementKind::kCell;
  if (std::find(std::begin(kBlocks), std::end(kBlocks), name) != std::end(kBlocks))
    return ElementKind::kBlock;
  return ElementKind::kInline;
}

// Collects the text line by line. White space is held back until a visible
// character follows on the same line, so no line starts or ends in blanks.
class TextBuilder {
 public:
  explicit TextBuilder(std::size_t limit) : limit_(limit) {}

  bool full() const { return full_; }
  int quote_depth = 0;
  int preformatted = 0;

  void text(std::string_view text) {
    for (std::size_t i = 0; i < text.size() && !full_; ++i) {
      const char c = text[i];
      const bool no_break_space = c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0';
      if (no_break_space) ++i;
      if (preformatted > 0) {
        if (c == '\n') {
          end_line();
        } else if (c != '\r') {
          put(no_break_space ? ' ' : c);
        }
        continue;
      }
      if (no_break_space || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
          c == '\v') {
        pending_blank_ = line_open_;
        continue;
      }
      put(c);
    }
  }

  // Ends the current line; an empty line when none is open (<br><br>).
  void end_line() {
    if (full_) return;
    out_ += '\n';
    line_open_ = false;
    pending_blank_ = false;
    check_limit();
  }

  // Ends the current line if it holds text.
  void end_block() {
    if (line_open_) end_line();
  }

  void blank() { pending_blank_ = line_open_; }

  void rule() {
    end_block();
    for (int i = 0; i < 32; ++i) put('_');
    end_line();
  }

  std::string take() {
    if (full_) {
      const std::size_t last = out_.rfind('\n');
      out_.resize(last == std::string::npos ? 0 : last + 1);
    } else if (line_open_) {
      out_ += '\n';
    }
    return std::move(out_);
  }

 private:
  void put(char c) {
    if (full_) return;
    if (!line_open_) {
      for (int i = 0; i < quote_depth; ++i) out_ += '>';
      if (quote_depth > 0) out_ += ' ';
      line_open_ = true;
    } else if (pending_blank_) {
      out_ += ' ';
    }
    pending_blank_ = false;
    out_ += c;
    check_limit();
  }

  void check_limit() {
    if (out_.size() >= limit_) full_ = true;
  }

  std::size_t limit_;
  std::string out_;
  bool line_open_ = false;
  bool pending_blank_ = false;
  bool full_ = false;
};

std::string_view name_of(const xmlNode* node) {
  return node->name != nullptr ? std::string_view(reinterpret_cast<const char*>(node->name))
                               : std::string_view();
}

// What an element does when the walk enters it; false when its content is
// not to be walked.
bool enter(const xmlNode* element, TextBuilder& text) {
  switch (kind_of(name_of(element))) {
    case ElementKind::kSkipped:
      return false;
    case ElementKind::kLineBreak:
      text.end_line();
      return false;
    case ElementKind::kRule:
      text.rule();
      return false;
    case ElementKind::kQuote:
      text.end_block();
      ++text.quote_depth;
      return true;
    case ElementKind::kPreformatted:
      text.end_block();
      ++text.preformatted;
      return true;
    case ElementKind::kCell:
      text.blank();
      return true;
    case ElementKind::kBlock:
      text.end_block();
      return true;
    case ElementKind::kInline:
      return true;
  }
  return true;
}

// The end of an element that `enter` walked into.
void leave(const xmlNode* element, TextBuilder& text) {
  switch (kind_of(name_of(element))) {
    case ElementKind::kQuote:
      text.end_block();
      --text.quote_depth;
      break;
    case ElementKind::kPreformatted:
      text.end_block();
      --text.preformatted;
      break;
    case ElementKind::kCell:
      text.blank();
      break;
    case ElementKind::kBlock:
      text.end_block();
      break;
    default:
      break;
  }
}

// Walks the tree in document order without recursion: a stranger's HTML
// may nest as deep as the parser lets it, and the stack must not grow
// with it.
void walk(xmlDoc* doc, TextBuilder& text) {
  const xmlNode* top = reinterpret_cast<const xmlNode*>(doc);
  const xmlNode* node = doc->children;
  while (node != nullptr && !text.full()) {
    bool entered = false;
    if (node->type == XML_ELEMENT_NODE) {
      entered = enter(node, text);
    } else if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) &&
               node->content != nullptr) {
      text.text(reinterpret_cast<const char*>(node->content));
    }
    if (entered && node->children != nullptr) {
      node = node->children;
      continue;
    }
    if (entered) leave(node, text);
    // On to the next node, closing every element whose last child this was.
    while (node != nullptr && node->next == nullptr) {
      node = node->parent;
      if (node == nullptr || node == top) return;
      leave(node, text);
    }
    if (node != nullptr) node = node->next;
  }
}

}  // namespace

const std::string& html_parser_problem() { return html_parser().problem; }

std::string html_to_text(std::string_view html) {
  html = html.substr(0, kMaxHtmlInput);
  if (html.empty() || html_parser().read_memory == nullptr) return {};
  // The part was converted to UTF-8 before, so a charset its <meta> names
  // no longer applies. Errors are not printed: the gateway's standard
  // error goes to the mail server.
  const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                      HTML_PARSE_NONET | HTML_PARSE_COMPACT;
  XmlDocPtr doc(html_parser().read_memory(html.data(), static_cast<int>(html.size()), nullptr,
                                          "UTF-8", options));
  if (!doc) return {};
  TextBuilder text(kMaxHtmlText);
  walk(doc.get(), text);
  return text.take();
}

}  // namespace quorimal::gateway
