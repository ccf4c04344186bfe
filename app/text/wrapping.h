#pragma once
// Text for a person, on lines of at most a width: broken at spaces, so a
// word longer than the width (a device's path) stands whole on its line.
#include <cstddef>
#include <string>
#include <string_view>

namespace app {

// `text` in lines of at most `width` columns where its words allow, the
// first after `first`, each other after `rest`, joined by newlines (none
// after the last). A column is a character.
std::string wrapped(std::string_view text, std::size_t width, std::string_view first, std::string_view rest);

} // namespace app
