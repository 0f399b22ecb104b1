/*
 * Exercises two growable containers, each held in one heap block: a list of strings packed one
 * after another, and a byte buffer with a length. A null pointer is the empty state of both. The
 * first append creates the block and stores it in the caller's variable, later appends may enlarge
 * it, and a single GWfree releases header and contents together. The tests read Capacity, Used and
 * Length directly, so a change to the growth figures has to be matched here.
 */
#include "common/lists.h"

#include <gtest/gtest.h>

#include <string>

#include "common/heap.h"

namespace {

TEST(StringList, NullListIsEmpty) {
  StringList* list = nullptr;
  EXPECT_EQ(StringListCount(list), 0u);
  EXPECT_EQ(StringListAt(list, 0), nullptr);
  EXPECT_EQ(StringListContains(list, "x"), 0);
}

TEST(StringList, EntriesAndTheClosingEmptyString) {
  StringList* list = nullptr;
  ASSERT_EQ(StringListAdd(&list, "alpha"), 1);
  ASSERT_EQ(StringListAdd(&list, "beta"), 1);
  EXPECT_EQ(StringListCount(list), 2u);
  EXPECT_STREQ(StringListAt(list, 0), "alpha");
  EXPECT_STREQ(StringListAt(list, 1), "beta");
  EXPECT_STREQ(StringListAt(list, 2), "");  // the closing empty string
  EXPECT_EQ(StringListAt(list, 3), nullptr);

  // An empty string is an entry of its own.
  uint32_t used = list->Used;
  ASSERT_EQ(StringListAdd(&list, ""), 1);
  EXPECT_EQ(StringListCount(list), 3u);
  // Used counts each entry with its NUL but leaves out the closing empty string, so an empty entry
  // costs exactly one byte.
  EXPECT_EQ(list->Used, used + 1);
  // Index 2 gave the closing string before this add and is now a real entry with the same text. An
  // empty result therefore does not prove the end of the list; the count does.
  EXPECT_STREQ(StringListAt(list, 2), "");
  EXPECT_STREQ(StringListAt(list, 3), "");
  GWfree(list);
}

TEST(StringList, FirstCapacityFollowsTheFirstString) {
  StringList* small = nullptr;
  ASSERT_EQ(StringListAdd(&small, "short"), 1);
  EXPECT_EQ(small->Capacity, 2048u);
  GWfree(small);

  StringList* big = nullptr;
  ASSERT_EQ(StringListAdd(&big, std::string(2000, 'x').c_str()), 1);
  // The first block gets the string length plus 256 when that exceeds 2048: 2000 + 256 = 2256,
  // even though the string itself would fit in 2048.
  EXPECT_EQ(big->Capacity, 2256u);
  GWfree(big);
}

TEST(StringList, GrowthKeepsEveryEntry) {
  StringList* list = nullptr;
  // 2048 bytes hold entries of 99 characters + NUL up to used 2000; the next
  // one needs 2000 + 99 + 2 > 2048 and grows the block by half.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(StringListAdd(&list, std::string(99, 'a' + i).c_str()), 1);
  // The twentieth entry needed 1900 + 99 + 2 = 2001 bytes, so the first block still holds it.
  EXPECT_EQ(list->Capacity, 2048u);
  ASSERT_EQ(StringListAdd(&list, std::string(99, 'z').c_str()), 1);
  EXPECT_EQ(list->Capacity, 3072u);
  // A string larger than half the block grows it by exactly what it needs.
  uint32_t cap = list->Capacity;
  ASSERT_EQ(StringListAdd(&list, std::string(5000, 'q').c_str()), 1);
  // Used is 2100 here, so the string does not fit in 3072. Half the block would add only 1536,
  // less than the 5002 needed, hence 3072 + 5002 = 8074.
  EXPECT_EQ(list->Capacity, cap + 5000 + 2);
  EXPECT_LE(list->Used + 1, list->Capacity);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(std::string(StringListAt(list, i)), std::string(99, 'a' + i));
  EXPECT_EQ(std::string(StringListAt(list, 21)), std::string(5000, 'q'));
  GWfree(list);
}

TEST(StringList, CursorRestartsForEarlierEntries) {
  StringList* list = nullptr;
  for (int i = 0; i < 8; ++i) ASSERT_EQ(StringListAdd(&list, std::to_string(i).c_str()), 1);
  EXPECT_STREQ(StringListAt(list, 5), "5");
  // The list remembers the position of the last lookup. The calls below move it backwards,
  // forwards and not at all, since a stale position would return the wrong entry.
  EXPECT_EQ(list->CursorIndex, 5u);
  EXPECT_STREQ(StringListAt(list, 2), "2");
  EXPECT_STREQ(StringListAt(list, 3), "3");
  EXPECT_STREQ(StringListAt(list, 3), "3");
  EXPECT_STREQ(StringListAt(list, 0), "0");
  EXPECT_STREQ(StringListAt(list, 7), "7");
  GWfree(list);
}

TEST(StringList, ContainsComparesFirstWords) {
  StringList* list = nullptr;
  ASSERT_EQ(StringListAdd(&list, "bob"), 1);
  ASSERT_EQ(StringListAdd(&list, "alice 5"), 1);
  ASSERT_EQ(StringListAdd(&list, "carol\t7"), 1);
  struct Case {
    const char* text;
    int expected;
  } cases[] = {
      {"ALICE", 1}, {"alice x", 1}, {"ali", 0},   {"alice5", 0},   {"Bob", 1},
      {"bobby", 0}, {"carol", 0},   {"carol\t7", 1}, {"dave", 0},
  };
  // Case is ignored and a word ends at a space, so "alice x" finds "alice 5" while the prefix
  // "ali" does not. A tab is part of the word: "carol" misses the entry "carol\t7".
  for (const Case& c : cases) EXPECT_EQ(StringListContains(list, c.text), c.expected) << c.text;
  GWfree(list);
}

TEST(StringList, FailedGrowthReleasesTheList) {
  // A list that cannot grow any further (it would pass 4 GB) is released and
  // the caller's variable becomes null, so the failure is never silent.
  StringList* list = static_cast<StringList*>(GWmalloc(sizeof(StringList) + 16));
  ASSERT_NE(list, nullptr);
  // These figures are false, as only 16 bytes follow the header. The add needs 0xFFFFFE00 + 302 =
  // 0xFFFFFF2E, which is above the capacity, so it has to grow and must fail before it touches the
  // text.
  list->Capacity = 0xFFFFFF00u;
  list->Used = 0xFFFFFE00u;
  EXPECT_EQ(StringListAdd(&list, std::string(300, 'x').c_str()), 0);
  EXPECT_EQ(list, nullptr);
}

TEST(TextBuffer, GrowthFigures) {
  TextBuffer* buf = nullptr;
  ASSERT_EQ(TextBufferAppend(&buf, "0123456789", 10), 1);
  EXPECT_EQ(buf->Capacity, 4096u);
  EXPECT_EQ(buf->Length, 10u);
  std::string more(4090, 'm');
  ASSERT_EQ(TextBufferAppend(&buf, more.data(), more.size()), 1);
  EXPECT_EQ(buf->Capacity, 8442u);  // 4096 + 4090 + 256, larger than 6144
  EXPECT_EQ(buf->Length, 4100u);
  EXPECT_EQ(std::string(buf->Data, buf->Length), "0123456789" + more);
  EXPECT_EQ(buf->Data[buf->Length], '\0');
  GWfree(buf);

  // Growth by half when that is larger than what the append needs.
  TextBuffer* half = nullptr;
  ASSERT_EQ(TextBufferAppend(&half, "0123456789", 10), 1);
  std::string fill(3990, 'f');
  ASSERT_EQ(TextBufferAppend(&half, fill.data(), fill.size()), 1);
  EXPECT_EQ(half->Capacity, 4096u);  // 4000 + 2 still fits
  ASSERT_EQ(TextBufferAppend(&half, fill.data(), 100), 1);
  // The append needs 4000 + 100 + 2 bytes. Half growth gives 6144, more than 4096 + 100 + 256 =
  // 4452, so the larger figure is taken.
  EXPECT_EQ(half->Capacity, 6144u);
  EXPECT_EQ(half->Length, 4100u);
  GWfree(half);

  TextBuffer* big = nullptr;
  std::string five(5000, 'b');
  ASSERT_EQ(TextBufferAppend(&big, five.data(), five.size()), 1);
  EXPECT_EQ(big->Capacity, 5256u);
  GWfree(big);
}

TEST(TextBuffer, EmptyAppendCreatesTerminatedBuffer) {
  TextBuffer* buf = nullptr;
  ASSERT_EQ(TextBufferAppend(&buf, nullptr, 0), 1);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(buf->Length, 0u);
  EXPECT_EQ(buf->Data[0], '\0');
  GWfree(buf);
}

TEST(TextBuffer, HoldsBinaryBytesAndStrings) {
  TextBuffer* buf = nullptr;
  // The explicit length carries the NUL in the middle; the string form below measures its argument
  // and continues after the b.
  ASSERT_EQ(TextBufferAppend(&buf, "a\0b", 3), 1);
  ASSERT_EQ(TextBufferAppendString(&buf, "cd"), 1);
  EXPECT_EQ(buf->Length, 5u);
  EXPECT_EQ(std::string(buf->Data, 5), std::string("a\0bcd", 5));
  EXPECT_EQ(buf->Data[5], '\0');
  EXPECT_EQ(TextBufferAppend(&buf, nullptr, 4), 0);  // no bytes to copy: refused, kept
  EXPECT_EQ(buf->Length, 5u);
  GWfree(buf);
}

}  // namespace
