/*
 * Converts a whole string in one iconv call and reports an unknown encoding pair or an incomplete
 * conversion as a failure of the running test.
 */
#include "tests/support/iconv_text.h"

#include <gtest/gtest.h>
#include <iconv.h>

std::string iconv_text(const std::string& text, const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) {
        ADD_FAILURE() << "iconv cannot convert " << from << " to " << to;
        return {};
    }
    // Four output bytes per input byte plus eight; too little room would make iconv fail.
    std::string in = text, out(text.size() * 4 + 8, '\0');
    char* ip = in.data();
    char* op = out.data();
    std::size_t il = in.size(), ol = out.size();
    const bool whole = iconv(cd, &ip, &il, &op, &ol) != std::size_t(-1) && il == 0;
    iconv_close(cd);
    EXPECT_TRUE(whole) << "iconv " << from << " to " << to;
    out.resize(out.size() - ol);
    return out;
}
