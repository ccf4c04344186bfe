#include "app/devices/device_table.h"

#include <algorithm>
#include <string_view>

#include <nlohmann/json.hpp>

namespace app {

std::string printable(std::string_view value)
{
    std::string out;
    bool in_character = false; // inside a UTF-8 sequence already shown as '?'
    for (unsigned char c : value) {
        if (in_character && (c & 0xC0) == 0x80) continue;
        in_character = c >= 0xC0;
        char ch = c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' ? ' '
                  : c < 0x20 || c >= 0x7F                                       ? '?'
                                                                                : static_cast<char>(c);
        if (ch == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += ch;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

namespace {

// A value as the table shows it, '-' for none.
std::string shown(std::string_view value)
{
    std::string out = printable(value);
    return out.empty() ? "-" : out;
}

// "4242 picocom", "4242" when its command could not be read; several apart
// by a comma.
std::string holders_text(const std::vector<Holder>& holders)
{
    std::string text;
    for (const Holder& h : holders) {
        if (!text.empty()) text += ", ";
        text += std::to_string(h.pid);
        if (!h.command.empty()) text += " " + h.command;
    }
    return text;
}

struct Column {
    const char* heading;
    std::string (*value)(const SerialDevice&);
    bool in_table; // the default table's columns; every column is in the wide one
};

const Column kColumns[] = {
    {"device", [](const SerialDevice& d) { return d.path; }, true},
    {"state", [](const SerialDevice& d) { return std::string(d.busy ? "busy" : "free"); }, true},
    {"driver", [](const SerialDevice& d) { return d.driver; }, false},
    {"usb", [](const SerialDevice& d) { return d.usb_id; }, true},
    {"serial", [](const SerialDevice& d) { return d.serial; }, true},
    {"manufacturer", [](const SerialDevice& d) { return d.manufacturer; }, false},
    {"product", [](const SerialDevice& d) { return d.product; }, false},
    {"usb port", [](const SerialDevice& d) { return d.usb_port; }, true},
    {"by-id", [](const SerialDevice& d) { return d.by_id; }, false},
    {"by-path", [](const SerialDevice& d) { return d.by_path; }, false},
    {"held by", [](const SerialDevice& d) { return holders_text(d.holders); }, true},
};

nlohmann::json text_or_null(const std::string& text)
{
    return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}

} // namespace

// Columns two spaces apart, each as wide as its widest value, the last one
// unpadded.
std::string device_table(const std::vector<SerialDevice>& devices, ListFormat format)
{
    std::vector<const Column*> columns;
    for (const Column& c : kColumns) {
        if (c.in_table || format == ListFormat::wide) columns.push_back(&c);
    }
    std::vector<std::vector<std::string>> rows(1);
    for (const Column* c : columns) rows[0].push_back(c->heading);
    for (const SerialDevice& d : devices) {
        rows.emplace_back();
        for (const Column* c : columns) rows.back().push_back(shown(c->value(d)));
    }
    std::vector<std::size_t> width(columns.size());
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < columns.size(); ++c) width[c] = std::max(width[c], row[c].size());
    }
    std::string table;
    for (const auto& row : rows) {
        for (std::size_t c = 0; c + 1 < columns.size(); ++c)
            table += row[c] + std::string(width[c] - row[c].size() + 2, ' ');
        table += row.back() + "\n";
    }
    return table;
}

std::string device_json(const std::vector<SerialDevice>& devices)
{
    nlohmann::json list = nlohmann::json::array();
    for (const SerialDevice& d : devices) {
        nlohmann::json held_by = nlohmann::json::array();
        for (const Holder& h : d.holders) held_by.push_back({{"pid", h.pid}, {"command", text_or_null(h.command)}});
        list.push_back({{"device", d.path},
                        {"state", d.busy ? "busy" : "free"},
                        {"driver", text_or_null(d.driver)},
                        {"usb", text_or_null(d.usb_id)},
                        {"serial", text_or_null(d.serial)},
                        {"manufacturer", text_or_null(d.manufacturer)},
                        {"product", text_or_null(d.product)},
                        {"usb_port", text_or_null(d.usb_port)},
                        {"by_id", text_or_null(d.by_id)},
                        {"by_path", text_or_null(d.by_path)},
                        {"held_by", std::move(held_by)}});
    }
    // The device's own strings are any bytes: what is no UTF-8 becomes U+FFFD.
    return nlohmann::json{{"devices", std::move(list)}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           "\n";
}

} // namespace app
