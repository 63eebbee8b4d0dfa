// The encoding step of line input. Each block of a file, as it is read, is kept as it is (ASCII
// and Shift JIS) or turned from UTF-8 into Shift JIS (CP932), before any line is cut from it, so
// that every rule of the search meets the same characters in both. The decision is made once per
// file: a file is UTF-8 when it begins with the byte order mark (which is dropped), or when the
// first block that holds a byte above 7Fh holds at least one multi-byte UTF-8 sequence and no
// invalid one. Until that block the file is ASCII, which reads the same either way; a sequence cut
// off by the end of a block counts neither way and is held back for the next block. After the
// decision a Shift JIS file costs nothing more; in a UTF-8 file a character CP932 lacks takes a
// code of the user-defined area (common/cp932_unicode.h) and invalid UTF-8 the geta mark.
#pragma once

#include <array>
#include <memory>
#include <new>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/cp932_unicode.h"
#include "common/unmet_text.h"

namespace zad {

// What one read asks for; the block it is read into has room for this and a few bytes more.
constexpr std::size_t input_block_size = std::size_t(1) << 20;
constexpr std::size_t input_block_room = input_block_size + 8;

// What one conversion takes at most while hits are counted in a UTF-8 file's own bytes: the
// reader needs only the lines where counting stopped.
constexpr std::size_t utf8_count_take = 16384;

enum class FileEncoding : std::uint8_t { undecided, shift_jis, utf8 };

struct TextDecoder {
    FileEncoding encoding = FileEncoding::undecided;
    bool at_file_start = true;
    std::array<unsigned char, 4> held{};  // bytes held back for the next block
    int held_size = 0;
    // A UTF-8 file's bytes as read; [raw_pos, raw_end) are not converted yet (a block holds the
    // text of half a read at a time: each byte may give two). Allocated when first needed, on a
    // page boundary, its bytes left as they are (only what a read or a copy filled is looked at:
    // setting them would touch every page of it for a small file).
    struct RawRelease {
        void operator()(unsigned char* p) const { ::operator delete[](p, std::align_val_t(raw_alignment)); }
    };
    static constexpr std::size_t raw_alignment = 4096;
    std::unique_ptr<unsigned char[], RawRelease> raw;
    std::size_t raw_front = 0;  // where in raw they begin (raw_text): each read lands on a page boundary
    std::size_t raw_pos = 0, raw_end = 0;
    const Cp932Tables* tables = nullptr;  // set when the file is found to be UTF-8
    UserArea area;                        // the file's user-defined codes
    const UserArea* seed = nullptr;       // the codes the keywords gave, which every file starts with
    // Passing over: when only lines that hold keyword 1's first character can hold a hit, the
    // lines of a UTF-8 file far from every such line are not converted: each becomes its line
    // feed alone (a line that can be neither a hit nor the context of one). `keyword` is keyword
    // 1 as searched (null: every line is converted); `first` its first character in UTF-8 as the
    // file holds it, found when the file turns out to be UTF-8 (empty: every line is converted).
    const std::string* keyword = nullptr;
    bool folded = false;  // -i: the keyword is upper-cased, the lines are searched so
    std::string first;
    // What the concordance window of a hit takes of the hit's line, in CP932 bytes: left before
    // its first byte, right from it on (start_decoding's WindowReach). Where the hit's line alone
    // surely gives that much on a side, the lines on that side need not be converted for it.
    int reach_left = -1, reach_right = -1;  // -1: unknown, every hot line keeps its neighbours
    // Counting in a UTF-8 file's own bytes (match/utf8_block.h): while hold_raw is set, decode_read
    // leaves the bytes read unconverted for decode_pending, so that whole lines can be counted
    // first; take_limit (0: none) bounds how many bytes one conversion takes, and take_one_line
    // makes it end at the first line end.
    bool count_in_bytes = false;
    // Keyword 1 in the file's UTF-8 where every code of it stands for one character in the file
    // (keyword_in_utf8; not under -i): lines are passed over by it whole, not by its first
    // character, and hits may be counted by it. Empty: neither.
    std::string utf8_keyword;
    bool hold_raw = false;
    bool take_one_line = false;  // for the next conversion only
    std::size_t take_limit = 0;
    std::uint64_t raw_reads = 0;  // reads that have filled raw (what was found in it stays true)
    std::uint64_t read_total = 0;  // the bytes of the file read so far
    // The text passed over (lines made line feeds alone, lines counted in the bytes): its
    // characters are met before they could decide a code (common/unmet_text.h).
    UnmetText unmet;
};

// How far a hit's concordance window reaches, in CP932 bytes of text as prepared: left bytes
// before the hit (keyword_column) and right from it on (context_width - keyword_column); -1 when
// it cannot be told from the hit's line (line preparation, an odd keyword column).
struct WindowReach {
    int left = -1, right = -1;
};

// Starts a file: undecided, nothing held. keyword: keyword 1 as searched when the lines reach
// the search as the file holds them (the block prefilter), else null; folded: under -i.
// count_in_bytes: hits are only counted and may be counted in a UTF-8 file's own bytes
// (match/utf8_block.h): when the file is UTF-8 and keyword_in_utf8 allows it, utf8_keyword is
// set, the bytes read are held for counting, and the first conversion takes one line.
// fd: the file, read again where text passed over must be met (common/unmet_text.h).
void start_decoding(TextDecoder& decoder, const UserArea* seed, const std::string* keyword = nullptr,
                    bool folded = false, bool count_in_bytes = false, WindowReach reach = {}, int fd = -1);

// The bytes of a UTF-8 file at hand: raw[0, raw_end) in the text below.
inline unsigned char* raw_text(TextDecoder& decoder) { return decoder.raw.get() + decoder.raw_front; }
inline const unsigned char* raw_text(const TextDecoder& decoder) { return decoder.raw.get() + decoder.raw_front; }

// The unconverted bytes raw[from, to) of a UTF-8 file are passed over: no character of them is met.
inline void pass_over_raw(TextDecoder& decoder, std::size_t from, std::size_t to) {
    pass_over(decoder.unmet, decoder.unmet.raw_offset + from, to - from);
}

// Lines kept whole before and after a line that may hold a hit: the window of a hit takes the
// five pieces of lines (ring entries) before and after it, and each line is at least one piece.
constexpr int lines_kept_around_hits = 6;

// Whether the line of UTF-8 text whose bytes from a head of keyword 1 on are [start, lf) may hold
// keyword 1 running on into the next line, as the line reader and the search find it in its
// CP932 text: a head within the last keyword_size CP932 bytes of the line's text (a CR before the
// line feed and trailing blanks dropped), a control byte near its end (a tab, a CR), or a NUL
// anywhere from the head on (it ends the text of its piece there). head: keyword 1's first
// character in UTF-8.
bool utf8_line_may_join(const Cp932Tables& tables, const std::string& head, std::size_t keyword_size,
                        const unsigned char* start, const unsigned char* lf);

// The first head of keyword 1 in p[from, to) whose line may run on into the next (a line that
// runs on past to counts); to when none.
std::size_t next_utf8_join_head(const Cp932Tables& tables, const std::string& head, std::size_t keyword_size,
                                const unsigned char* p, std::size_t from, std::size_t to);

// The UTF-8 form, in a UTF-8 file with this area, of the first character of the Shift JIS
// keyword; empty when lines cannot be passed over for it (an empty keyword, the geta mark, which
// invalid UTF-8 gives too, or an ASCII letter under -i).
std::string first_character_in_file(const Cp932Tables& tables, const UserArea& area, const std::string& keyword,
                                    bool folded);

// Text left from an earlier read, put into block[0, result) (room: the block's size); 0 when
// none is left and the next block is to be read. A piece of a UTF-8 file ends after a line feed
// where its bytes hold one.
std::size_t decode_pending(TextDecoder& decoder, unsigned char* block, std::size_t room);

// Where the next read of input_block_size bytes goes (in block, or in raw for a UTF-8 file);
// the bytes held back are put in front of it.
unsigned char* read_target(TextDecoder& decoder, unsigned char* block);

// After a read of n > 0 bytes at read_target: the text is now block[0, result). The result may be
// 0 (a byte order mark, a cut sequence held back): read again.
std::size_t decode_read(TextDecoder& decoder, unsigned char* block, std::size_t room, std::size_t n);

// At the end of the file: the bytes still held back, as text in block[0, result) (a cut UTF-8
// sequence is invalid there: one geta mark).
std::size_t decode_end(TextDecoder& decoder, unsigned char* block, std::size_t room);

// The file's user-defined codes when it is read as UTF-8, else null.
inline const UserArea* utf8_area(const TextDecoder& decoder) {
    return decoder.encoding == FileEncoding::utf8 ? &decoder.area : nullptr;
}

}  // namespace zad
