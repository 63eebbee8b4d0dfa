// Reading small text files (the configuration file, response files) as DOS text mode reads
// them: a carriage return is dropped and the byte after it taken in its place, and a Ctrl-Z ends
// the file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zad::platform {

struct TextFile {
    int fd = -1;
    std::vector<unsigned char> block;
    std::size_t pos = 0, end = 0;
    bool at_end = false;
    bool cr_dropped = false;
};

// Opens a regular file (see open_regular_file); false when it cannot be opened.
bool open_text_file(TextFile& file, std::string_view dos_path);

// Reads the next piece: the bytes up to and including a line feed, but at most limit bytes.
// False when nothing could be read (end of file, Ctrl-Z, or a read error).
bool read_text_piece(TextFile& file, std::string& piece, std::size_t limit);

void close_text_file(TextFile& file);

}  // namespace zad::platform
