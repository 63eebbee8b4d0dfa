#include "match/dbcs.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>

namespace zad {

void upcase_text(Byte* s, std::ptrdiff_t n) {
    std::ptrdiff_t i = 0;
#if defined(__SSE2__)
    // 16 bytes at a time while they are all below 80h (no lead byte among them): each a-z less 20h.
    const __m128i before_a = _mm_set1_epi8('a' - 1), after_z = _mm_set1_epi8('z' + 1), case_bit = _mm_set1_epi8(0x20);
    for (;;) {
        for (; i + 16 <= n; i += 16) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            if (_mm_movemask_epi8(b) != 0) break;
            const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(b, before_a), _mm_cmplt_epi8(b, after_z));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(s + i), _mm_sub_epi8(b, _mm_and_si128(lower, case_bit)));
        }
        if (i + 16 > n) break;
        // A byte of 80h or more ahead: one character at a time up to it and past it.
        const std::ptrdiff_t stop = i + 16;
        for (; i < stop; ++i) {
            if (is_lead_byte(s[i])) ++i;
            else if (s[i] >= 'a' && s[i] <= 'z') s[i] = Byte(s[i] - 0x20);
        }
    }
#endif
    for (; i < n; ++i) {
        if (is_lead_byte(s[i])) {
            ++i;  // the second byte stays as it is, whatever its value
        } else if (s[i] >= 'a' && s[i] <= 'z') {
            s[i] = Byte(s[i] - 0x20);
        }
    }
}

void reverse_text(Byte* s, std::ptrdiff_t n) {
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        if (is_lead_byte(s[i]) && i + 1 < n && is_trail_byte(s[i + 1])) {
            std::swap(s[i], s[i + 1]);
            ++i;
        }
    }
    std::reverse(s, s + n);
}

std::ptrdiff_t collapse_blank_runs(Byte* dst, const Byte* src, std::ptrdiff_t n) {
    std::ptrdiff_t out = 0;
    bool after_blank = false;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        if (!is_blank(src[i])) {
            dst[out++] = src[i];
            after_blank = false;
        } else if (!after_blank) {
            dst[out++] = src[i];
            after_blank = true;
        }
    }
    return out;
}

std::ptrdiff_t skip_leading_blanks(Byte* dst, const Byte* src, std::ptrdiff_t n) {
    std::ptrdiff_t i = 0;
    while (i < n) {
        if (is_blank(src[i])) {
            ++i;
        } else if (src[i] == 0x81 && i + 1 < n && src[i + 1] == 0x40) {
            i += 2;
        } else {
            break;
        }
    }
    std::copy(src + i, src + n, dst);
    return n - i;
}

bool starts_double_byte_at(Text t, std::ptrdiff_t n) {
    if (n < 0 || n + 1 >= t.size || !is_lead_byte(t.data[n])) return false;
    // Read from the start, a character ends just after every byte that is not a lead byte, and
    // each lead byte before n begins a pair. So n begins a character when the run of lead bytes
    // right before it is of even length.
    std::ptrdiff_t p = n;
    while (p > 0 && is_lead_byte(t.data[p - 1])) --p;
    return (n - p) % 2 == 0;
}

bool ends_double_byte_at(Text t, std::ptrdiff_t n) {
    return n >= 1 && n < t.size && starts_double_byte_at(t, n - 1) && is_trail_byte(t.data[n]);
}

namespace {

bool valid_pair(std::uint16_t code) { return is_lead_byte(Byte(code >> 8)) && is_trail_byte(Byte(code)); }

}  // namespace

int double_byte_class(std::uint16_t code, bool dbcs_active) {
    if (code == 0x815B || code == 0x8362) return 3;
    if (dbcs_active && code >= 0x8340 && code <= 0x8396 && code != 0x837F) return 3;
    if (dbcs_active && valid_pair(code) &&
        ((code >= 0x889F && code <= 0x9872) || (code >= 0x989F && code <= 0xEA9E)))
        return 5;
    if (dbcs_active && code >= 0x829F && code <= 0x82F1) return 4;
    if (code >= 0x824F && code <= 0x829A) return 6;
    if (dbcs_active && valid_pair(code) && code <= 0x889E) return 7;
    return 10;
}

int char_class_at(Text t, std::ptrdiff_t n, bool dbcs_active) {
    if (n < 0 || n >= t.size) return 9;
    if (starts_double_byte_at(t, n))
        return double_byte_class(std::uint16_t(t.data[n] << 8 | t.data[n + 1]), dbcs_active);
    if (ends_double_byte_at(t, n))
        return double_byte_class(std::uint16_t(t.data[n - 1] << 8 | t.data[n]), dbcs_active);
    Byte b = t.data[n];
    if (is_punct(b) || (b >= 0xA1 && b <= 0xA5)) return 1;
    if (is_alnum(b)) return 0;
    if (b >= 0xA6 && b <= 0xDF) return 2;
    return 9;
}

}  // namespace zad
