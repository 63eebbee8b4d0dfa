#include "state/file_output.h"

namespace zad {

namespace {

void keep(FileOutput& out, Channel channel, std::string_view bytes) {
    if (bytes.empty()) return;
    out.bytes.append(bytes);
    if (!out.pieces.empty() && out.pieces.back().channel == channel) out.pieces.back().end = out.bytes.size();
    else out.pieces.push_back({channel, out.bytes.size()});
}

void written(FileOutput& out) {
    if (out.on_write) out.on_write(out.context, out);
}

}  // namespace

void out_console(FileOutput& out, std::string_view bytes) {
    if (out.direct) return platform::console_write(*out.direct, bytes);
    keep(out, Channel::console, bytes);
    written(out);
}

void out_stdout(FileOutput& out, std::string_view text) {
    if (out.direct) return platform::stdout_write(*out.direct, text);
    std::size_t from = 0;
    for (std::size_t nl; (nl = text.find('\n', from)) != std::string_view::npos; from = nl + 1) {
        keep(out, Channel::console, text.substr(from, nl - from));
        keep(out, Channel::console, "\r\n");
    }
    keep(out, Channel::console, text.substr(from));
    written(out);
}

void out_stderr(FileOutput& out, std::string_view text) {
    if (out.direct) return platform::stderr_write(*out.direct, text);
    keep(out, Channel::error, text);
    written(out);
}

void write_kept_output(platform::OutputChannels& channels, std::string_view bytes,
                       const std::vector<OutputPiece>& pieces) {
    std::size_t from = 0;
    for (const OutputPiece& piece : pieces) {
        const std::string_view part = bytes.substr(from, piece.end - from);
        if (piece.channel == Channel::console) platform::console_write(channels, part);
        else platform::stderr_write(channels, part);
        from = piece.end;
    }
}

}  // namespace zad
