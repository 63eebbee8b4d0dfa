#include "files/response.h"

#include "files/file_table.h"
#include "platform/fs.h"
#include "platform/text_file.h"

namespace zad {

std::string with_default_extension(const std::string& name) {
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos) return name + ".lst";
    if (dot + 1 == name.size()) return name + "lst";
    return name;
}

namespace {

// Length of the delimiter character at position i, or 0 when the character there is none.
int delimiter_at(std::string_view s, std::size_t i, bool solidus) {
    const Byte b = static_cast<Byte>(s[i]);
    if (is_lead_byte(b)) {
        if (i + 1 >= s.size()) return 0;
        const Byte t = static_cast<Byte>(s[i + 1]);
        return (b == 0x81 && (t == 0x40 || t == 0x43 || t == 0x5E || t == 0x45)) ? 2 : 0;
    }
    if (b == ' ' || b == ',' || b == '|' || b == '\t') return 1;
    return (solidus && b == '/') ? 1 : 0;
}

void split_at_delimiters(std::string_view s, bool solidus, std::vector<std::string>& names) {
    std::size_t start = 0, i = 0;
    while (i < s.size()) {
        const int d = delimiter_at(s, i, solidus);
        if (d > 0) {
            if (i > start) names.emplace_back(s.substr(start, i - start));
            i += std::size_t(d);
            start = i;
        } else {
            i += std::size_t(char_length_at(reinterpret_cast<const Byte*>(s.data()), std::ptrdiff_t(s.size()), std::ptrdiff_t(i)));
        }
    }
    if (i > start) names.emplace_back(s.substr(start));
}

bool holds_solidus(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); i += std::size_t(char_length_at(reinterpret_cast<const Byte*>(s.data()), std::ptrdiff_t(s.size()), std::ptrdiff_t(i))))
        if (s[i] == '/') return true;
    return false;
}

}  // namespace

std::vector<std::string> split_response_piece(std::string_view piece) {
    std::vector<std::string> parts, names;
    split_at_delimiters(piece, false, parts);
    for (const std::string& part : parts) {
        if (!holds_solidus(part) || platform::is_existing_path_text(part)) names.push_back(part);
        else split_at_delimiters(part, true, names);
    }
    return names;
}

int read_response_file(RunState& run, int capacity, const std::string& name) {
    const std::string beside_program = split_path_keep_case(run.program_path).dir + name;
    const std::string candidates[] = {name, with_default_extension(name), beside_program,
                                      with_default_extension(beside_program)};
    platform::TextFile file;
    bool opened = false;
    for (const std::string& candidate : candidates)
        if (!candidate.empty() && (opened = platform::open_text_file(file, candidate))) break;
    if (!opened) return run.files.count();
    std::string piece;
    while (platform::read_text_piece(file, piece, response_piece_limit)) {
        if (piece[0] == '#' || piece[0] == ';') continue;  // a comment
        const std::size_t lf = piece.find('\n');
        if (lf != std::string::npos) piece.resize(lf);
        if (piece.empty()) continue;
        for (std::string& spec : split_response_piece(piece)) expand_file_spec(run.files, capacity, spec);
    }
    platform::close_text_file(file);
    return run.files.count();
}

}  // namespace zad
