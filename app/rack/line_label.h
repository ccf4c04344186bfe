#pragma once
// What names a line of a rack where a name must be a file's: its label
// (the rack file's, else the line's name) made safe for a file name: each
// run of characters other than letters, digits, '.', '-' and '_' becomes
// one '_', with none at either end and no '.' first (so no hidden file, no
// "..").
#include <cstddef>
#include <string>
#include <string_view>

#include "app/settings/options.h"

namespace app {

// "sim:wire?flip=0.001&seed=7" -> "sim_wire_flip_0.001_seed_7",
// "/dev/ttyUSB0" -> "dev_ttyUSB0"; "line" for a text with nothing left.
std::string file_safe(std::string_view text);

// The label of line `i`: the rack file's, else the line's name.
const std::string& line_label(const Options& options, std::size_t i);

// The traffic log of line `i` in a rack whose --log names a folder:
// FOLDER/LABEL.log, its label made file-safe.
std::string line_log_path(const Options& options, std::size_t i);
// Its capture, where --capture names a folder: FOLDER/LABEL.pcapng.
std::string line_capture_path(const Options& options, std::size_t i);

} // namespace app
