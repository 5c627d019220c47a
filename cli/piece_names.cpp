#include "cli/piece_names.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "cli/messages.h"

namespace velmo {

namespace {

constexpr std::uint32_t default_width = 3;
constexpr const char* default_separator = "-";

// The length of a number field at the start of text ("%d", "%0Nd"), with its
// width, or nothing when text does not start with one.
std::optional<std::size_t> number_field(std::string_view text, std::uint32_t& width) {
    if (text.starts_with("%d")) {
        width = 0;
        return 2;
    }
    if (text.size() >= 4 && text[1] == '0' && text[2] >= '1' && text[2] <= '9' && text[3] == 'd') {
        width = static_cast<std::uint32_t>(text[2] - '0');
        return 4;
    }
    return std::nullopt;
}

// Where "-%03d" goes into a name without a number field: in front of the
// last full stop of the file name, unless that stop begins the name (a
// hidden file such as ".mp2" has no extension), else at its end.
std::size_t extension_begin(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    const std::size_t file = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot <= file) return name.size();
    if (name.substr(file) == "..") return name.size();
    return dot;
}

}  // namespace

bool parse_name_pattern(std::string_view path, NamePattern& pattern, std::string& why) {
    if (path == "-") {
        why = why_pieces_to_standard_output;
        return false;
    }
    std::string text;  // the literal text read so far
    bool have_field = false;
    for (std::size_t i = 0; i < path.size();) {
        if (path[i] != '%') {
            text += path[i++];
            continue;
        }
        if (path.substr(i).starts_with("%%")) {
            text += '%';
            i += 2;
            continue;
        }
        std::uint32_t width = 0;
        const std::optional<std::size_t> field = number_field(path.substr(i), width);
        if (!field) {
            why = why_piece_name_form;
            return false;
        }
        if (have_field) {
            why = why_piece_name_fields;
            return false;
        }
        have_field = true;
        pattern.before = text;
        pattern.width = width;
        text.clear();
        i += *field;
    }
    if (have_field) {
        pattern.after = text;
        return true;
    }
    const std::size_t at = extension_begin(text);
    pattern.before = text.substr(0, at) + default_separator;
    pattern.after = text.substr(at);
    pattern.width = default_width;
    pattern.default_width = true;
    return true;
}

void fit_piece_count(NamePattern& pattern, std::uint32_t count) {
    if (!pattern.default_width) return;
    const auto digits = static_cast<std::uint32_t>(std::to_string(count).size());
    pattern.width = std::max(default_width, digits);
}

std::string piece_name(const NamePattern& pattern, std::uint32_t number) {
    std::string digits = std::to_string(number);
    if (digits.size() < pattern.width) digits.insert(0, pattern.width - digits.size(), '0');
    return pattern.before + digits + pattern.after;
}

}  // namespace velmo
