#include "state/file_output.h"

namespace zad {

namespace {

void keep(FileOutput& out, Channel channel, std::string_view bytes) {
    if (bytes.empty()) return;
    out.bytes.append(bytes);
    out.pieces.push_back({channel, out.bytes.size()});
    if (out.on_write) out.on_write(out.context, out);
}

}  // namespace

void out_console(FileOutput& out, std::string_view bytes) {
    if (out.direct) platform::console_write(*out.direct, bytes);
    else keep(out, Channel::console, bytes);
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
