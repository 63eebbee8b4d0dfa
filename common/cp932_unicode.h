// UTF-8 text and Shift JIS (code page 932): the two mapping tables, the per-file use of CP932's
// user-defined area for characters CP932 lacks, the UTF-8 sequence rules, and the conversions both
// ways. A UTF-8 file is searched as CP932 so that every rule of the search applies to the same
// characters; nothing is lost: a character CP932 lacks takes a code of the user-defined area
// (F040h-F9FCh) for the file, and the way back gives the original character again.
//
// The tables are built from iconv's own CP932 mapping (platform/encoding.h), so that a keyword
// converted by iconv and a text converted here agree. Everything here is pure code over them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zad {

// What the Unicode -> CP932 table holds for one code point of the Basic Multilingual Plane.
enum class MapKind : std::uint8_t {
    none,      // CP932 has no code for it (or only one of its user-defined area)
    exact,     // the code, and the code gives this character back
    shared,    // a double-byte code iconv gives two characters (815Ch from U+2014 and U+2015...)
    fallback,  // a single-byte code iconv gives it one way only (U+00A5 -> 5Ch, U+203E -> 7Eh)
};

struct Cp932Tables {
    std::vector<std::uint16_t> from_unicode;  // 65536 entries: the code (below 100h: one byte)
    std::vector<MapKind> kind;                // 65536 entries
    std::vector<std::uint16_t> to_unicode;    // 65536 entries by code: the character, or no_char
    // For the usual case, three-byte sequences: the exact double-byte code of U+0800-U+FFFF with
    // its lead byte first in memory, ready to be stored; 0 for every other code point.
    std::vector<std::uint16_t> pair_in_order;
    // For the way back: each code's character in UTF-8, its bytes in memory order in the low three
    // bytes and their count in the top byte; 0 when the code has no character.
    std::vector<std::uint32_t> utf8_of_code;
    // The same for the double-byte codes alone, by a row for each lead byte (and a last row of
    // zeros for every other byte) and the second byte: 61 KB where utf8_of_code spans 256 KB, so
    // that writing lines back keeps it in the cache. 0 where the two bytes are no character.
    std::vector<std::uint32_t> utf8_of_pair;
    std::array<std::uint8_t, 256> lead_slot{};  // each byte's row in utf8_of_pair
    // The same rows with only the characters of three bytes, and none of a code two characters
    // share (a file may give those another owner): for eight characters at a time.
    std::vector<std::uint32_t> utf8_of_plain_pair;
    // The first bytes of the UTF-8 forms of characters above 7Fh that have single-byte codes.
    std::array<bool, 256> single_code_lead{};
    std::string single_code_lead_bytes;  // the same bytes in a row
    // Those characters are the half-width katakana U+FF61-U+FF9F alone (EF BD A1 to EF BE 9F).
    bool singles_half_width = false;
    // For the way back: a bit per code that two characters share (MapKind::shared), 1024 words.
    std::vector<std::uint64_t> shared_codes;
    bool is_shared_code(std::uint16_t code) const { return (shared_codes[code >> 6] >> (code & 63)) & 1; }
    static constexpr std::uint16_t no_char = 0xFFFF;
};

// Fills the tables from iconv's mapping both ways: `decoded` holds every CP932 code with the
// character iconv gives for it, `encoded` every character of the Basic Multilingual Plane that
// iconv converts to CP932 with its code. Codes of the user-defined area are left out: they serve
// the files' characters.
Cp932Tables make_cp932_tables(const std::vector<std::pair<std::uint16_t, char32_t>>& decoded,
                              const std::vector<std::pair<char32_t, std::uint16_t>>& encoded);

// The user-defined area: 1,880 codes F040h-F9FCh (lead F0h-F9h, trail 40h-7Eh and 80h-FCh).
constexpr int user_area_size = 1880;
constexpr std::uint16_t geta_code = 0x81AC;  // the geta mark, for what cannot be kept
std::uint16_t user_area_code(int index);
int user_area_index(std::uint16_t code);  // -1 outside the area

// The codes one file (or the keywords, as the seed of every file) gives to characters: codes of
// the user-defined area in the order the characters were first met, and for each shared code the
// character that owns it (the other one takes a user-defined code).
struct UnmetText;
struct UserArea {
    std::vector<char32_t> chars;                        // by user-area index
    std::unordered_map<char32_t, std::uint16_t> codes;  // character -> its user-area code
    std::vector<std::pair<std::uint16_t, char32_t>> owners;  // shared code -> its character
    // A file's text passed over unconverted, met before a new code or owner that it may decide
    // (common/unmet_text.h); null for the keywords' area and where nothing is passed over.
    UnmetText* unmet = nullptr;
};

// The CP932 code of a character of a UTF-8 file: from the table, else a user-defined code (the
// next free one when the character is new), else the geta mark when the area is full. at: where
// the character stands in the bytes being converted (for the area's unmet text), or null.
std::uint16_t file_code_for(const Cp932Tables& tables, UserArea& area, char32_t c, const unsigned char* at = nullptr);

// The CP932 code of a character typed in a keyword: as iconv converts it (a shared code makes
// its character the owner, if the code has none yet), else a user-defined code; -1 when the area
// is full.
int keyword_code_for(const Cp932Tables& tables, UserArea& area, char32_t c);

// The character a code stands for in a file with this area (null: a Shift JIS file), or
// Cp932Tables::no_char when none.
char32_t unicode_for(const Cp932Tables& tables, const UserArea* area, std::uint16_t code);

// One UTF-8 sequence at p (n > 0 bytes there), by the strict rules (no overlong forms, no
// surrogates, nothing above U+10FFFF).
struct Utf8Step {
    enum Status { ok, invalid, cut } status;
    int length;  // ok: the sequence; invalid: the ill-formed bytes taken as one (at least 1);
                 // cut: the valid start of a sequence that runs past the end (all n bytes)
    char32_t c;  // ok only
};
Utf8Step utf8_step(const unsigned char* p, std::size_t n);

// What one block tells about its file: no byte above 7Fh outside a sequence cut off by its end
// (undecided), at least one multi-byte sequence and no invalid one (utf8), or an invalid one.
// cut_tail: the bytes of the sequence cut off by the end (0 when none).
enum class BlockVerdict { undecided, utf8, not_utf8 };
BlockVerdict classify_block(const unsigned char* p, std::size_t n, std::size_t& cut_tail);

// The offset of the first byte above 7Fh in p[0, n), or n.
std::size_t first_high_byte(const unsigned char* p, std::size_t n);

// Converts the UTF-8 bytes p[0, n) to CP932 into out (room: 2n bytes). A sequence cut off by the
// end stays unconverted (consumed tells how many bytes were used) unless at_end, where it is
// invalid. Each invalid piece becomes one geta mark. Runs of ASCII are copied as they are.
std::size_t utf8_to_cp932(const Cp932Tables& tables, UserArea& area, const unsigned char* p, std::size_t n,
                          bool at_end, unsigned char* out, std::size_t& consumed);

// The UTF-8 bytes that stand in a UTF-8 file (whose codes start from seed, the keywords' codes)
// exactly where the CP932 keyword stands in the file's CP932 text: every code of the keyword
// stands for one character in every such file (a file's character that iconv turns into a
// single-byte code one way only, such as U+00A5, takes a user-defined code, see file_code_for).
// False (out unchanged) when one does not: the geta mark (invalid UTF-8 gives it too), a shared
// code the seed gives no owner (the file's first-met character takes it), a user-defined code the
// seed has not given, a byte that begins no character.
bool keyword_in_utf8(const Cp932Tables& tables, const UserArea& seed, std::string_view keyword, std::string& out);

// How many CP932 bytes the UTF-8 text p[0, n) gives (whole sequences; a cut one counts as
// invalid), whatever codes the file's area gives: every code but an ASCII or single-byte one
// takes two.
std::size_t cp932_size_of_utf8(const Cp932Tables& tables, const unsigned char* p, std::size_t n);

// The offset of the first ill-formed UTF-8 step in p[0, n) (where utf8_step first gives invalid
// or cut, read step by step from p[0]), or n when every sequence is whole and well formed.
// AVX2 checks 32 bytes a step where the processor has it.
std::size_t first_invalid_utf8(const unsigned char* p, std::size_t n);

// The same CP932 size as cp932_size_of_utf8 for well-formed UTF-8 text (first_invalid_utf8 gives
// n), or where it is surely above limit or surely not, a bound that says the same: each character
// gives two bytes but ASCII and the few with single-byte codes.
std::size_t cp932_size_of_valid_utf8(const Cp932Tables& tables, const unsigned char* p, std::size_t n,
                                     std::size_t limit);

// For well-formed UTF-8 text p[0, n) that begins at a character: the end of the longest run of
// whole characters from p[0] that gives at most limit CP932 bytes, and those bytes in `size`
// (sizes as cp932_size_of_utf8 counts them).
std::size_t utf8_prefix_within(const Cp932Tables& tables, const unsigned char* p, std::size_t n, std::size_t limit,
                               std::size_t& size);

// Appends the UTF-8 form of a character.
void append_utf8(std::string& out, char32_t c);

// Appends the CP932 text in UTF-8, each code read with the file's area; a byte that begins no
// character (half of one, cut by -l) becomes "?".
void cp932_to_utf8(const Cp932Tables& tables, const UserArea* area, std::string_view text, std::string& out);

// The same into out (room: 3 * text.size() + 4 bytes); returns the end of what was written.
char* cp932_to_utf8_at(const Cp932Tables& tables, const UserArea* area, std::string_view text, char* out);

}  // namespace zad
