#include "files/response.h"

#include <algorithm>

#include "files/file_table.h"
#include "match/dbcs.h"
#include "platform/fs.h"
#include "platform/text_file.h"

namespace zad {

std::string with_default_extension(const std::string& text) {
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos) return text + ".lst";
    if (dot + 1 == text.size()) return text + "lst";
    return text;
}

std::string program_directory(std::string_view program_path, platform::NameCodeset names) {
    if (program_path.empty()) return "";
    std::string dir = split_path_keep_case(program_path, names).dir;
    // A path without a directory part gives the current directory, which has no separator at
    // its end: the name must not be glued to its last component.
    if (!dir.empty() && platform::last_separator(dir, names) + 1 != dir.size()) dir += '/';
    return dir;
}

namespace {

// Length of the delimiter character that starts at position i (a character boundary), or 0.
std::size_t delimiter_length_at(std::string_view s, std::size_t i, bool solidus) {
    const Byte b = static_cast<Byte>(s[i]);
    if (char_length_at(s, i) == 2) {
        const Byte t = static_cast<Byte>(s[i + 1]);
        return (b == 0x81 && (t == 0x40 || t == 0x43 || t == 0x5E || t == 0x45)) ? 2 : 0;
    }
    if (b == ' ' || b == ',' || b == '|' || b == '\t') return 1;
    return (solidus && b == '/') ? 1 : 0;
}

void split_at_delimiters(std::string_view s, bool solidus, std::vector<std::string>& names) {
    std::size_t start = 0, i = 0;
    while (i < s.size()) {
        if (const std::size_t d = delimiter_length_at(s, i, solidus)) {
            if (i > start) names.emplace_back(s.substr(start, i - start));
            i += d;
            start = i;
        } else {
            i += char_length_at(s, i);
        }
    }
    if (i > start) names.emplace_back(s.substr(start));
}

}  // namespace

std::vector<std::string> split_response_piece(std::string_view piece, platform::PathTextMemo* memo) {
    std::vector<std::string> parts, names;
    split_at_delimiters(piece, false, parts);
    for (const std::string& part : parts) {
        // A byte search is enough: 0x2F is never the second byte of a double-byte character.
        const bool solidus = part.find('/') != std::string::npos;
        const bool only_solidi = part.find_first_not_of('/') == std::string::npos;
        if (!solidus || (!only_solidi && platform::is_existing_path_text(part, memo))) names.push_back(part);
        else split_at_delimiters(part, true, names);
    }
    return names;
}

int read_response_file(RunSetup& run, int capacity, const std::string& name) {
    const std::string beside_program = program_directory(run.program_path, run.names) + name;
    const std::string candidates[] = {name, with_default_extension(name), beside_program,
                                      with_default_extension(beside_program)};
    platform::TextFile file;
    bool opened = false;
    for (const std::string& candidate : candidates)
        if ((opened = platform::open_text_file(file, candidate, run.names))) break;
    if (!opened) return run.files.count();
    std::string piece;
    platform::PathTextMemo memo;
    while (platform::read_text_piece(file, piece, response_piece_limit)) {
        if (piece[0] == '#' || piece[0] == ';') continue;  // a comment
        // The text of the piece ends at its line feed, or at a NUL byte before it.
        piece.resize(std::size_t(std::find_if(piece.begin(), piece.end(), [](char c) { return c == '\n' || c == '\0'; }) -
                                 piece.begin()));
        if (piece.empty()) continue;
        // A full table takes no more names: the rest of the file is read, and its names counted.
        for (std::string& spec : split_response_piece(piece, &memo)) expand_file_spec(run.files, capacity, spec, run.names);
    }
    platform::close_text_file(file);
    return run.files.count();
}

}  // namespace zad
