// Reading small text files (the configuration file, response files) as DOS text mode reads
// them: a carriage return is dropped and the byte after it taken in its place (so of two carriage
// returns in a row the second stays), and a Ctrl-Z (1Ah) ends the file. The file is read in large
// blocks and handed out in pieces of at most a given length, as fgets would deliver them; no line
// is ever cut short by a buffer, only by the piece length the caller asks for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"

namespace zad::platform {

struct TextFile {
    int fd = -1;                      // -1 when no file is open
    std::vector<unsigned char> block; // bytes read from the file, allocated when it is opened
    std::size_t pos = 0, end = 0;     // the unread bytes of the block
    bool at_end = false;              // end of file, Ctrl-Z or a read error seen
    bool cr_dropped = false;          // the previous byte was a carriage return that was dropped
};

// Opens a regular file for reading (see open_regular_file: as written, else resolved
// case-insensitively; directories, FIFOs and devices are refused at once). False when it cannot
// be opened; the file is then not open.
bool open_text_file(TextFile& file, std::string_view dos_path, NameCodeset names);

// Reads the next piece into piece: the bytes up to and including the next line feed, but at most
// limit bytes (counted after carriage returns are dropped). A NUL byte is an ordinary byte here.
// False, with piece empty, when nothing more can be read (end of file, Ctrl-Z, or a read error,
// which ends the file as its end would).
bool read_text_piece(TextFile& file, std::string& piece, std::size_t limit);

// Closes the file; nothing happens when it is not open.
void close_text_file(TextFile& file);

}  // namespace zad::platform
