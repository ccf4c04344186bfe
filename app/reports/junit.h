#pragma once
// The loopback report as JUnit XML, for CI systems (GitLab, Jenkins and the
// like read testsuites/testsuite/testcase, failure, error and time), made
// from the same document as the JSON report:
//
//   <testsuites name="scopetest loopback" tests failures errors time>
//     <testsuite name=LINE tests failures errors skipped time timestamp>
//       <properties><property name="line" value="/dev/ttyUSB0"/><property name="speed" value="115200"/>...</properties>
//       <testcase classname=LINE.loopback name="test 1 ramp" time/>   one per frame test
//       <testcase classname=LINE.loopback name="test 2 random" time>
//         <failure message="first difference at byte 300, CRC not matched" type="frame">the message, the
//         counts</failure>
//       </testcase>
//       <testcase classname=LINE.loopback name="burn-in" time>        a burn-in: one per line
//         <failure message="259 of 663 frames failed, bit error rate ..., 12 bytes missing, 0 extra; first: ..."
//                  type="burn-in">the message, the first failed frame</failure>
//         <system-out>the counts</system-out>
//       </testcase>
//       <testcase classname=LINE.loopback name="test 3 random 0x00/0xFF" time="0.000">   a test not run
//         <error message="open /dev/ttyUSB7: No such file or directory" type="line">the message</error>
//       </testcase>
//
// The readers differ in what they show. GitLab shows a case's classname as
// its suite and a failure's or error's text, never its message, so each
// text begins with the message. Jenkins splits the classname at its last
// dot into package and class: the line (dots and all) is the package, the
// loopback its class. A line that could not be tested, or was lost, has an
// error case for each test it did not run, named as when it runs (a
// burn-in's one case too), so that a case's history goes on in CI.
//
// A burn-in gives one summary testcase per line, not one per frame: its
// report stays the size of a single run's however long it ran (a night at
// 115200 bps is some 600,000 frames, beyond what CI readers take), and a
// line's case has the same name from run to run, so CI keeps its history.
// A line known by a rack file's label names the device behind it in each
// of its cases (<properties><property name="line" .../></properties>, and
// the first words of a failure's or error's message), so that a failure
// in CI names the adapter to pull.
// Times are in seconds. Text that XML cannot carry (control characters,
// bytes that are not UTF-8) is written as '?'.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace app {

// The XML text of a report document (report_document or burn_in_document).
std::string junit_text(const nlohmann::json& document);

// Text for XML, escaped for an attribute value or for element content.
enum class XmlPlace { attribute, content };
std::string xml_escaped(std::string_view text, XmlPlace place);

} // namespace app
