// Text writers shared by the kit specimen and the font configuration file.
#include <gtest/gtest.h>

#include "util/text.h"

namespace util = glyphbarn_lib::util;

TEST(MarkupEscape, EntitiesForMarkupCharactersOnly) {
  struct Case {
    const char* in;
    const char* html;
    const char* xml;
  } cases[] = {
      {"", "", ""},
      {"A&B <C>", "A&amp;B &lt;C&gt;", "A&amp;B &lt;C&gt;"},
      {"&amp;", "&amp;amp;", "&amp;amp;"},  // an entity in the input is text, escaped again
      {"\"it's\"", "&quot;it's&quot;", "&quot;it&apos;s&quot;"},
      {"/tmp/ü\xff", "/tmp/ü\xff", "/tmp/ü\xff"},  // other bytes pass unchanged
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::markup_escape(c.in), c.html) << c.in;
    EXPECT_EQ(util::markup_escape(c.in, true), c.xml) << c.in;
  }
}
