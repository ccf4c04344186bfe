#pragma once
// The loopback report as one self-contained HTML page, for a person to
// look at (nothing from the network, no script), made from the same
// document as the JSON report: at its top when the run began and ended
// and how long it took, and the program's version, to be read the next
// morning beside other nights' pages; a row per line with its verdict in
// colour, the device behind its label (a rack file's), its counts, bit
// error rate and slips; for each failed frame a strip of its bytes as they
// came back, each lined up with the byte sent, the ones that differ, are
// missing or are extra marked; for a burn-in its failed frames over time
// as a small inline SVG chart.
//
// Marked up for a reader that checks it too: the times at the top are
// <time datetime> in <p class="when">; each line's row is
// <tr class="line"> with data-line, its device <td class="device">, its
// verdict <td class="verdict PASS">;
// a strip is <div class="strip"> of <span class="byte same|differing|
// missing|extra">, and a chart <svg class="failures"> of <rect class="bar">.
#include <string>

#include <nlohmann/json.hpp>

namespace app {

// The page of a report document (report_document or burn_in_document).
std::string html_text(const nlohmann::json& document);

} // namespace app
