#include "common/text_decoder.h"

#include <algorithm>
#include <cstring>

#include "platform/encoding.h"

namespace zad {

namespace {

constexpr unsigned char bom[3] = {0xEF, 0xBB, 0xBF};

void hold(TextDecoder& d, const unsigned char* p, std::size_t n) {
    std::memcpy(d.held.data(), p, n);
    d.held_size = int(n);
}

// The file is UTF-8 from here on; bytes [from, to) of block are its first unconverted bytes.
void become_utf8(TextDecoder& d, const unsigned char* from, const unsigned char* to) {
    d.encoding = FileEncoding::utf8;
    d.tables = &platform::cp932_tables();
    if (d.seed != nullptr) d.area = *d.seed;
    if (d.raw.size() < input_block_room) d.raw.assign(input_block_room, 0);
    d.raw_pos = 0;
    d.raw_end = std::size_t(to - from);
    std::memcpy(d.raw.data(), from, d.raw_end);
}

// Converts unconverted bytes into block from offset at, as many as surely fit (each byte gives at
// most two: an invalid one becomes the geta mark). A cut sequence at the end is held back.
std::size_t convert_raw(TextDecoder& d, unsigned char* block, std::size_t at, std::size_t room, bool at_end) {
    const std::size_t left = d.raw_end - d.raw_pos;
    const std::size_t take = std::min(left, (room - at) / 2);
    std::size_t consumed = 0;
    const std::size_t size =
        utf8_to_cp932(*d.tables, d.area, d.raw.data() + d.raw_pos, take, at_end && take == left, block + at, consumed);
    d.raw_pos += consumed;
    if (take == left && consumed < take) {  // only a cut sequence is left: it waits for the next read
        hold(d, d.raw.data() + d.raw_pos, left - consumed);
        d.raw_pos = d.raw_end;
    }
    return at + size;
}

}  // namespace

void start_decoding(TextDecoder& decoder, const UserArea* seed) {
    decoder.encoding = FileEncoding::undecided;
    decoder.at_file_start = true;
    decoder.held_size = 0;
    decoder.raw_pos = decoder.raw_end = 0;
    decoder.seed = seed;
    if (!decoder.area.chars.empty() || !decoder.area.owners.empty()) decoder.area = UserArea{};
}

std::size_t decode_pending(TextDecoder& decoder, unsigned char* block, std::size_t room) {
    if (decoder.raw_pos == decoder.raw_end) return 0;
    return convert_raw(decoder, block, 0, room, false);
}

unsigned char* read_target(TextDecoder& decoder, unsigned char* block) {
    unsigned char* buffer = decoder.encoding == FileEncoding::utf8 ? decoder.raw.data() : block;
    std::memcpy(buffer, decoder.held.data(), std::size_t(decoder.held_size));
    return buffer + decoder.held_size;
}

std::size_t decode_read(TextDecoder& d, unsigned char* block, std::size_t room, std::size_t n) {
    const std::size_t total = std::size_t(d.held_size) + n;
    d.held_size = 0;
    if (d.encoding == FileEncoding::shift_jis) return total;
    if (d.encoding == FileEncoding::utf8) {
        d.raw_pos = 0;
        d.raw_end = total;
        return convert_raw(d, block, 0, room, false);
    }
    if (d.at_file_start) {
        if (total < 3 && std::memcmp(block, bom, total) == 0) {
            hold(d, block, total);  // too short to tell yet
            return 0;
        }
        d.at_file_start = false;
        if (std::memcmp(block, bom, 3) == 0) {
            become_utf8(d, block + 3, block + total);
            return convert_raw(d, block, 0, room, false);
        }
    }
    const std::size_t high = first_high_byte(block, total);
    if (high == total) return total;
    std::size_t cut = 0;
    switch (classify_block(block + high, total - high, cut)) {
    case BlockVerdict::not_utf8:
        d.encoding = FileEncoding::shift_jis;
        return total;
    case BlockVerdict::undecided:
        hold(d, block + total - cut, cut);
        return total - cut;
    case BlockVerdict::utf8:
        break;
    }
    // The ASCII bytes before the first high byte stay where they are.
    become_utf8(d, block + high, block + total);
    return convert_raw(d, block, high, room, false);
}

std::size_t decode_end(TextDecoder& d, unsigned char* block, std::size_t room) {
    const std::size_t n = std::size_t(d.held_size);
    d.held_size = 0;
    if (n == 0) return 0;
    if (d.encoding != FileEncoding::utf8) {
        std::memcpy(block, d.held.data(), n);
        return n;
    }
    std::memcpy(d.raw.data(), d.held.data(), n);
    d.raw_pos = 0;
    d.raw_end = n;
    return convert_raw(d, block, 0, room, true);
}

}  // namespace zad
