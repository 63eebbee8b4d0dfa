// UTF-8 text read as Shift JIS: the tables against iconv, the UTF-8 sequence rules, the decision a
// block gives, the conversion with its user-defined codes, the way back, the per-file block step,
// keywords that hold characters CP932 lacks, and dbcs_active in UTF-8 locales.
#include <gtest/gtest.h>
#include <iconv.h>


#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/cp932_unicode.h"
#include "common/text_decoder.h"
#include "platform/display.h"
#include "platform/encoding.h"
#include "platform/locale.h"
#include "tests/support/iconv_text.h"

namespace zad {
namespace {

std::string sjis(const std::string& utf8) { return iconv_text(utf8, "CP932", "UTF-8"); }

const Cp932Tables& tables() { return platform::cp932_tables(); }

// UTF-8 text converted whole (at the end of the file) with the area.
std::string to_cp932(const std::string& utf8, UserArea& area) {
    std::string out(utf8.size() * 2, '\0');
    std::size_t consumed = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    out.resize(utf8_to_cp932(tables(), area, p, utf8.size(), true, reinterpret_cast<unsigned char*>(out.data()), consumed));
    EXPECT_EQ(consumed, utf8.size());
    return out;
}

std::string back_to_utf8(const std::string& text, const UserArea& area) {
    std::string out;
    cp932_to_utf8(tables(), &area, text, out);
    return out;
}

std::string code_bytes(std::uint16_t code) { return {char(code >> 8), char(code & 0xFF)}; }

TEST(Cp932Tables, AgreeWithIconv) {
    // Every character with an exact code converts as iconv converts it and comes back the same;
    // the codes iconv reaches from two characters are shared, its one-way single bytes fallbacks.
    int exact = 0;
    for (char32_t c = 0x80; c < 0x10000; ++c) {
        if (tables().kind[c] != MapKind::exact) continue;
        ++exact;
        const std::uint16_t code = tables().from_unicode[c];
        ASSERT_EQ(std::uint32_t(tables().to_unicode[code]), std::uint32_t(c)) << std::hex << std::uint32_t(c);
    }
    EXPECT_GT(exact, 7000);
    std::string japanese = "あア亜腕ｱｰ〓①∑";
    UserArea area;
    EXPECT_EQ(to_cp932(japanese, area), sjis(japanese));
    EXPECT_TRUE(area.chars.empty());
    EXPECT_EQ(tables().kind[0x301C], MapKind::shared);  // 〜 and ～ both give 8160h
    EXPECT_EQ(tables().kind[0xFF5E], MapKind::shared);
    EXPECT_EQ(tables().from_unicode[0x301C], 0x8160);
    EXPECT_EQ(tables().kind[0x00A5], MapKind::fallback);  // ¥ gives 5Ch, which gives \ back
    EXPECT_EQ(tables().kind[0xE000], MapKind::none);      // the user-defined area serves the files
    EXPECT_EQ(tables().from_unicode[0xFF71], 0xB1);       // half-width katakana: one byte
}

// The characters' codes are made thousands to a call of iconv: each character's code is the one
// iconv gives it alone, and a character iconv gives no code of one or two bytes has none.
TEST(Cp932Tables, EveryCharacterHasTheCodeIconvGivesItAlone) {
    iconv_t cd = iconv_open("CP932", "UTF-32LE");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    int coded = 0;
    for (char32_t c = 0; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        char in[4] = {char(c & 0xFF), char(c >> 8), 0, 0}, out[16];
        char* ip = in;
        char* op = out;
        std::size_t in_left = 4, out_left = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const bool converted = iconv(cd, &ip, &in_left, &op, &out_left) != std::size_t(-1) && in_left == 0;
        const std::size_t n = sizeof out - out_left;
        std::uint16_t code = 0;
        if (converted && (n == 1 || n == 2))
            code = n == 1 ? static_cast<unsigned char>(out[0])
                          : std::uint16_t(static_cast<unsigned char>(out[0]) << 8 | static_cast<unsigned char>(out[1]));
        if (user_area_index(code) >= 0) code = 0;  // the user-defined area serves the files
        ASSERT_EQ(tables().from_unicode[c], code) << std::hex << std::uint32_t(c);
        coded += code != 0 || (converted && n == 1);
    }
    iconv_close(cd);
    EXPECT_GT(coded, 7000);
}

TEST(Cp932UserArea, CodesInOrderFirstMetAndTheWayBack) {
    EXPECT_EQ(user_area_code(0), 0xF040);
    EXPECT_EQ(user_area_code(62), 0xF07E);
    EXPECT_EQ(user_area_code(63), 0xF080);
    EXPECT_EQ(user_area_code(187), 0xF0FC);
    EXPECT_EQ(user_area_code(188), 0xF140);
    EXPECT_EQ(user_area_code(user_area_size - 1), 0xF9FC);
    for (int i = 0; i < user_area_size; ++i) ASSERT_EQ(user_area_index(user_area_code(i)), i);
    EXPECT_EQ(user_area_index(0xF07F), -1);
    EXPECT_EQ(user_area_index(0xFA40), -1);

    // 𠮷, é, 😀, a private-use character, 𠮷 again; then 〜 before ～: the first owns 8160h.
    const std::string text = "𠮷é😀\uE000𠮷 〜～〜 ¥\\";
    UserArea area;
    const std::string converted = to_cp932(text, area);
    EXPECT_EQ(converted, code_bytes(0xF040) + code_bytes(0xF041) + code_bytes(0xF042) + code_bytes(0xF043) +
                             code_bytes(0xF040) + " " + code_bytes(0x8160) + code_bytes(0xF044) +
                             code_bytes(0x8160) + " " + code_bytes(0xF045) + "\\");
    EXPECT_EQ(back_to_utf8(converted, area), text);  // nothing lost
}

// The way back takes runs of double-byte characters eight at a time: among them characters of
// other lengths in UTF-8, a code two characters share (which the file may have given the other),
// the file's own codes, half-width katakana, ASCII and a lead byte with no trail byte, at every
// place of the runs, each give what the character alone gives.
TEST(Cp932UserArea, TheWayBackEightCharactersAtATimeAsOneByOne) {
    UserArea area;
    to_cp932("𠮷é—", area);  // F040h, F041h, and — (U+2014) owns 815Ch, which is ― (U+2015) in the table
    ASSERT_FALSE(area.owners.empty());
    const std::string pieces[] = {"\x88\x9f", "\x82\xa0", "\x83\x41", "\x81\x60", "\xf0\x40", "\xf0\x41", "\xb1", "a",
                                  "\x83\xbf", "\x81\x5c", "\x88\t", "\x87\x40", "\x89\x40", "\x9f\xfc", "\xe0\x40"};
    std::uint32_t seed = 23;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int round = 0; round < 300; ++round)
        for (const UserArea* with : {static_cast<const UserArea*>(&area), static_cast<const UserArea*>(nullptr)}) {
            std::string text, expected;
            for (int k = int(next() % 60); k > 0; --k) {
                const std::string& piece = pieces[next() % 40 < 30 ? next() % 3 : next() % 15];
                text += piece;
                cp932_to_utf8(tables(), with, piece, expected);
            }
            std::string got;
            cp932_to_utf8(tables(), with, text, got);
            ASSERT_EQ(got, expected) << round;
        }
}

TEST(Cp932UserArea, PastTheLastCodeTheGetaMark) {
    std::string text;
    for (char32_t c = 0x20000; c < 0x20000 + user_area_size + 2; ++c) append_utf8(text, c);
    UserArea area;
    const std::string converted = to_cp932(text, area);
    ASSERT_EQ(converted.size(), 2u * (user_area_size + 2));
    EXPECT_EQ(converted.substr(2 * (user_area_size - 1), 2), code_bytes(0xF9FC));
    EXPECT_EQ(converted.substr(2 * user_area_size), code_bytes(geta_code) + code_bytes(geta_code));
    std::string first;
    append_utf8(first, 0x20000);
    EXPECT_EQ(to_cp932(first, area), code_bytes(0xF040));  // a known character keeps its code
}

TEST(Utf8Rules, Sequences) {
    const struct { std::string bytes; Utf8Step::Status status; int length; char32_t c; } cases[] = {
        {"A", Utf8Step::ok, 1, 'A'},
        {"\xC3\xA9", Utf8Step::ok, 2, 0xE9},
        {"\xE5\x85\x88", Utf8Step::ok, 3, 0x5148},
        {"\xF0\xA0\xAE\xB7", Utf8Step::ok, 4, 0x20BB7},
        {"\xF4\x8F\xBF\xBF", Utf8Step::ok, 4, 0x10FFFF},
        {"\x80", Utf8Step::invalid, 1, 0},              // a continuation byte alone
        {"\xC0\x80", Utf8Step::invalid, 1, 0},          // overlong forms
        {"\xE0\x80\x80", Utf8Step::invalid, 1, 0},
        {"\xF0\x80\x80\x80", Utf8Step::invalid, 1, 0},
        {"\xED\xA0\x80", Utf8Step::invalid, 1, 0},      // a surrogate
        {"\xF4\x90\x80\x80", Utf8Step::invalid, 1, 0},  // above U+10FFFF
        {"\xF5\x80", Utf8Step::invalid, 1, 0},
        {"\xE3\x81" "A", Utf8Step::invalid, 2, 0},      // the start of a sequence, broken off
        {"\xF0\xA0\xAE" "A", Utf8Step::invalid, 3, 0},
        {"\xE3\x81", Utf8Step::cut, 2, 0},              // cut off by the end
        {"\xF0", Utf8Step::cut, 1, 0},
        {"\x82\xA0", Utf8Step::invalid, 1, 0},          // Shift JIS あ
    };
    for (const auto& c : cases) {
        const Utf8Step step = utf8_step(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(step.status, c.status) << c.bytes;
        EXPECT_EQ(step.length, c.length) << c.bytes;
        if (c.status == Utf8Step::ok) {
            EXPECT_EQ(std::uint32_t(step.c), std::uint32_t(c.c)) << c.bytes;
        }
    }
}

TEST(Utf8Rules, FirstHighByteAtEveryPlace) {
    // Every length around the 8-, 16-, 32- and 64-byte steps, with no byte above 7Fh, or one at
    // each place (80h, FFh; another one later must not count).
    for (std::size_t n = 0; n <= 200; ++n) {
        std::string text(n, 'a');
        for (std::size_t i = 0; i < n; ++i) text[i] = char(0x20 + i % 0x5F);
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        ASSERT_EQ(first_high_byte(p, n), n) << "length " << n;
        for (std::size_t at = 0; at < n; ++at) {
            for (const char high : {'\x80', '\xff'}) {
                std::string marked = text;
                marked[at] = high;
                if (at + 40 < n) marked[at + 40] = '\x81';
                ASSERT_EQ(first_high_byte(reinterpret_cast<const unsigned char*>(marked.data()), n), at)
                    << "length " << n << ", at " << at;
            }
        }
    }
}

TEST(Utf8Rules, WhatABlockDecides) {
    const std::string long_ascii(5000, 'a');
    const struct { std::string name, bytes; BlockVerdict verdict; std::size_t cut; } cases[] = {
        {"ascii", "plain text\r\n", BlockVerdict::undecided, 0},
        {"empty", "", BlockVerdict::undecided, 0},
        {"one character", long_ascii + "é", BlockVerdict::utf8, 0},
        {"japanese", "先生は", BlockVerdict::utf8, 0},
        {"valid then invalid", "先生" + long_ascii + "\xFF", BlockVerdict::not_utf8, 0},
        {"invalid then valid", "\x80" "先生", BlockVerdict::not_utf8, 0},
        {"shift jis", sjis("私は先生に会った。"), BlockVerdict::not_utf8, 0},
        {"half-width katakana pair that reads as UTF-8", "cal\xC3\xA8" "che", BlockVerdict::utf8, 0},
        {"only a cut sequence", long_ascii + "\xE5\x85", BlockVerdict::undecided, 2},
        {"valid and a cut sequence", "先\xF0\xA0", BlockVerdict::utf8, 2},
        {"invalid before the cut", "\xC3(\xE5\x85", BlockVerdict::not_utf8, 0},
    };
    for (const auto& c : cases) {
        std::size_t cut = 99;
        EXPECT_EQ(classify_block(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), cut), c.verdict)
            << c.name;
        EXPECT_EQ(cut, c.cut) << c.name;
    }
}

// Runs of three-byte characters are converted eight at a time, their last ones too: among
// them line ends, ASCII, characters of two and four bytes, half-width katakana, a code two
// characters share, a character with no code, an invalid byte and a sequence cut short, at every
// place of the runs,
// each give what the character alone gives, with the same user-defined codes.
TEST(Utf8ToCp932, RunsOfThreeByteCharactersAsOneByOne) {
    const std::string pieces[] = {"漢", "字", "か", "な", "。", "「", "\r\n", "a", "é", "𠮷", "ｱ", "—", "\xef\xbf\xbf", "\xff", "ー", "\xe3\x81"};
    std::uint32_t seed = 29;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int round = 0; round < 400; ++round) {
        UserArea whole_area, piece_area;
        std::string text, expected;
        for (int k = int(next() % 80); k > 0; --k) {
            const std::string& piece = pieces[next() % 10 < 8 ? next() % 6 : next() % 16];
            text += piece;
            expected += to_cp932(piece, piece_area);
        }
        ASSERT_EQ(to_cp932(text, whole_area), expected) << round;
    }
}

TEST(Utf8ToCp932, InvalidBytesAndCutSequences) {
    UserArea area;
    const std::string geta = code_bytes(geta_code);
    // One geta mark for each invalid piece, whatever its length.
    EXPECT_EQ(to_cp932("a\x80" "b\xE3\x81" "c\xC0\xAF" "d\xED\xA0\x80", area),
              "a" + geta + "b" + geta + "c" + geta + geta + "d" + geta + geta + geta);
    // A sequence cut off by the end is left for the next block, or is invalid at the end.
    const std::string text = "ab\xE5\x85";
    std::string out(8, '\0');
    std::size_t consumed = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    EXPECT_EQ(utf8_to_cp932(tables(), area, p, text.size(), false, o, consumed), 2u);
    EXPECT_EQ(consumed, 2u);
    EXPECT_EQ(utf8_to_cp932(tables(), area, p, text.size(), true, o, consumed), 4u);
    EXPECT_EQ(out.substr(2, 2), geta);
    // The way back: a byte that begins no character shows as "?".
    EXPECT_EQ(back_to_utf8(sjis("あ") + "\x82", area), "あ?");
    EXPECT_EQ(back_to_utf8("\x80\xA0\xFD", area), "???");
}

// Runs the decoder over a file given as the bytes of each read, as line input does, with a block
// of the given room; returns the text it gives. keyword: lines far from it may be passed over.
std::string decoded(const std::vector<std::string>& reads, FileEncoding* encoding = nullptr,
                    const UserArea* seed = nullptr, std::size_t room = input_block_room,
                    const std::string* keyword = nullptr) {
    TextDecoder decoder;
    std::vector<unsigned char> block(room);
    start_decoding(decoder, seed, keyword);
    std::string text;
    const auto give = [&](std::size_t n) { text.append(block.begin(), block.begin() + long(n)); };
    for (const std::string& r : reads) {
        std::copy(r.begin(), r.end(), read_target(decoder, block.data()));
        give(decode_read(decoder, block.data(), room, r.size()));
        while (const std::size_t n = decode_pending(decoder, block.data(), room)) give(n);
    }
    give(decode_end(decoder, block.data(), room));
    if (encoding) *encoding = decoder.encoding;
    return text;
}

TEST(TextDecoder, DecidesOncePerFile) {
    const std::string geta = code_bytes(geta_code);
    const struct {
        std::string name;
        std::vector<std::string> reads;
        std::string text;
        FileEncoding encoding;
    } cases[] = {
        {"ascii stays undecided", {"abc\r\n", "def"}, "abc\r\ndef", FileEncoding::undecided},
        {"shift jis unchanged", {"x", sjis("先生") + "\xFF"}, "x" + sjis("先生") + "\xFF", FileEncoding::shift_jis},
        {"utf-8 after ascii blocks", {"ab\n", "c先生\n"}, "ab\nc" + sjis("先生") + "\n", FileEncoding::utf8},
        {"a byte order mark is dropped", {"\xEF\xBB\xBF" "abc"}, "abc", FileEncoding::utf8},
        {"a byte order mark alone", {"\xEF\xBB\xBF"}, "", FileEncoding::utf8},
        {"a mark split over reads", {"\xEF", "\xBB\xBF" "先"}, sjis("先"), FileEncoding::utf8},
        {"the start of a mark, and the end", {"\xEF\xBB"}, "\xEF\xBB", FileEncoding::undecided},
        {"a mark later is a character", {"a\xEF\xBB\xBF"}, "a" + code_bytes(0xF040), FileEncoding::utf8},
        {"invalid after the decision", {"先", "\x82\xA0" "a"}, sjis("先") + geta + geta + "a", FileEncoding::utf8},
        {"shift jis after the decision", {"\x82\xA0", "先"}, "\x82\xA0" "先", FileEncoding::shift_jis},
        // A sequence cut by the end of a block counts neither way: the next block decides.
        {"cut in an undecided block", {"ab\xE5\x85", "\x88z"}, "ab" + sjis("先") + "z", FileEncoding::utf8},
        {"cut, then shift jis", {"ab\xE5\x85", "\x82\xA0"}, "ab\xE5\x85\x82\xA0", FileEncoding::shift_jis},
        {"cut in a utf-8 block", {"先\xE7\x94", "\x9F"}, sjis("先生"), FileEncoding::utf8},
        {"cut at the end of the file", {"先\xE7\x94"}, sjis("先") + geta, FileEncoding::utf8},
        {"cut undecided at the end", {"a\xE7\x94"}, "a\xE7\x94", FileEncoding::undecided},
    };
    for (const auto& c : cases) {
        FileEncoding encoding;
        EXPECT_EQ(decoded(c.reads, &encoding), c.text) << c.name;
        EXPECT_EQ(encoding, c.encoding) << c.name;
    }
}

TEST(TextDecoder, AReadLongerThanHalfTheBlockComesInPieces) {
    // A block of 16 bytes takes the text of 8 bytes of UTF-8 at a time, a cut sequence waiting.
    std::string text, expected;
    for (int i = 0; i < 20; ++i) text += "先生\x80", expected += sjis("先生") + code_bytes(geta_code);
    EXPECT_EQ(decoded({"a先", text + "\xF0\xA0", "\xAE\xB7"}, nullptr, nullptr, 16),
              "a" + sjis("先") + expected + code_bytes(0xF040));
    EXPECT_EQ(decoded({"abcdefgh先生", text}, nullptr, nullptr, 16), "abcdefgh" + sjis("先生") + expected);
}

TEST(TextDecoder, FullBlocksAndTheKeywordsCodes) {
    // A whole block of Japanese whose last character, a four-byte one, is cut by its end; every
    // file starts with the codes the keywords gave.
    const std::size_t count = (input_block_size - 2) / 3;
    std::string first;
    for (std::size_t i = 0; i < count; ++i) first += "語";
    first.append(input_block_size - 2 - first.size(), 'a');
    first += "\xF0\xA0";
    UserArea seed;
    std::string smile = "😀", keyword = "𠮷";
    ASSERT_TRUE(platform::keyword_to_shift_jis(smile, "UTF-8", &seed));
    ASSERT_TRUE(platform::keyword_to_shift_jis(keyword, "UTF-8", &seed));
    EXPECT_EQ(keyword, code_bytes(0xF041));
    std::string expected;
    for (std::size_t i = 0; i < count; ++i) expected += sjis("語");
    expected.append(input_block_size - 2 - 3 * count, 'a');
    expected += code_bytes(0xF041) + sjis("語");
    FileEncoding encoding;
    EXPECT_TRUE(decoded({first, "\xAE\xB7語"}, &encoding, &seed) == expected);
    EXPECT_EQ(encoding, FileEncoding::utf8);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t lf; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1) lines.push_back(text.substr(at, lf - at));
    lines.push_back(text.substr(at));
    return lines;
}

TEST(TextDecoder, LinesFarFromTheKeywordsFirstCharacterArePassedOver) {
    // Lines of several lengths, the keyword's first character 先 in a few of them (at a line's
    // start, its end, alone), a Ctrl-Z late; pieces from 16 bytes of UTF-8 to the whole text.
    std::string text;
    std::vector<bool> hot;
    for (int i = 0; i < 400; ++i) {
        const bool h = i == 0 || i == 50 || i == 97 || i == 210 || i == 211 || i == 300;
        std::string line = std::string(std::size_t(i % 7), 'a') + "語" + (h ? (i % 2 ? "先生" : "先") : "生") + "\r";
        if (i == 390) line += "\x1a";
        text += line + "\n";
        hot.push_back(h || i == 390);
    }
    const std::string keyword = sjis("先生");
    // The first read decides (it must fit the block); the rest goes to the decoder's own buffer.
    const std::vector<std::string> reads = {text.substr(0, 12), text.substr(12)};
    const std::vector<std::string> all = lines_of(decoded(reads));
    for (const std::size_t room : {32u, 100u, 333u, 1000u, 2500u, unsigned(input_block_room)}) {
        const std::vector<std::string> some = lines_of(decoded(reads, nullptr, nullptr, room, &keyword));
        ASSERT_EQ(some.size(), all.size()) << room;
        if (room >= 1000) {
            EXPECT_GT(std::count(some.begin(), some.end(), ""), 150) << room;
        }
        for (std::size_t i = 0; i < all.size(); ++i) {
            bool near = false;
            for (std::size_t j = i >= 6 ? i - 6 : 0; j <= i + 6 && j < hot.size(); ++j) near = near || hot[j];
            if (near) {
                EXPECT_EQ(some[i], all[i]) << "line " << i << ", room " << room;
            } else if (some[i] != all[i]) {
                EXPECT_EQ(some[i], "") << "line " << i << ", room " << room;
            }
        }
    }
    // Not for a keyword that begins with the geta mark (invalid UTF-8 gives it too).
    const std::string geta = code_bytes(geta_code);
    EXPECT_EQ(decoded(reads, nullptr, nullptr, 64, &geta), decoded(reads));
}

TEST(KeywordToShiftJis, CharactersCp932LacksTakeSeededCodes) {
    UserArea seed;
    std::string k1 = "𠮷野", k2 = "〜𩸽";
    ASSERT_TRUE(platform::keyword_to_shift_jis(k1, "UTF-8", &seed));
    ASSERT_TRUE(platform::keyword_to_shift_jis(k2, "UTF-8", &seed));
    EXPECT_EQ(k1, code_bytes(0xF040) + sjis("野"));
    EXPECT_EQ(k2, code_bytes(0x8160) + code_bytes(0xF041));  // 〜 as iconv gives it
    // A file met with these codes: 〜 owns 8160h there, so ～ takes the next user-defined code.
    UserArea area = seed;
    EXPECT_EQ(to_cp932("～〜𩸽", area), code_bytes(0xF042) + code_bytes(0x8160) + code_bytes(0xF041));
    // Not converted, seed unchanged: raw Shift JIS, ASCII, a Shift JIS locale.
    for (const auto& [keyword, codeset] : {std::pair<std::string, std::string>{sjis("先生"), "UTF-8"},
                                           {"plain", "UTF-8"}, {"𠮷", "SJIS"}}) {
        std::string k = keyword;
        EXPECT_FALSE(platform::keyword_to_shift_jis(k, codeset, &seed)) << codeset;
        EXPECT_EQ(k, keyword);
    }
    EXPECT_EQ(seed.chars.size(), 2u);
    // In the C locale a keyword of UTF-8 characters was typed on a UTF-8 terminal.
    std::string typed = "先生", raw = sjis("先生");
    EXPECT_TRUE(platform::keyword_to_shift_jis(typed, "ANSI_X3.4-1968", &seed));
    EXPECT_EQ(typed, sjis("先生"));
    EXPECT_FALSE(platform::keyword_to_shift_jis(raw, "ANSI_X3.4-1968", &seed));
    std::string euc = iconv_text("先生", "EUC-JP", "UTF-8");
    ASSERT_TRUE(platform::keyword_to_shift_jis(euc, "eucJP", &seed));
    EXPECT_EQ(euc, sjis("先生"));
}

TEST(DisplayOfUtf8Files, CharactersAsTheFileHeldThemColumnsKept) {
    UserArea area;
    const std::string text = to_cp932("𠮷é ｱ~〓\u0301x", area);
    platform::Display display;
    platform::display_open_codeset(display, "UTF-8");
    // é and the combining mark are narrower than their two Shift JIS columns: blanks follow.
    EXPECT_EQ(platform::display_text(display, text, &area), "𠮷é  ｱ~〓\u0301  x");
    platform::display_open_codeset(display, "eucJP");
    EXPECT_EQ(platform::display_text(display, to_cp932("先𩸽", area), &area), iconv_text("先", "EUC-JP", "UTF-8") + "??");
    platform::display_open_codeset(display, "SJIS");
    EXPECT_EQ(platform::display_text(display, to_cp932("先𩸽", area), &area), sjis("先") + "??");
    platform::display_close(display);
}

TEST(Locale, DoubleByteClassesInJapaneseAndUtf8Locales) {
    const char* saved = std::getenv("LC_ALL");
    const std::string keep = saved ? saved : "";
    const struct { const char* locale; bool active; } cases[] = {
        {"C.UTF-8", true}, {"en_US.UTF-8", true}, {"de_DE.utf8", true}, {"ja_JP.eucJP", true},
        {"ja_JP", true}, {"en_US.SJIS", true}, {"C", false}, {"POSIX", false},
        {"en_US.ISO-8859-1", false}, {"en_US", false},
    };
    for (const auto& c : cases) {
        setenv("LC_ALL", c.locale, 1);
        EXPECT_EQ(platform::locale_dbcs_active(), c.active) << c.locale;
    }
    if (saved) setenv("LC_ALL", keep.c_str(), 1);
    else unsetenv("LC_ALL");
}

}  // namespace
}  // namespace zad
