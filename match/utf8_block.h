// Counting hits in a UTF-8 file's own bytes. In a count-only run the hits of whole lines are
// counted in the block as read (match/line_input.cpp); in a UTF-8 file that block is its text
// turned into CP932. Where every code of keyword 1 stands for one character in the file, the
// keyword's UTF-8 bytes stand exactly where it stands in the CP932 text (UTF-8 is self-
// synchronising: a byte match is a character match), so whole lines are counted in the bytes
// as read, before they are converted, and only the lines the line reader must see are converted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "match/matcher.h"

namespace zad {

struct FileScan;
struct RunSetup;

struct Utf8BlockCount {
    enum class State : unsigned char { unknown, usable, unusable } state = State::unknown;  // for this file
    bool armed = false;  // the reader is at a line start with the block read: the next refill counts first
    bool joins = false;  // keyword 1 may run on across a line end
    bool head_set = false;  // keyword 1 begins with a double-byte character (its search joins the pieces of a line)
    bool one_pass = false;  // the wide steps count (count_raw_steps_avx2), else one search after another
    ByteSearch keyword;  // keyword 1 in UTF-8
    std::size_t keyword_length = 0;  // keyword 1's CP932 bytes
    // Found in the bytes of read number *_for (TextDecoder::raw_reads) and kept while ahead: the
    // next byte that changes the text as read, the next head whose line may run on.
    std::uint64_t control_for = 0, join_for = 0;
    std::size_t control_at = 0, join_at = 0;
    // The read whose first steps found matches rare (the one pass takes the steps for rare
    // matches for the rest of it), or 0.
    std::uint64_t rare_for = 0;
};

// A new file: nothing known yet.
inline void reset_utf8_block_count(Utf8BlockCount& count) {
    count.state = Utf8BlockCount::State::unknown;
    count.armed = false;
}

// Whether the run's hits may be counted in a UTF-8 file's bytes: counting only in the block,
// with no -i, -w or keyword 2 (start_decoding's count_in_bytes).
bool utf8_bytes_countable(const RunSetup& run);

// Called when every line of the block has been counted or read, the reader at a line start with
// nothing put back and no line in the ring that may run on into the next (joins: keyword 1 may
// span a line end): in a UTF-8 file that allows it, the next refill counts whole lines first.
void arm_utf8_block_count(const RunSetup& run, FileScan& scan, bool joins);

// Called instead when the newest line in the ring may run on into the next: in a UTF-8 file whose
// bytes are held for counting, the next refill converts one line only, so that counting in the
// bytes can go on right after it.
void wait_utf8_block_count(FileScan& scan);

// In refill, when armed: counts the hits of the whole lines of the unconverted bytes as far as
// they can be counted there, then converts the rest as usual (see decode_pending).
std::size_t count_then_decode(FileScan& scan);

}  // namespace zad
