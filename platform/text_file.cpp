/*
 * Turns a file's bytes into text pieces, each ended by a line feed, the caller's limit or the end
 * of the file. Bytes are taken from a 64 KiB block between pos and end, and the block is refilled
 * when the two meet. The position, the end mark and the dropped-return flag live in TextFile, so a
 * line or a pair of carriage returns may straddle blocks or calls.
 */
#include "platform/text_file.h"

#include <algorithm>

#include "platform/fs.h"

namespace zad::platform {

bool open_text_file(TextFile& file, std::string_view dos_path, NameCodeset names) {
    file = TextFile{};
    file.fd = open_regular_file(dos_path, names);
    if (file.fd < 0) return false;
    file.block.assign(1 << 16, 0);
    return true;
}

bool read_text_piece(TextFile& file, std::string& piece, std::size_t limit) {
    piece.clear();
    while (piece.size() < limit) {
        if (file.pos == file.end) {
            if (file.at_end) break;
            long n = read_file(file.fd, file.block.data(), file.block.size());
            // -2 makes the read again; zero and the other negative results end the file.
            if (n == -2) continue;
            if (n <= 0) {
                file.at_end = true;  // a read error ends the file as its end would
                break;
            }
            file.pos = 0;
            file.end = std::size_t(n);
        }
        // The bytes up to the next CR, line feed or Ctrl-Z are taken in one step.
        std::size_t plain = file.pos;
        const std::size_t stop = std::min(file.end, file.pos + (limit - piece.size()));
        while (plain < stop && file.block[plain] != '\r' && file.block[plain] != '\n' && file.block[plain] != 0x1A) ++plain;
        if (plain > file.pos) {
            piece.append(reinterpret_cast<const char*>(file.block.data()) + file.pos, plain - file.pos);
            file.pos = plain;
            file.cr_dropped = false;
            continue;
        }
        // The run was empty, so this byte is a CR, a line feed or Ctrl-Z; CR CR LF comes out as CR
        // LF.
        const unsigned char b = file.block[file.pos++];
        if (b == '\r' && !file.cr_dropped) {
            file.cr_dropped = true;
            continue;
        }
        file.cr_dropped = false;
        if (b == 0x1A) {
            file.at_end = true;
            // The rest of the block is dropped because at_end is looked at only once pos reaches
            // end.
            file.pos = file.end;
            break;
        }
        piece += char(b);
        if (b == '\n') break;
    }
    return !piece.empty();
}

void close_text_file(TextFile& file) {
    close_file(file.fd);
    file.fd = -1;
}

}  // namespace zad::platform
