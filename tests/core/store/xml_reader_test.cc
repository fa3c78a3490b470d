#include "core/store/xml_reader.h"

#include <gtest/gtest.h>

namespace ferrolune::store::xml {
namespace {

// The events of a document written compactly: "<a" for Open, ">a" for
// Close, the text itself for Text; or the failure's text.
std::string trace(std::string_view doc) {
  Reader r(doc);
  std::string out;
  for (;;) {
    auto e = r.next();
    if (!e) return "error: " + e.error().message();
    if (!*e) return out;
    if (!out.empty()) out += ' ';
    switch ((*e)->kind) {
      case Event::Kind::Open:
        out += "<" + std::string((*e)->name);
        break;
      case Event::Kind::Close:
        out += ">" + std::string((*e)->name);
        break;
      case Event::Kind::Text:
        out += "'" + (*e)->text + "'";
        break;
    }
  }
}

std::string nested(size_t depth) {
  std::string out;
  for (size_t i = 0; i < depth; ++i) out += "<a>";
  for (size_t i = 0; i < depth; ++i) out += "</a>";
  return out;
}

TEST(XmlReader, WellFormedDocuments) {
  struct Case {
    std::string_view doc, events;
  };
  for (const Case& c : {
           Case{"<a/>", "<a >a"},
           Case{"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- c --><a x='1' y = \"2\"/>\n<?pi x?>\n",
                "<a >a"},
           Case{"<s3:a xmlns:s3=\"u\"><s3:b>x</s3:b></s3:a>", "<a <b 'x' >b >a"},
           Case{"<a>1 &lt;&gt;&amp;&quot;&apos; &#65;&#x42;&#x00e9;&#128512;</a>",
                "<a '1 <>&\"' AB\xC3\xA9\xF0\x9F\x98\x80' >a"},
           Case{"<a>x<![CDATA[<&]]]]>y</a>", "<a 'x<&]]y' >a"},
           Case{"<a>x<!--c-->y</a>", "<a 'x' 'y' >a"},
           Case{"<a>1\r\n2\r3\n</a>", "<a '1\n2\n3\n' >a"},
           Case{"<a>&#13;</a>", "<a '\r' >a"},  // a referenced CR is kept
           Case{"<a >]> x</a >", "<a ']> x' >a"},
       }) {
    EXPECT_EQ(trace(c.doc), c.events) << c.doc;
  }
}

TEST(XmlReader, RefusesWhatIsNotWellFormed) {
  for (std::string_view doc : {
           "",
           "   ",
           "text",
           "<a>",
           "<a></b>",
           "<a><b></a></b>",
           "</a>",
           "<a/><b/>",
           "<a/>x",
           "x<a/>",
           "<a>&</a>",
           "<a>&amp</a>",
           "<a>&nbsp;</a>",
           "<a>&#;</a>",
           "<a>&#x;</a>",
           "<a>&#0;</a>",
           "<a>&#xD800;</a>",
           "<a>&#x110000;</a>",
           "<a>&#99999999999999999999;</a>",
           "<a>&#12a;</a>",
           "<a>]]></a>",
           "<a><![CDATA[x</a>",
           "<a><!-- x</a>",
           "<a><!-- x -- y --></a>",
           "<a><!ENTITY x 'y'></a>",
           "<!DOCTYPE a [<!ENTITY x 'y'>]><a>&x;</a>",
           " <?xml version='1.0'?><a/>",
           "<a><?xml version='1.0'?></a>",
           "<a x></a>",
           "<a x=1></a>",
           "<a x='1'y='2'></a>",
           "<a x='1' x='2'></a>",
           "<a x='<'></a>",
           "<a x='&bad;'></a>",
           "<a x='1></a>",
           "<a",
           "<1a/>",
           "< a/>",
           "<a>\x01</a>",
           "<a>\xFF</a>",
           "<a>\xC0\xAF</a>",
           "<a>\xED\xA0\x80</a>",
           "<a>\xEF\xBF\xBF</a>",
       }) {
    EXPECT_TRUE(trace(doc).starts_with("error: the XML is malformed at byte ")) << doc;
  }
}

TEST(XmlReader, BoundsDepthAndAttributes) {
  EXPECT_FALSE(trace(nested(kMaxDepth)).starts_with("error"));
  EXPECT_EQ(trace(nested(kMaxDepth + 1)),
            "error: the XML is malformed at byte 96: elements nested deeper than 32");

  std::string attrs;
  for (size_t i = 0; i < kMaxAttributes; ++i) attrs += fmt::format(" a{}='{}'", i, i);
  EXPECT_EQ(trace("<a" + attrs + "/>"), "<a >a");
  EXPECT_TRUE(trace("<a" + attrs + " b='1'/>").starts_with("error"));
}

TEST(XmlReader, StaysFailedAfterAFault) {
  Reader r("<a></b>");
  ASSERT_TRUE(r.next());
  EXPECT_FALSE(r.next());
  EXPECT_FALSE(r.next());
}

}  // namespace
}  // namespace ferrolune::store::xml
