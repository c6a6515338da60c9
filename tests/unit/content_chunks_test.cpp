// The content-defined cut rule, the chunk hashes and the chunk index: the
// same bytes give the same chunks however they are read, an edit changes only
// the chunks around it, and the index reads back only in its exact form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ContentChunks.h"
#include "TestSite.h"
#include "TextDigits.h"

namespace {

// Tests the cutting of bytes into chunks and parts, their hashes, and the text index that lists
// them. Most inputs come from a seeded generator, so fixed lengths and limits on new chunks can be
// asserted. The data is cut, the result is checked for order, size and hash, and then it is
// compared with a second cut of the same or edited data. The index tests format a hand-built
// index, parse it back, and feed the parser texts that each break one rule. The 64 MiB input is
// built once and shared, so a test that edits it works on a copy.
constexpr size_t kMiB = 1024 * 1024;

// Pseudo-random bytes that are the same on every run and platform.
std::string RandomBytes(size_t size, uint64_t seed) {
  // The seed alone decides the bytes, and a shorter buffer with the same seed is a prefix of a
  // longer one. Text inserted by an edit therefore needs a seed of its own, or it could repeat
  // bytes already in the original. Changing any step of the mixing changes the lengths and the
  // hash written out in the platform tests.
  std::string bytes(size, '\0');
  uint64_t state = seed;
  for (size_t i = 0; i < size; i += 8) {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // Each round yields 8 bytes, and the last copy is cut to what is left: for size 10 the rounds
    // copy 8 and then 2. Without the minimum the copy would run past the end of the string.
    std::memcpy(bytes.data() + i, &z, std::min<size_t>(8, size - i));
  }
  return bytes;
}

const std::string& RandomFile64() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // and the tests that use it pay for 64 MiB of generation once.
  static const std::string bytes = RandomBytes(64 * kMiB, 20);
  return bytes;
}

std::vector<ChunkRef> ChunkWithReads(std::string_view data, size_t readSize, unsigned threads) {
  std::vector<ChunkRef> chunks;
  size_t position = 0;
  // Reads shorter than asked, as a pipe or a network stream gives them.
  auto read = [&](uint8_t* out, size_t count, size_t& got) {
    // The smallest of three limits wins: the room offered, the read size under test and the bytes
    // left. At the end the last one is 0, so the reader returns true with got at 0, which is how
    // the end of the stream is told apart from a failure.
    got = std::min({count, readSize, data.size() - position});
    std::memcpy(out, data.data() + position, got);
    position += got;
    return true;
  };
  // The spans, joined, are the stream.
  std::string spans;
  EXPECT_TRUE(ChunkStream(
      read, chunks, nullptr, threads, readSize, false,
      [&](const uint8_t* bytes, size_t size) { spans.append(reinterpret_cast<const char*>(bytes), size); }));
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both strings on a mismatch, and
  // they hold many megabytes. The same form is used below for the visited bytes.
  EXPECT_TRUE(spans == data) << "spans of " << spans.size() << " bytes";
  return chunks;
}

// Every chunk in order from 0, within the sizes, hashed over its own bytes.
void ExpectWellFormedChunks(std::string_view data, const std::vector<ChunkRef>& chunks) {
  // next is the offset at which the coming chunk must start, so a gap, an overlap or a wrong order
  // fails at the first chunk concerned. The ASSERT macros return from this helper only: the
  // calling test goes on after a failure.
  int64_t next = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    SCOPED_TRACE("chunk " + std::to_string(i));
    const ChunkRef& c = chunks[i];
    ASSERT_EQ(c.offset, next);
    ASSERT_LE(c.length, static_cast<int64_t>(kChunkMaxSize));
    if (i + 1 < chunks.size()) {
      ASSERT_GE(c.length, static_cast<int64_t>(kChunkMinSize));
    } else {
      // The last chunk ends where the data ends, so it may be shorter than the minimum, but it may
      // not be empty.
      ASSERT_GE(c.length, 1);
    }
    ASSERT_EQ(c.sha, Sha256Of(reinterpret_cast<const uint8_t*>(data.data()) + c.offset,
                              static_cast<size_t>(c.length)));
    next += c.length;
  }
  // Catches chunks that stop early. For empty data the loop does not run, and this line passes
  // with no chunks at all.
  ASSERT_EQ(next, static_cast<int64_t>(data.size()));
}

TEST(ContentChunks, SameBytesGiveTheSameChunksHoweverTheyAreRead) {
  // The odd 12345 bytes keep the end of the data off the round read sizes, so the last read is a
  // short one.
  const std::string data = RandomBytes(24 * kMiB + 12345, 7);
  const std::vector<ChunkRef> reference = ChunkBytes(data, 1);
  ExpectWellFormedChunks(data, reference);
  // Chunks that all ran to the 4 MiB maximum would number 7 here. Requiring at least 9 shows that
  // the content decides cuts, so that the comparisons below test more than fixed-size slicing.
  ASSERT_GT(reference.size(), 8u);
  struct Case {
    size_t readSize;
    unsigned threads;
  };
  // The read sizes run from a single byte, through one byte off a MiB and more than three maximal
  // chunks, to more than the whole input. The thread counts vary with them, since neither may move
  // a cut or change a hash.
  const Case cases[] = {{1, 1},        {4095, 2},          {65536, 4},
                        {kMiB + 1, 3}, {kChunkMaxSize, 1}, {3 * kChunkMaxSize + 7, 2},
                        {64 * kMiB, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE("read size " + std::to_string(c.readSize) + ", threads " + std::to_string(c.threads));
    EXPECT_EQ(ChunkWithReads(data, c.readSize, c.threads), reference);
  }

  // The same from a real file, with the visitor seeing every chunk's bytes in order.
  TempFolder folder;
  // The stream is a temporary that is destroyed at the end of this statement, which flushes and
  // closes the file before ChunkFile opens it.
  std::ofstream(folder.File("data.bin"), std::ios::binary)
      .write(data.data(), static_cast<std::streamsize>(data.size()));
  std::vector<ChunkRef> fromFile;
  std::string visited;
  ASSERT_TRUE(ChunkFile(
      folder.ProgramPath() + u"data.bin", fromFile, [&](const ChunkRef& chunk, const uint8_t* bytes) {
        // Checked before the append: the bytes gathered so far must end exactly where this chunk
        // starts, which proves both the order and the absence of gaps.
        EXPECT_EQ(chunk.offset, static_cast<int64_t>(visited.size()));
        visited.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(chunk.length));
      }));
  EXPECT_EQ(fromFile, reference);
  EXPECT_TRUE(visited == data);
  EXPECT_FALSE(ChunkFile(folder.ProgramPath() + u"missing.bin", fromFile));
}

TEST(ContentChunks, ReaderFailureIsReported) {
  const std::string data = RandomBytes(20 * kMiB, 3);
  size_t position = 0;
  std::vector<ChunkRef> chunks;
  auto failing = [&](uint8_t* out, size_t count, size_t& got) {
    // The failure comes halfway through 20 MiB, after good reads, so chunks may already have been
    // cut when it happens. ChunkStream must still return false and not take the break for the end
    // of the stream.
    if (position >= 10 * kMiB) return false;
    got = std::min(count, data.size() - position);
    std::memcpy(out, data.data() + position, got);
    position += got;
    return true;
  };
  EXPECT_FALSE(ChunkStream(failing, chunks, nullptr, 1, kMiB));
}

TEST(ContentChunks, ChunkSizesStayWithinTheBounds) {
  struct Case {
    const char* name;
    std::string data;
    std::vector<int64_t> lengths;  // empty: only the bounds are checked
  };
  // Only 10 bytes longer than the minimum, so the tail may or may not be cut once more just before
  // its end. Its case therefore leaves the lengths open and checks the bounds alone.
  const std::string randomTail = RandomBytes(kChunkMinSize + 10, 9);
  const Case cases[] = {
      {"empty", "", {}},
      {"one byte", "x", {1}},
      {"shorter than the minimum",
       RandomBytes(kChunkMinSize - 1, 1),
       {static_cast<int64_t>(kChunkMinSize - 1)}},
      {"exactly the minimum", RandomBytes(kChunkMinSize, 1), {static_cast<int64_t>(kChunkMinSize)}},
      // Constant bytes never match the mask: every chunk is cut at the maximum.
      {"zeros",
       std::string(2 * kChunkMaxSize + 5, '\0'),
       {static_cast<int64_t>(kChunkMaxSize), static_cast<int64_t>(kChunkMaxSize), 5}},
      {"zeros then random", std::string(9 * kMiB, '\0') + RandomBytes(9 * kMiB, 4), {}},
      {"random then zeros", RandomBytes(9 * kMiB, 5) + std::string(9 * kMiB, '\0'), {}},
      {"a short random tail", std::string(kChunkMaxSize, 'a') + randomTail, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ChunkRef> chunks = ChunkBytes(c.data, 2);
    ExpectWellFormedChunks(c.data, chunks);
    // An empty list normally means that lengths are not compared. For empty data it is the real
    // expectation, no chunks at all, so the second condition brings that case back in.
    if (!c.lengths.empty() || c.data.empty()) {
      std::vector<int64_t> lengths;
      for (const ChunkRef& chunk : chunks) lengths.push_back(chunk.length);
      EXPECT_EQ(lengths, c.lengths);
    }
  }
  // FindChunkEnd on its own: never past what it is given nor past the maximum.
  const std::string data = RandomBytes(6 * kMiB, 11);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  for (size_t size :
       {size_t{0}, size_t{1}, kChunkMinSize, kChunkMinSize + 1, kMiB, kChunkMaxSize, 6 * kMiB}) {
    const size_t end = FindChunkEnd(bytes, size);
    EXPECT_LE(end, std::min(size, kChunkMaxSize)) << size;
    // Up to the minimum size the two bounds meet, so the end must equal the size: 1 gives 1, and
    // exactly the minimum gives the minimum. For larger sizes the end may fall anywhere from the
    // minimum to the size or the maximum, whichever is smaller.
    EXPECT_TRUE(size == 0 ? end == 0 : end >= std::min(size, kChunkMinSize)) << size;
  }
}

// The cuts are a published format: a launcher and a site builder built
// anywhere must agree. These lengths are the cut rule's on this input; a
// change of gear table, masks or sizes changes them.
TEST(ContentChunks, CutsAreTheSameOnEveryPlatform) {
  const std::vector<ChunkRef> chunks = ChunkBytes(RandomBytes(12 * kMiB, 2026), 1);
  std::vector<int64_t> lengths;
  for (const ChunkRef& chunk : chunks) lengths.push_back(chunk.length);
  // The 14 lengths add up to 12582912, which is the 12 MiB of input. The last one, 628212, is
  // where the data ends.
  const std::vector<int64_t> expected = {1234046, 836400, 1084920, 380524,  433024, 1184759, 1474422,
                                         651255,  528513, 1311139, 1365568, 694955, 775175,  628212};
  EXPECT_EQ(lengths, expected);
  // Covers the first 1234046 bytes. It also pins the output of RandomBytes, so a change there can
  // be told from a change in the cut rule: the hash of a chunk of the same length would differ
  // too.
  EXPECT_EQ(Sha256Hex(chunks.front().sha),
            "40ccfd931d6079496b8d8ee60ff75aebcecf330f27af8be74c5cb21a307456f4");
}

TEST(ContentChunks, AverageSizeOnRandomDataIsNearTheAverage) {
  const std::vector<ChunkRef> chunks = ChunkBytes(RandomFile64(), 0);
  const double average = static_cast<double>(RandomFile64().size()) / static_cast<double>(chunks.size());
  RecordProperty("average_chunk_bytes", std::to_string(static_cast<int64_t>(average)));
  // The input is fixed, so the average does not vary from run to run. The wide band leaves room
  // for the rule's natural spread, and leaving it means that the rule itself has changed.
  EXPECT_GE(average, 0.6 * kChunkAverageSize);
  EXPECT_LE(average, 1.6 * kChunkAverageSize);
  size_t atMaximum = 0;
  for (const ChunkRef& chunk : chunks) atMaximum += chunk.length == static_cast<int64_t>(kChunkMaxSize);
  EXPECT_LE(atMaximum, 1u) << "random data should almost never run to the maximum";
}

// An edit changes the chunks around it and no other: the chunks of the
// edited file that are new are few, and every chunk of the original more
// than one maximal chunk away from the edit is still there.
TEST(ContentChunks, EditsChangeOnlyTheChunksAroundThem) {
  const std::string& original = RandomFile64();
  const std::vector<ChunkRef> before = ChunkBytes(original, 0);
  struct Edit {
    const char* name;
    size_t offset;
    size_t removed;
    std::string inserted;
    size_t maxNewChunks;
  };
  // Moved off the exact half, so that the edit does not sit on a round offset where a cut tied to
  // position could pass unnoticed.
  const size_t middle = original.size() / 2 + 12345;
  const Edit edits[] = {
      {"insert 5 bytes in the middle", middle, 0, "abcde", 2},
      {"insert 100 KiB in the middle", middle, 0, RandomBytes(100 * 1024, 99), 3},
      {"delete 4 KiB in the middle", middle, 4096, "", 2},
      {"delete 2 MiB in the middle", middle, 2 * kMiB, "", 3},
      {"overwrite 64 KiB in the middle", middle, 65536, RandomBytes(65536, 98), 3},
      {"insert 7 bytes near the start", 1000, 0, "1234567", 2},
      {"insert 3 bytes at the very start", 0, 0, "xyz", 2},
      {"overwrite the last 4 KiB", original.size() - 4096, 4096, RandomBytes(4096, 97), 1},
      {"append 1 MiB", original.size(), 0, RandomBytes(kMiB, 96), 3},
  };
  std::multiset<Sha256Digest> beforeHashes;
  for (const ChunkRef& chunk : before) beforeHashes.insert(chunk.sha);
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.name);
    std::string edited = original;
    // Replace serves all three kinds of edit: removing 0 inserts, an empty string deletes, and
    // equal sizes overwrite. An offset equal to the size is allowed and appends.
    edited.replace(edit.offset, edit.removed, edit.inserted);
    const std::vector<ChunkRef> after = ChunkBytes(edited, 0);
    ExpectWellFormedChunks(edited, after);
    // A set holds each hash once, so the count below is 1 or 0 even if the edited file held the
    // same chunk twice.
    std::set<Sha256Digest> afterHashes;
    size_t newChunks = 0;
    for (const ChunkRef& chunk : after) {
      afterHashes.insert(chunk.sha);
      newChunks += beforeHashes.count(chunk.sha) == 0;
    }
    RecordProperty(std::string(edit.name), std::to_string(newChunks));
    std::printf("%-36s %zu of %zu chunks new\n", edit.name, newChunks, after.size());
    EXPECT_GE(newChunks, 1u);
    EXPECT_LE(newChunks, edit.maxNewChunks);
    const int64_t editStart = static_cast<int64_t>(edit.offset);
    // Both ends of the edit are offsets in the original, because the loop below walks the
    // original's chunks. The length of the insertion plays no part: chunks behind it have moved,
    // and are found again by hash, not by offset.
    const int64_t editEnd = editStart + static_cast<int64_t>(edit.removed);
    const int64_t far = static_cast<int64_t>(kChunkMaxSize);
    size_t farChunks = 0;
    for (const ChunkRef& chunk : before) {
      if (chunk.offset + chunk.length + far <= editStart || chunk.offset >= editEnd + far) {
        ++farChunks;
        EXPECT_EQ(afterHashes.count(chunk.sha), 1u) << "chunk at " << chunk.offset;
      }
    }
    // Allows at most 12 chunks to count as near the edit. Without it, the loop above could pass
    // while checking hardly any chunks.
    EXPECT_GE(farChunks + 12, before.size());
  }
}

// Parts: the same rule within each chunk, at a sixteenth of the sizes. They
// cover their chunk exactly, keep to their bounds, are about 64 KiB on random
// data, and an edit inside a chunk changes only the parts around it.
TEST(ContentChunks, PartsCoverTheirChunkAndAnEditChangesOnlyTheirNeighbours) {
  const std::string& original = RandomFile64();
  const std::vector<ChunkRef> chunks = ChunkBytes(original, 0, true);
  size_t parts = 0;
  for (const ChunkRef& chunk : chunks) {
    ASSERT_FALSE(chunk.parts.empty());
    int64_t at = 0;
    for (size_t i = 0; i < chunk.parts.size(); ++i) {
      const PartRef& part = chunk.parts[i];
      EXPECT_LE(part.length, static_cast<int64_t>(kPartMaxSize));
      if (i + 1 < chunk.parts.size()) {
        EXPECT_GE(part.length, static_cast<int64_t>(kPartMinSize));
      }
      // Cutting does not compress, so the packed size is still 0 here. Whoever writes an index has
      // to fill it in first, as the round-trip test does.
      EXPECT_EQ(part.packed, 0);
      const auto* bytes = reinterpret_cast<const uint8_t*>(original.data() + chunk.offset + at);
      const Sha256Digest sha = Sha256Of(bytes, static_cast<size_t>(part.length));
      // A part's hash is the leading bytes of the SHA-256 of its content. The comparison runs over
      // the length of the part hash, which is the shorter of the two.
      EXPECT_TRUE(std::equal(part.hash.begin(), part.hash.end(), sha.begin()));
      at += part.length;
    }
    EXPECT_EQ(at, chunk.length);
    parts += chunk.parts.size();
  }
  // The same chunks as without parts.
  std::vector<ChunkRef> plain = ChunkBytes(original, 0);
  ASSERT_EQ(plain.size(), chunks.size());
  // Compared by hash and not as whole chunks, since only one of the two lists carries parts.
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(plain[i].sha, chunks[i].sha);
  const double average = static_cast<double>(original.size()) / static_cast<double>(parts);
  RecordProperty("average_part_bytes", std::to_string(static_cast<int64_t>(average)));
  EXPECT_GE(average, 0.6 * kPartAverageSize);
  EXPECT_LE(average, 1.6 * kPartAverageSize);

  std::multiset<PartDigest> before;
  for (const ChunkRef& chunk : chunks) {
    for (const PartRef& part : chunk.parts) before.insert(part.hash);
  }
  struct Edit {
    const char* name;
    size_t removed;
    std::string inserted;
    int64_t maxNewPartBytes;  // beyond the inserted bytes
  };
  // New data is counted in bytes, because parts vary in size. With a part maximum of 262144 the
  // allowance is 524288, so inserting 5 bytes may cost at most 524293 bytes of new parts, and
  // inserting 200 KiB at most 729088.
  const int64_t twoParts = 2 * static_cast<int64_t>(kPartMaxSize);
  const Edit edits[] = {
      {"insert 5 bytes", 0, "abcde", twoParts},
      {"insert 200 KiB", 0, RandomBytes(200 * 1024, 95), twoParts},
      {"delete 4 KiB", 4096, "", twoParts},
      {"overwrite 100 KiB", 100 * 1024, RandomBytes(100 * 1024, 94), twoParts},
  };
  const size_t middle = original.size() / 2 + 54321;
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.name);
    std::string edited = original;
    edited.replace(middle, edit.removed, edit.inserted);
    int64_t newBytes = 0;
    for (const ChunkRef& chunk : ChunkBytes(edited, 0, true)) {
      for (const PartRef& part : chunk.parts) newBytes += before.count(part.hash) == 0 ? part.length : 0;
    }
    std::printf("%-20s %lld bytes of new parts\n", edit.name, static_cast<long long>(newBytes));
    EXPECT_GE(newBytes, 1);
    EXPECT_LE(newBytes, static_cast<int64_t>(edit.inserted.size()) + edit.maxNewPartBytes);
  }
}

// Part cuts are published too: these are the rule's on this input.
TEST(ContentChunks, PartCutsAreTheSameOnEveryPlatform) {
  const std::string bytes = RandomBytes(2 * kMiB, 2027);
  // Calls the part rule directly on 2 MiB as if it were one chunk, so a change in the chunk cuts
  // cannot disturb these numbers. The 32 lengths add up to 2097152.
  const std::vector<PartRef> parts = CutParts(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  std::vector<int64_t> lengths;
  for (const PartRef& part : parts) lengths.push_back(part.length);
  const std::vector<int64_t> expected = {42075, 21860,  77038, 54657,  49419, 102681, 77452, 21551,
                                         29661, 70031,  26946, 110420, 81978, 60392,  57955, 99294,
                                         77452, 149313, 47202, 72644,  51700, 28966,  65118, 101660,
                                         50757, 110609, 62313, 84198,  66465, 37947,  75029, 32369};
  EXPECT_EQ(lengths, expected);
}

// A version 2 index: each chunk with its parts (the first chunk's second and
// third parts in one stream). withParts false: the same chunks in a version 1
// index.
ChunkIndex SampleIndex(bool withParts = true) {
  ChunkIndex index;
  for (size_t i = 0; i < index.md5.size(); ++i) index.md5[i] = static_cast<uint8_t>(0xf0 + i);
  const int64_t lengths[] = {static_cast<int64_t>(kChunkMaxSize), 300000, 1};
  for (int64_t length : lengths) {
    ChunkRef chunk;
    // The running size doubles as the next chunk's offset, so it must be read before the length is
    // added below. The three lengths give a size of 4494305, the number the index tests spell out.
    chunk.offset = index.size;
    chunk.length = length;
    for (size_t i = 0; i < chunk.sha.size(); ++i) chunk.sha[i] = static_cast<uint8_t>(length + i * 7);
    for (int64_t at = 0; withParts && at < length;) {
      PartRef part;
      part.length = std::min<int64_t>(kPartMaxSize, length - at);
      // A packed size of 0 marks a part that shares the stream before it, here the one at 262144
      // in the first chunk. Others get half their length plus 14: 262144 gives 131086, 37856 gives
      // 18942, and the single byte gives 14, still long enough for the parser, which refuses 13.
      part.packed =
          length == static_cast<int64_t>(kChunkMaxSize) && at == kPartMaxSize ? 0 : part.length / 2 + 14;
      for (size_t i = 0; i < part.hash.size(); ++i) part.hash[i] = static_cast<uint8_t>(at + i * 3);
      chunk.parts.push_back(part);
      at += part.length;
    }
    index.chunks.push_back(chunk);
    index.size += length;
  }
  return index;
}

TEST(ChunkIndexText, RoundTripsInTheDocumentedForm) {
  const ChunkIndex index = SampleIndex();
  const std::string text = FormatChunkIndex(index);
  const std::string head =
      "launcher-chunk-index 2\nmd5 f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff\nsize 4494305\nchunks 3\n0 4194304 ";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(text.find("\n4194304 300000 " + Sha256Hex(index.chunks[1].sha) + " 2\n262144 131086 "),
            std::string::npos);
  EXPECT_NE(text.find("\n37856 18942 "), std::string::npos);
  // A part's stream offset is the sum of the packed sizes before it, so the second part of this
  // chunk starts after the first one's 131086 bytes.
  EXPECT_EQ(PartStreamOffset(index.chunks[1], 1), 131086);
  EXPECT_NE(
      text.find(" 16\n262144 131086 " + text_digits::Hex(index.chunks[0].parts[0].hash) + "\n262144 0 "),
      std::string::npos);
  // The second part adds 0, so the third starts at 131086 + 0.
  EXPECT_EQ(PartStreamOffset(index.chunks[0], 2), 131086);
  ChunkIndex read;
  ASSERT_TRUE(ParseChunkIndex(text, read));
  EXPECT_EQ(read.md5, index.md5);
  EXPECT_EQ(read.size, index.size);
  EXPECT_EQ(read.chunks, index.chunks);

  // Version 1, which older sites publish: the same chunks, no parts.
  const ChunkIndex v1 = SampleIndex(false);
  const std::string v1Text = FormatChunkIndex(v1);
  // No version is passed in: the sample without parts must come out as version 1, and the one with
  // parts as version 2.
  EXPECT_EQ(v1Text.substr(0, 23), "launcher-chunk-index 1\n");
  EXPECT_NE(v1Text.find("\n4194304 300000 " + Sha256Hex(v1.chunks[1].sha) + "\n"), std::string::npos);
  ASSERT_TRUE(ParseChunkIndex(v1Text, read));
  EXPECT_EQ(read.chunks, v1.chunks);

  // An index of a real file's chunks and parts, and of an empty file.
  ChunkIndex real;
  real.size = static_cast<int64_t>(RandomFile64().size());
  real.chunks = ChunkBytes(RandomFile64(), 0, true);
  for (ChunkRef& chunk : real.chunks) {
    // The parser refuses a packed size of 0 on a chunk's first part, so each part needs a value
    // here before the index can be read back.
    for (PartRef& part : chunk.parts) part.packed = part.length + 40;
  }
  const std::string realText = FormatChunkIndex(real);
  ASSERT_TRUE(ParseChunkIndex(realText, read));
  EXPECT_EQ(read.chunks, real.chunks);
  RecordProperty("index_bytes_per_64_MiB", std::to_string(realText.size()));
  // The result still holds the chunks of the 64 MiB file, so this also shows that a successful
  // parse replaces the old content and does not add to it.
  ASSERT_TRUE(ParseChunkIndex(FormatChunkIndex(ChunkIndex{}), read));
  EXPECT_TRUE(read.chunks.empty());
}

TEST(ChunkIndexText, RefusesAnythingElse) {
  const std::string good = FormatChunkIndex(SampleIndex());
  const std::string goodV1 = FormatChunkIndex(SampleIndex(false));
  const std::string sha = Sha256Hex(SampleIndex().chunks[0].sha);
  const std::string head = "launcher-chunk-index 2\nmd5 f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff\n";
  const std::string headV1 = "launcher-chunk-index 1\nmd5 f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff\n";
  const std::string part = std::string(32, 'a');
  // Changes the first match only. A pattern that no longer occurs is reported by name, so a change
  // to the sample cannot quietly leave a case with nothing altered.
  auto replacedIn = [](const std::string& text, const std::string& from, const std::string& to) {
    std::string out = text;
    const size_t at = out.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return out.replace(at, from.size(), to);
  };
  auto replaced = [&](const std::string& from, const std::string& to) { return replacedIn(good, from, to); };
  const std::string maxPlusOne = std::to_string(kChunkMaxSize + 1);
  const std::string partMaxPlusOne = std::to_string(kPartMaxSize + 1);
  const std::string streamMaxPlusOne = std::to_string(kPartStreamMaxSize + 1);
  struct Case {
    const char* name;
    std::string text;
  };
  // The texts written by hand start from a valid small index, one chunk of 5 bytes with one part
  // line "5 20", and break one rule, so the refusal has one cause. Sizes are kept consistent for
  // that reason: the chunk past the maximum states the same number as the file size. Three full
  // parts in one stream, 786432 bytes, are refused, while the sample's two, 524288, are accepted.
  const Case cases[] = {
      {"empty", ""},
      {"a later version", replaced("launcher-chunk-index 2", "launcher-chunk-index 3")},
      {"no format line", good.substr(good.find('\n') + 1)},
      {"CR LF line ends", replaced("\n", "\r\n")},
      {"no final line end", good.substr(0, good.size() - 1)},
      {"a blank line at the end", good + "\n"},
      {"a space at a line end", replaced("size 4494305\n", "size 4494305 \n")},
      {"upper-case md5", replaced("f0f1f2", "F0F1F2")},
      {"short md5", replaced("md5 f0", "md5 ")},
      {"upper-case sha", replaced(sha, std::string(64, 'A'))},
      {"short sha", replaced(sha, sha.substr(1))},
      {"sha with a non-hex digit", replaced(sha, "g" + sha.substr(1))},
      {"size with a leading zero", replaced("size 4494305", "size 04494305")},
      {"a signed size", replaced("size 4494305", "size +4494305")},
      {"size larger than the chunks", replaced("size 4494305", "size 4494306")},
      {"size smaller than the chunks", replaced("size 4494305", "size 4494304")},
      {"count larger than the lines", replaced("chunks 3", "chunks 4")},
      {"count smaller than the lines", replaced("chunks 3", "chunks 2")},
      {"lines out of order", replaced("size 4494305\nchunks 3\n", "chunks 3\nsize 4494305\n")},
      {"a gap between chunks", replaced("4194304 300000 ", "4194305 300000 ")},
      {"an offset not from 0", head + "size 5\nchunks 1\n1 5 " + sha + " 1\n5 20 " + part + "\n"},
      {"an empty chunk",
       head + "size 5\nchunks 2\n0 5 " + sha + " 1\n5 20 " + part + "\n5 0 " + sha + " 0\n"},
      {"a chunk past the maximum",
       headV1 + "size " + maxPlusOne + "\nchunks 1\n0 " + maxPlusOne + " " + sha + "\n"},
      {"a length past 64 bits",
       head + "size 5\nchunks 1\n0 99999999999999999999 " + sha + " 1\n5 20 " + part + "\n"},
      {"two spaces", replaced("4194304 300000 ", "4194304  300000 ")},
      {"a missing field", head + "size 5\nchunks 1\n0 " + sha + " 1\n5 20 " + part + "\n"},
      {"an unknown line", replaced("chunks 3\n", "chunks 3\ncomment x\n")},
      {"a count the text cannot hold",
       head + "size 5\nchunks 9223372036854775807\n0 5 " + sha + " 1\n5 20 " + part + "\n"},
      {"past the size bound", good + std::string(kChunkIndexMaxBytes, 'x')},
      // Parts, in version 2.
      {"a chunk without parts", head + "size 5\nchunks 1\n0 5 " + sha + " 0\n"},
      {"no part count", head + "size 5\nchunks 1\n0 5 " + sha + "\n5 20 " + part + "\n"},
      {"fewer part lines than the count", head + "size 5\nchunks 1\n0 5 " + sha + " 2\n5 20 " + part + "\n"},
      {"parts short of their chunk", head + "size 5\nchunks 1\n0 5 " + sha + " 1\n4 20 " + part + "\n"},
      {"parts past their chunk",
       head + "size 5\nchunks 1\n0 5 " + sha + " 2\n4 20 " + part + "\n2 20 " + part + "\n"},
      {"an empty part", head + "size 5\nchunks 1\n0 5 " + sha + " 2\n0 20 " + part + "\n5 20 " + part + "\n"},
      {"a part past the maximum", head + "size " + partMaxPlusOne + "\nchunks 1\n0 " + partMaxPlusOne + " " +
                                      sha + " 1\n" + partMaxPlusOne + " 20 " + part + "\n"},
      {"a stream shorter than a stream can be",
       head + "size 5\nchunks 1\n0 5 " + sha + " 1\n5 13 " + part + "\n"},
      {"a stream past the bound",
       head + "size 5\nchunks 1\n0 5 " + sha + " 1\n5 " + streamMaxPlusOne + " " + part + "\n"},
      {"a first part in the stream before it",
       head + "size 5\nchunks 1\n0 5 " + sha + " 2\n2 0 " + part + "\n3 20 " + part + "\n"},
      {"a stream of more plain bytes than a block takes", head + "size 786432\nchunks 1\n0 786432 " + sha +
                                                              " 3\n262144 20 " + part + "\n262144 0 " + part +
                                                              "\n262144 0 " + part + "\n"},
      {"a part hash of 64 digits", head + "size 5\nchunks 1\n0 5 " + sha + " 1\n5 20 " + sha + "\n"},
      {"a part line with a fourth field",
       head + "size 5\nchunks 1\n0 5 " + sha + " 1\n5 20 " + part + " 1\n"},
      {"a part count the text cannot hold",
       head + "size 5\nchunks 1\n0 5 " + sha + " 99999999\n5 20 " + part + "\n"},
      // Version 1 has no parts.
      {"a part count in version 1", headV1 + "size 5\nchunks 1\n0 5 " + sha + " 1\n"},
      {"a part line in version 1",
       replacedIn(goodV1, "\n4194304 300000", "\n5 20 " + part + "\n4194304 300000")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkIndex read = SampleIndex();
    // No valid index has a negative size, so -1 still being there shows that the parser did not
    // write the size before it found the error.
    read.size = -1;
    EXPECT_FALSE(ParseChunkIndex(c.text, read));
    EXPECT_EQ(read.size, -1) << "a refused index leaves the result alone";
  }
}

TEST(ChunkIndexText, SitePaths) {
  EXPECT_EQ(ChunkIndexPath(u"data\\maps\\big file.pak"), "chunks/index/data/maps/big file.pak.idx");
  EXPECT_EQ(ChunkIndexPath(u"game.dat"), "chunks/index/game.dat.idx");
  // Non-ASCII names become UTF-8 and backslashes become slashes. A hex escape takes in every hex
  // digit that follows it, so a name with a letter from a to f right after an escape would need
  // its literal split there.
  EXPECT_EQ(ChunkIndexPath(u"d\u00e9j\u00e0\\\u6587.bin"),
            "chunks/index/d\xc3\xa9j\xc3\xa0/\xe6\x96\x87.bin.idx");
  Sha256Digest sha{};
  sha[0] = 0xab;
  sha[31] = 0x01;
  // The first byte's two digits name the folder, and the file name repeats them within the full 64
  // digits: ab, 60 zeros, 01.
  EXPECT_EQ(ChunkStorePath(sha), "chunks/ab/ab" + std::string(60, '0') + "01.bz2");
}

}  // namespace
