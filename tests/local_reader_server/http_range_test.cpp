/*
 * Checks how a Range header and a file's length become a status with a first and last byte. Both
 * ends are inclusive, so a whole file of 1000 bytes is 0 to 999. No header means 200 and the whole
 * file, one well-formed range that touches the file means 206, and the other headers tried here
 * mean 416. The tables cover the syntax, numbers too large for 64 bits, empty files and files
 * beyond 4 GiB.
 */
#include "local_reader_server/http_range.h"

#include <gtest/gtest.h>

namespace quorvane {

// Stands outside the unnamed namespace because GoogleTest looks it up in the namespace of
// ByteRange; inside, it would not be found.
void PrintTo(const ByteRange& range, std::ostream* out) {
    *out << range.status << " " << range.start << "-" << range.end;
}

namespace {

struct RangeCase {
    // No header and an empty header differ: the first gives the whole file, the second is refused.
    std::optional<std::string_view> header;
    std::int64_t length;
    ByteRange expected;
};

// An end one below the start makes the length, end - start + 1, come to zero.
constexpr ByteRange refused{416, 0, -1};

// A suffix counts from the end: "bytes=-100" starts at 1000 - 100 = 900. Leading zeros do not make
// a number octal, so "0007-0010" is 7 to 10.
TEST(ByteRange, FollowsTheRuleForAThousandByteFile) {
    const RangeCase cases[] = {
        {std::nullopt, 1000, {200, 0, 999}},
        {"bytes=0-99", 1000, {206, 0, 99}},
        {"bytes=900-", 1000, {206, 900, 999}},
        {"bytes=-100", 1000, {206, 900, 999}},
        {"bytes=-5000", 1000, {206, 0, 999}},
        {"bytes=0-5000", 1000, {206, 0, 999}},
        {"bytes=999-999", 1000, {206, 999, 999}},
        {"bytes=-1", 1000, {206, 999, 999}},
        {"bytes=-1000", 1000, {206, 0, 999}},
        {"bytes=0007-0010", 1000, {206, 7, 10}},
        {"bytes=1000-", 1000, refused},
        {"bytes=5-4", 1000, refused},
        {"bytes=-", 1000, refused},
        {"bytes=-0", 1000, refused},
        {"bytes=0-1,5-6", 1000, refused},
        {"Bytes=0-1", 1000, refused},
        {"bytes= 0-1", 1000, refused},
        {"bytes=0 -1", 1000, refused},
        {"bytes=0-1 ", 1000, refused},
        {"bytes=0-1\n", 1000, refused},
        {"bytes=+1-2", 1000, refused},
        {"bytes=1--2", 1000, refused},
        {"bytes=0x10-", 1000, refused},
        {"items=0-1", 1000, refused},
        {"bytes=", 1000, refused},
        {"bytes 0-1", 1000, refused},
        {"", 1000, refused},
        // Arabic-Indic digits are digits to some regular expressions, not to HTTP.
        {"bytes=\xd9\xa1-", 1000, refused},
    };
    for (const RangeCase& test : cases) {
        EXPECT_EQ(byteRange(test.header, test.length), test.expected)
            << (test.header ? *test.header : "(no header)");
    }
}

// Numbers past the end count for what they are, however many digits they have: an end is
// cut to the file's last byte, a suffix takes the whole file, a start is beyond the file.
TEST(ByteRange, ReadsNumbersOfAnyLengthAsVeryLarge) {
    // The largest signed 64-bit number has nineteen digits, so this one cannot be stored in that
    // type.
    const std::string twentyDigits = "99999999999999999999";
    const std::string manyDigits(400, '9');
    // 42 digits with the value 10: the number of digits alone must not decide that a number is
    // large.
    const std::string padded = std::string(40, '0') + "10";
    const struct {
        // Owns its text, since the headers are joined from parts that are gone once the table is
        // built.
        std::string header;
        std::int64_t length;
        ByteRange expected;
    } cases[] = {
        {"bytes=0-" + twentyDigits, 1000, {206, 0, 999}},
        {"bytes=10-" + twentyDigits, 1000, {206, 10, 999}},
        {"bytes=10-" + manyDigits, 1000, {206, 10, 999}},
        {"bytes=10-9223372036854775808", 1000, {206, 10, 999}},
        {"bytes=10-9223372036854775807", 1000, {206, 10, 999}},
        {"bytes=-" + twentyDigits, 1000, {206, 0, 999}},
        {"bytes=-" + manyDigits, 1000, {206, 0, 999}},
        {"bytes=-9223372036854775807", 1000, {206, 0, 999}},
        {"bytes=-" + twentyDigits, 1, {206, 0, 0}},
        {"bytes=" + padded + "-" + padded, 1000, {206, 10, 10}},
        {"bytes=-" + padded, 1000, {206, 990, 999}},
        // Only a start past the end is refused, and an end before its start.
        {"bytes=" + twentyDigits + "-", 1000, refused},
        {"bytes=" + twentyDigits + "-" + twentyDigits, 1000, refused},
        {"bytes=" + manyDigits + "-", 1000, refused},
        {"bytes=9223372036854775807-", 9223372036854775807, refused},
        {"bytes=" + twentyDigits + "-10", 1000, refused},
        {"bytes=0-" + twentyDigits, 0, refused},
        {"bytes=-" + twentyDigits, 0, refused},
        {"bytes=9223372036854775806-" + twentyDigits,
         9223372036854775807,
         {206, 9223372036854775806, 9223372036854775806}},
        {"bytes=-" + twentyDigits,
         9223372036854775807,
         {206, 0, 9223372036854775806}},
    };
    for (const auto& test : cases) {
        // Cuts the header with 400 digits down to a readable failure message.
        EXPECT_EQ(byteRange(test.header, test.length), test.expected)
            << test.header.substr(0, 60) << " of " << test.length;
    }
}

TEST(ByteRange, RefusesEveryRangeOfAnEmptyFile) {
    // Without a header an empty file is still a success, with the end at -1 because there is no
    // last byte.
    EXPECT_EQ(byteRange(std::nullopt, 0), (ByteRange{200, 0, -1}));
    for (std::string_view header : {"bytes=0-0", "bytes=0-", "bytes=-1", "bytes=-0", "x"}) {
        EXPECT_EQ(byteRange(header, 0), refused) << header;
    }
}

TEST(ByteRange, ServesLargeFilesBeyondThirtyTwoBits) {
    // Widened before the shift, as 4 << 30 does not fit a 32-bit int.
    constexpr std::int64_t fourGiB = std::int64_t(4) << 30;
    // The start equals 2 to the power 32, which would wrap to 0 in 32 bits. The ten bytes from
    // there to the end are expected.
    EXPECT_EQ(byteRange("bytes=4294967296-", fourGiB + 10), (ByteRange{206, fourGiB, fourGiB + 9}));
    EXPECT_EQ(byteRange("bytes=-1048576", fourGiB),
              (ByteRange{206, fourGiB - 1048576, fourGiB - 1}));
}

}  // namespace
}  // namespace quorvane
