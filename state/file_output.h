// Where the scan of one file writes (FileOutput): its separator lines, concordance lines, count
// line and messages, each marked with the channel it is meant for. The sink either writes straight
// to the output channels (the file being written now, or the only scan of the run) or keeps each
// write, in order and with its channel, for the run to make the same channel writes when the
// file's turn comes (console writes in a row as one): the bytes that reach the descriptors, and
// their order, are the same either way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io.h"

namespace zad {

enum class Channel : unsigned char {
    console,      // platform::console_write: the bytes as they are
    stdout_text,  // platform::stdout_write: "\n" written as "\r\n"
    error,        // platform::stderr_write: fd 1 flushed first, "\n" written as "\r\n"
};

// One kept write: bytes [previous piece's end, end) for one channel.
struct OutputPiece {
    Channel channel;
    std::size_t end;
};

struct FileOutput {
    platform::OutputChannels* direct = nullptr;  // set: every write goes straight to these channels
    std::string bytes;                  // the kept writes, when not direct
    std::vector<OutputPiece> pieces;    // one per kept write, in order
    // Called after each kept write, to hand on what has been kept (may be null); it may take the
    // bytes and pieces away.
    void (*on_write)(void* context, FileOutput& output) = nullptr;
    void* context = nullptr;
};

// The console output: the bytes, unchanged.
void out_console(FileOutput& out, std::string_view bytes);

// Room for size bytes of console output, to be written in place and handed on with
// out_console_commit (no other write in between); null when there is no such room (then use
// out_console).
char* out_console_room(FileOutput& out, std::size_t size);

// Hands on the first size bytes written at start, the pointer out_console_room gave.
void out_console_commit(FileOutput& out, char* start, std::size_t size);

// The standard output stream: the text with each "\n" as "\r\n".
void out_stdout(FileOutput& out, std::string_view text);

// The error stream (written after everything before it on fd 1).
void out_stderr(FileOutput& out, std::string_view text);

// Makes the kept writes on the channels, in order, each on the channel it was meant for. May
// throw what the channel writes throw.
void write_kept_output(platform::OutputChannels& channels, std::string_view bytes,
                       const std::vector<OutputPiece>& pieces);

}  // namespace zad
