/*
 * Runs html_to_text on small mails with known text, on bytes that are not UTF-8 and on oversized
 * input. libxml2 must be loadable: without it html_to_text returns an empty string and the cases
 * that expect text fail.
 */
#include "gateway/html_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quorimal::gateway {
namespace {

TEST(HtmlText, GivesTheLinesAReaderSees) {
  // In the nested quote, ">> " comes from two open blockquotes and the next ">" from the mail's
  // own &gt;. The signature's "-- " loses its blank because a blank is written only when a visible
  // character follows on the line.
  const struct {
    const char* name;
    std::string html;
    std::string text;
  } cases[] = {
      {"paragraphs and breaks", "<p>subscribe fans</p><p>query<br>help</p>",
       "subscribe fans\nquery\nhelp\n"},
      {"webmail's divs and no-break spaces",
       "<html><head><title>x</title><style>p{}</style></head><body><div dir=\"ltr\">"
       "subscribe&nbsp;fans<div><br></div><div>  unsubscribe\n   other </div></div></body></html>",
       "subscribe fans\n\nunsubscribe other\n"},
      {"inline markup inside a word and entities", "<b>sub</b>scribe <i>f&#97;ns</i> &amp; more",
       "subscribe fans & more\n"},
      {"script, template and comments give nothing",
       "<script>subscribe evil</script><template>sub x</template><!-- sub y -->query", "query\n"},
      {"quoted reply, nested",
       "confirm 0660bd64<div class=\"gmail_quote\">On Mon, Ann wrote:<br><blockquote>Thank you."
       "<br><blockquote>&gt;subscribe fans</blockquote>  confirm 0660bd64</blockquote></div>",
       "confirm 0660bd64\nOn Mon, Ann wrote:\n> Thank you.\n>> >subscribe fans\n> confirm "
       "0660bd64\n"},
      {"preformatted lines kept", "<pre>subscribe fans\n  query\n</pre>after",
       "subscribe fans\n  query\nafter\n"},
      {"table cells side by side", "<table><tr><td>subscribe</td><td>fans</td></tr></table>",
       "subscribe fans\n"},
      {"rule", "query<hr>From: x", "query\n________________________________\nFrom: x\n"},
      {"signature separator", "query<div>-- <br>Ann</div>", "query\n--\nAnn\n"},
      {"broken markup", "<p>subscribe <b>fans<p></i>query</div></td>", "subscribe fans\nquery\n"},
      {"empty", "", ""},
      {"markup only", "<html><body><img src=x></body></html>", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.name;
}

TEST(HtmlText, BytesThatAreNotUtf8DoNotStopTheText) {
  const std::string text = html_to_text("<p>subscribe fans</p><p>caf\xe9\xff</p><p>query</p>");
  // "subscribe fans" and its line feed make 15 bytes.
  EXPECT_EQ(text.substr(0, 15), "subscribe fans\n");
  EXPECT_NE(text.find("\nquery\n"), std::string::npos) << text;
}

// A stranger's HTML is bounded: deep nesting costs no stack, and neither
// the input parsed nor the text made from it grows past its limit.
TEST(HtmlText, HostileHtmlIsBounded) {
  std::string deep;
  // Each round adds 17 bytes, 3.4 million in all, so the cut at kMaxHtmlInput drops the words at
  // the end; only the size can be checked.
  for (int i = 0; i < 200000; ++i) deep += "<div><blockquote>";
  deep += "subscribe fans";
  const std::string deep_text = html_to_text(deep);
  EXPECT_LE(deep_text.size(), kMaxHtmlText);

  std::string long_text;
  while (long_text.size() < 4 * kMaxHtmlInput) long_text += "<p>query</p>";
  const std::string text = html_to_text(long_text);
  EXPECT_LE(text.size(), kMaxHtmlText);
  // Twelve bytes of input give six of text, so the text limit is reached well before the input
  // ends. The text fills up at 131072 bytes inside a "query", and take cuts it back to 131070, the
  // last whole line.
  EXPECT_GT(text.size(), kMaxHtmlText / 2);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find("query\nquery\n"), 0u);

  std::string lines;
  while (lines.size() < kMaxHtmlInput / 2) lines += "<br>";
  // 131072 breaks give as many line feeds, exactly kMaxHtmlText. They come from end_line alone,
  // which must check the limit just as put does.
  EXPECT_LE(html_to_text(lines).size(), kMaxHtmlText);
}

}  // namespace
}  // namespace quorimal::gateway
