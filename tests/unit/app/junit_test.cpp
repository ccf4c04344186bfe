// What JUnit XML can carry of a line's name or an error's text: XML's five
// specials escaped, and what XML 1.0 has no character for written as '?'.
#include <gtest/gtest.h>

#include <string>

#include "app/reports/junit.h"

namespace {

using app::XmlPlace;

TEST(XmlEscaped, EveryTextBecomesWellFormed)
{
    struct Row {
        const char* name;
        std::string text;
        std::string attribute; // as an attribute value
        std::string content;   // as element text
    };
    const Row rows[] = {
        {"plain", "/dev/ttyUSB0", "/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"the five specials", "sim:wire?flip=0.01&seed=7 <a> \"b\" 'c'",
         "sim:wire?flip=0.01&amp;seed=7 &lt;a&gt; &quot;b&quot; &apos;c&apos;",
         "sim:wire?flip=0.01&amp;seed=7 &lt;a&gt; &quot;b&quot; &apos;c&apos;"},
        {"tab and line ends survive an attribute", "a\tb\nc\rd", "a&#9;b&#10;c&#13;d", "a\tb\nc\rd"},
        {"control characters", std::string("a\x01\x1b[2J\x7f", 7) + std::string(1, '\0') + "z", "a??[2J\x7f?z",
         "a??[2J\x7f?z"},
        {"UTF-8 of two, three and four bytes", "\xc2\xb5 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\xc2\xb5 \xe2\x82\xac \xf0\x9f\x98\x80", "\xc2\xb5 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"a byte that is no UTF-8", "a\xff b\x80", "a? b?", "a? b?"},
        {"an overlong form", "\xc0\xaf\xe0\x80\xaf", "?????", "?????"},
        {"a surrogate", "\xed\xa0\x80", "???", "???"},
        {"the two non-characters XML leaves out", "\xef\xbf\xbe\xef\xbf\xbf", "??????", "??????"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "????", "????"},
        {"a sequence cut short at the end", "ok\xe2\x82", "ok??", "ok??"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(app::xml_escaped(row.text, XmlPlace::attribute), row.attribute) << row.name;
        EXPECT_EQ(app::xml_escaped(row.text, XmlPlace::content), row.content) << row.name;
    }
}

} // namespace
