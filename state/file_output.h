// Where the scan of one file writes (FileOutput): its separator lines, concordance lines, count
// line and messages, each marked with the channel it is meant for. The sink either writes straight
// to the output channels (the file being written now) or keeps the bytes, in order and with their
// channel marks, for the run to write when the file's turn comes; what reaches the descriptors is
// the same either way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io.h"

namespace zad {

enum class Channel : unsigned char {
    console,  // fd 1, the bytes as they are (the standard output stream's are translated already)
    error,    // the error stream; the text as given (written with each "\n" as "\r\n")
};

// A run of kept bytes for one channel: bytes [previous piece's end, end).
struct OutputPiece {
    Channel channel;
    std::size_t end;
};

struct FileOutput {
    platform::OutputChannels* direct = nullptr;  // set: every write goes straight to these channels
    std::string bytes;                  // kept bytes, when not direct
    std::vector<OutputPiece> pieces;    // their channels, in order
    // Called after each kept write, to hand on what has been kept (may be null).
    void (*on_write)(void* context, FileOutput& output) = nullptr;
    void* context = nullptr;
};

// The console output: the bytes, unchanged.
void out_console(FileOutput& out, std::string_view bytes);

// The standard output stream: the text with each "\n" as "\r\n".
void out_stdout(FileOutput& out, std::string_view text);

// The error stream (written after everything before it on fd 1).
void out_stderr(FileOutput& out, std::string_view text);

// Writes kept bytes to the channels, in order, each piece on the channel it was meant for. May
// throw what the channel writes throw.
void write_kept_output(platform::OutputChannels& channels, std::string_view bytes,
                       const std::vector<OutputPiece>& pieces);

}  // namespace zad
