/*
 * Sends each write of a scan either straight to the output channels or into a byte string with a
 * list of pieces that remember the channel. write_kept_output later replays such a string and list
 * on the real channels.
 */
#include "state/file_output.h"

namespace zad {

namespace {

// The kept bytes now end at out.bytes.size(); the write that ends there was for the channel.
void kept(FileOutput& out, Channel channel) {
    out.pieces.push_back({channel, out.bytes.size()});
    if (out.on_write) out.on_write(out.context, out);
}

// An empty write leaves no piece, so every piece covers at least one byte.
void keep(FileOutput& out, Channel channel, std::string_view bytes) {
    if (bytes.empty()) return;
    out.bytes.append(bytes);
    kept(out, channel);
}

}  // namespace

void out_console(FileOutput& out, std::string_view bytes) {
    if (out.direct) platform::console_write(*out.direct, bytes);
    else keep(out, Channel::console, bytes);
}

char* out_console_room(FileOutput& out, std::size_t size) {
    if (out.direct) return platform::console_room(*out.direct, size);
    const std::size_t at = out.bytes.size();
    out.bytes.resize(at + size);
    // The pointer goes into out.bytes, so another kept write before the commit could move the
    // string and leave it dangling.
    return out.bytes.data() + at;
}

void out_console_commit(FileOutput& out, char* start, std::size_t size) {
    if (out.direct) return platform::console_commit(*out.direct, size);
    // Cuts off the room that was not used: with 100 bytes kept and room for 300, a commit of 40
    // leaves 140 and a piece ending there. A commit of 0 goes back to 100 and adds no piece.
    out.bytes.resize(std::size_t(start - out.bytes.data()) + size);
    if (size != 0) kept(out, Channel::console);
}

void out_stdout(FileOutput& out, std::string_view text) {
    if (out.direct) platform::stdout_write(*out.direct, text);
    else keep(out, Channel::stdout_text, text);
}

void out_stderr(FileOutput& out, std::string_view text) {
    if (out.direct) platform::stderr_write(*out.direct, text);
    else keep(out, Channel::error, text);
}

void write_kept_output(platform::OutputChannels& channels, std::string_view bytes,
                       const std::vector<OutputPiece>& pieces) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const OutputPiece& piece = pieces[i];
        // Console writes in a row go out as one: the same bytes, in one copy.
        std::size_t end = piece.end;
        // Console pieces ending at 10 and 25, then an error piece ending at 30, go out as bytes 0
        // to 25 and 25 to 30.
        if (piece.channel == Channel::console)
            while (i + 1 < pieces.size() && pieces[i + 1].channel == Channel::console) end = pieces[++i].end;
        const std::string_view part = bytes.substr(from, end - from);
        switch (piece.channel) {
        case Channel::console: platform::console_write(channels, part); break;
        case Channel::stdout_text: platform::stdout_write(channels, part); break;
        case Channel::error: platform::stderr_write(channels, part); break;
        }
        from = end;
    }
}

}  // namespace zad
