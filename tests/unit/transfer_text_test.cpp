// The texts and numbers the transfers show: Content-Length, amounts, speeds,
// and the order in which the work list is fetched.
#include <gtest/gtest.h>

#include "DownloaderThread.h"
#include "Transfer.h"

namespace {

// A value counts only when the line begins with the header name and at least one digit follows the
// optional spaces. Digits are read up to the first other character, so "12abc" gives 12, while
// INT64_MAX + 1 is refused rather than clamped.
TEST(ContentLengthTest, HeaderLines) {
  struct Case {
    const char* line;
    bool found;
    int64_t length;
  } cases[] = {
      {"Content-Length: 5120\r\n", true, 5120},
      {"Content-Length:5120\r\n", true, 5120},
      {"Content-Length:    42", true, 42},
      {"Content-Length: 9223372036854775807\r\n", true, INT64_MAX},
      {"Content-Length: 12abc\r\n", true, 12},
      // Header names are case-insensitive (and lower case over HTTP/2).
      {"content-length: 5120\r\n", true, 5120},
      {"CONTENT-LENGTH: 5120\r\n", true, 5120},
      {"X-Original-Content-Length: 99\r\n", false, 0},
      {"Content-Length: \r\n", false, 0},
      {"Content-Length: abc\r\n", false, 0},
      {"Content-Length: 9223372036854775808\r\n", false, 0},
      {"Content-Type: text/xml\r\n", false, 0},
      {"HTTP/1.1 200 OK\r\n", false, 0},
      {"\r\n", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // No row expects -7, so a found row passes only if the call really stored the length. For
    // refused lines the output is left unchecked.
    int64_t length = -7;
    EXPECT_EQ(ReadContentLength(c.line, length), c.found);
    if (c.found) {
      EXPECT_EQ(length, c.length);
    }
  }
}

// A megabyte is 1,000,000 bytes here: 49999 is 0.049999 MB and shows as 0.0.
TEST(AmountTextTest, DecimalMegabytesWithOneDecimal) {
  EXPECT_EQ(FormatAmount(1500000, 2500000), u"1.5 MB de 2.5 MB");
  EXPECT_EQ(FormatAmount(0, 0), u"0.0 MB de 0.0 MB");
  EXPECT_EQ(FormatAmount(49999, 1000000), u"0.0 MB de 1.0 MB");
  EXPECT_EQ(FormatAmount(12345678901, 98765432109), u"12345.7 MB de 98765.4 MB");
}

// The unit is chosen before rounding: 999999 is still below a million, so it shows as 1000 KB/s,
// not 1.0 MB/s.
TEST(SpeedTextTest, UnitBoundaries) {
  struct Case {
    double speed;
    const char16_t* text;
  } cases[] = {
      {0, u"0 B/s"},          {999.4, u"999 B/s"},       {1000, u"1 KB/s"},
      {1499, u"1 KB/s"},      {999999, u"1000 KB/s"},    {1000000, u"1.0 MB/s"},
      {1049999, u"1.0 MB/s"}, {123456789, u"123.5 MB/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    EXPECT_EQ(FormatSpeed(c.speed), c.text);
  }
}

std::vector<int64_t> Sizes(const std::vector<File>& work) {
  std::vector<int64_t> sizes;
  for (const File& f : work) sizes.push_back(f.size);
  return sizes;
}

// Only the size is set, as the ordering is judged by size alone. The closing 0 in the non-empty
// lists must stay last.
std::vector<File> WorkList(const std::vector<int64_t>& sizes) {
  std::vector<File> work;
  for (int64_t size : sizes) {
    File f;
    f.size = size;
    work.push_back(f);
  }
  return work;
}

// Large entries keep their relative order, but small ones may not. The expected results match
// swapping each large entry into the next front slot: 5, 20M, 6, 30M, 7, 40M leaves the small ones
// as 5, 7, 6.
TEST(WorkOrderTest, LargeEntriesComeFirstInTheirOrder) {
  struct Case {
    std::vector<int64_t> in, out;
  } cases[] = {
      {{10485760, 100, 5, 20971520, 0}, {10485760, 20971520, 5, 100, 0}},
      {{9437184, 9437185, 0}, {9437185, 9437184, 0}},  // exactly the limit is small
      {{1, 2, 3, 0}, {1, 2, 3, 0}},
      {{20000000, 30000000, 0}, {20000000, 30000000, 0}},
      {{5, 20000000, 6, 30000000, 7, 40000000, 0}, {20000000, 30000000, 40000000, 5, 7, 6, 0}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<File> work = WorkList(c.in);
    OrderLargeFirst(work);
    EXPECT_EQ(Sizes(work), c.out);
  }
}

}  // namespace
