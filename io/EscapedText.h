#pragma once
// Text from a file, made safe to print on a terminal: control bytes, bytes above 126, quotes and
// backslashes escaped (so a song or MIDI file cannot clear or retitle the terminal, or forge a
// line of the output), and at most maxBytes of it shown, then how many more there are.
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace vantorelle {

inline std::string escapedText(std::string_view text, size_t maxBytes = std::string_view::npos) {
    std::string out;
    const size_t shown = text.size() < maxBytes ? text.size() : maxBytes;
    for (size_t i = 0; i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    if (shown < text.size()) out += "... (" + std::to_string(text.size() - shown) + " more bytes)";
    return out;
}

}  // namespace vantorelle
