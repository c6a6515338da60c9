// The image pack: the launcher's reader (TPngPack) against packs made by an
// independent writer (make_pack_fixtures.py), and the packaging tool's
// writer (moltrane/ImagePackWriter.h) against both.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "GraphicsTestSupport.h"
#include "PngPack.h"
#include "moltrane/ImagePackWriter.h"
#include "platform/Resources.h"
#ifndef _WIN32
#include "platform/Headless.h"
#endif

namespace {

// Gives the 20 raw digest bytes, not hex text, so the result can be compared directly with the end
// of a stored pack.
std::string Sha1(std::string_view bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// A view into the pack's own memory, with nothing copied. It may dangle once the pack loads again
// or is destroyed, so a caller that needs the bytes beyond that has to copy them first.
std::string_view PackData(const TPngPack& pack) {
  return {reinterpret_cast<const char*>(pack.Data().Memory()), static_cast<size_t>(pack.Data().Size())};
}

// Keeps the order of the index, which is the reverse of the order in which the entries are stored.
std::vector<int32_t> Ids(const TPngPack& pack) {
  std::vector<int32_t> ids;
  for (const PackEntry& e : pack.Index()) ids.push_back(e.Id);
  return ids;
}

TRgba At(TPngPack& pack, int32_t id, int x, int y) {
  TPngImage image;
  pack.GetImage(id, image);
  return image.Pixel(x, y);
}

class ImagePackTest : public testing::Test {
 protected:
  // Runs before each test, but the registration behind it happens once per process.
  void SetUp() override { InstallPackFixtures(); }
};

TEST_F(ImagePackTest, UnscramblesWithTheDigestCyclically) {
  TPngPack pack(fixture::kSkinPack);
  const std::string_view stored = FindRcData(fixture::kSkinPack);
  const std::string_view plain = PackData(pack);
  // A stored pack is the scrambled bytes followed by the 20-byte SHA-1 of the plain bytes. The
  // digest serves as both key and checksum.
  const std::string_view digest = stored.substr(stored.size() - 20);
  ASSERT_EQ(plain.size(), stored.size() - 20);
  ASSERT_GT(plain.size(), 40u);
  // Byte 20 is where the key starts over, and byte 39 is the last of the second round; the size
  // check above makes sure both exist.
  EXPECT_EQ(static_cast<uint8_t>(plain[20]), static_cast<uint8_t>(stored[20] ^ digest[0]));
  EXPECT_EQ(static_cast<uint8_t>(plain[39]), static_cast<uint8_t>(stored[39] ^ digest[19]));
  for (size_t i = 0; i < plain.size(); ++i) {
    ASSERT_EQ(static_cast<uint8_t>(plain[i]), static_cast<uint8_t>(stored[i] ^ digest[i % 20])) << i;
  }
  EXPECT_EQ(Sha1(plain), digest);
  EXPECT_EQ(plain.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
}

TEST_F(ImagePackTest, ASingleImageGivesAnIndexOfOneEntry) {
  TPngPack pack(fixture::kSingleImage);
  ASSERT_EQ(pack.Index().size(), 1u);
  EXPECT_EQ(pack.Index()[0].Id, 9);
  EXPECT_EQ(pack.Index()[0].Offset, 0u);
  EXPECT_EQ(At(pack, 9, 0, 0), (TRgba{1, 2, 3, 255}));
}

TEST_F(ImagePackTest, TheIndexIsReadFromTheEndAndTheLastDuplicateWins) {
  // The reader walks the 12-byte entries back from the end and stops at the one whose offset is 0,
  // the first stored. A lookup takes the first match in that order, so of two entries with id 8
  // the one stored last is found.
  TPngPack pack(fixture::kThreeEntries);
  // Stored E1 (7, at 0), E2 (8), E3 (8): read E3, E2, E1.
  EXPECT_EQ(Ids(pack), (std::vector<int32_t>{8, 8, 7}));
  ASSERT_EQ(pack.Index().size(), 3u);
  // The ids alone cannot tell the two entries of id 8 apart; their falling offsets show that E3
  // was read before E2.
  EXPECT_GT(pack.Index()[0].Offset, pack.Index()[1].Offset);
  EXPECT_GT(pack.Index()[1].Offset, 0u);
  EXPECT_EQ(pack.Index()[2].Offset, 0u);
  EXPECT_EQ(At(pack, 8, 0, 0), (TRgba{0, 0, 255, 255}));  // E3, not E2's green
  EXPECT_EQ(At(pack, 7, 0, 0), (TRgba{255, 0, 0, 255}));
}

TEST_F(ImagePackTest, DecodesTheBackgroundAndEveryStoredFormat) {
  TPngPack pack(fixture::kSkinPack);
  EXPECT_EQ(Ids(pack), (std::vector<int32_t>{54, 53, 52, 51, 50, -1}));

  TPngImage image;
  pack.GetImage(-1, image);
  ASSERT_EQ(image.Format(), TPngFormat::RGBA);
  ASSERT_EQ(image.Width(), 5);
  ASSERT_EQ(image.Height(), 4);
  // Each pixel has its own colour, so swapped rows or columns would show. Alpha is 64 * x, limited
  // to 255: column 4 would give 256, which does not fit a byte.
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(image.Pixel(x, y), (TRgba{static_cast<uint8_t>(40 * x + 10), static_cast<uint8_t>(50 * y + 20), 200,
                                          static_cast<uint8_t>(std::min(255, 64 * x))}));
    }
  }

  // The same image object is reused for each id, so a decode also has to replace the format, size
  // and palette left by the one before.
  pack.GetImage(50, image);
  ASSERT_EQ(image.Format(), TPngFormat::RGB);
  EXPECT_EQ(image.Pixel(2, 1), (TRgba{200, 100, 7, 255}));

  // 2-bit palette: one index a byte, tRNS for the first three entries.
  pack.GetImage(51, image);
  ASSERT_EQ(image.Format(), TPngFormat::Palette);
  EXPECT_EQ(image.Palette(), (std::vector<TRgba>{{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0}, {10, 20, 30, 255}}));
  for (int x = 0; x < 4; ++x) EXPECT_EQ(image.Scanline(0)[x], x);
  // The palette has entries with alpha 128 and 0, and the fourth, which tRNS does not cover, is
  // opaque.
  EXPECT_EQ(image.TransparencyMode(), TPngTransparency::Partial);

  pack.GetImage(52, image);  // grey becomes RGB
  ASSERT_EQ(image.Format(), TPngFormat::RGB);
  EXPECT_EQ(image.Pixel(1, 1), (TRgba{255, 255, 255, 255}));
  EXPECT_EQ(image.Pixel(1, 0), (TRgba{85, 85, 85, 255}));

  pack.GetImage(53, image);  // 16 bits a sample: the high bytes
  ASSERT_EQ(image.Format(), TPngFormat::RGBA);
  EXPECT_EQ(image.Pixel(1, 0), (TRgba{0x12, 0xAB, 0xFE, 0x80}));

  // PNG interlacing works in tiles of 8 by 8. At 9 by 9 the image reaches into the next tile both
  // ways, and comparing each pixel would reveal one put in the wrong place by a pass.
  pack.GetImage(54, image);  // interlaced
  ASSERT_EQ(image.Width(), 9);
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 9; ++x) {
      ASSERT_EQ(image.Pixel(x, y), (TRgba{static_cast<uint8_t>(20 * x), static_cast<uint8_t>(20 * y), 99, 255}));
    }
  }
}

// The skin is decoded straight into its drawn form: every stored format
// must come out as the decoded picture would be drawn.
TEST_F(ImagePackTest, TheDrawnFormOfEveryStoredFormatIsWhatThePictureDraws) {
  TPngPack pack(fixture::kSkinPack);
  for (const int32_t id : Ids(pack)) {
    SCOPED_TRACE(id);
    TPngImage image;
    pack.GetImage(id, image);
    TDrawnImage drawn;
    pack.GetDrawnImage(id, drawn);
    ASSERT_EQ(drawn.Width(), image.Width());
    ASSERT_EQ(drawn.Height(), image.Height());
    EXPECT_EQ(DrawnPixels(drawn), DrawnPixels(image));
    // Worked out from the decoded picture's pixels, so the flag of the drawn form is checked
    // against an independent answer.
    bool opaque = true;
    for (const TPixel p : DrawnPixels(image)) opaque = opaque && PixelA(p) == 255;
    EXPECT_EQ(drawn.Opaque(), opaque);
  }
  // Decoded once: later calls, and copies of what they give, share the
  // pixels (the two windows draw the skin's megabytes from one buffer).
  TDrawnImage first;
  TDrawnImage again;
  pack.GetDrawnImage(-1, first);
  pack.GetDrawnImage(-1, again);
  // Addresses are compared, not pixels: equal contents in two buffers would not prove sharing.
  EXPECT_EQ(&first.Premultiplied(), &again.Premultiplied());
  EXPECT_EQ(&first.Clone()->Premultiplied(), &first.Premultiplied());
  EXPECT_FALSE(first.Opaque());
  EXPECT_TRUE(TDrawnImage().Empty());
#ifdef _WIN32
  // On Windows in the memory a layered window shows from.
  EXPECT_NE(first.Premultiplied().system, nullptr);
  // The pixels are in the system memory alone, with no second copy in the vector. Code that wants
  // them has to go through Row(), as DrawnPixels does.
  EXPECT_TRUE(first.Premultiplied().pixels.empty());
#endif
}

TEST_F(ImagePackTest, AnIdNotInTheIndexRaisesAndChangesNothing) {
  TPngPack pack(fixture::kSkinPack);
  // The pack holds -1 and 50 to 54. The ids tried here lie just outside those, between them, and
  // at both ends of the int32_t range, where the message must still show the right sign and
  // digits.
  const struct {
    int32_t id;
    const char16_t* message;
  } cases[] = {
      {-2, u"-2 - no such image!"},
      {0, u"0 - no such image!"},
      {55, u"55 - no such image!"},
      {INT32_MIN, u"-2147483648 - no such image!"},
      {INT32_MAX, u"2147483647 - no such image!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // A 1 by 1 image of a known colour is passed in, so that a failed call which had cleared or
    // resized it would be noticed.
    TPngImage image = SolidPng(TPngFormat::RGB, 1, 1, {4, 5, 6, 255});
    // Handlers are tried in order, so EPngError has to stand before the broader Exception;
    // otherwise a decoding error could not be told from a missing id.
    try {
      pack.GetImage(c.id, image);
      ADD_FAILURE() << "found";
    } catch (const EPngError&) {
      ADD_FAILURE() << "a PNG error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(image.Width(), 1);
    EXPECT_EQ(image.Pixel(0, 0), (TRgba{4, 5, 6, 255}));
    TDrawnImage drawn;
    try {
      pack.GetDrawnImage(c.id, drawn);
      ADD_FAILURE() << "found drawn";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_TRUE(drawn.Empty());
  }
  // The pack still works after the failed lookups. Pixel (4, 0) of the background is 40 * 4 + 10 =
  // 170, 20 and 200, with its alpha limited to 255.
  EXPECT_EQ(At(pack, -1, 4, 0), (TRgba{170, 20, 200, 255}));

  // A null name loads nothing, so the index is empty and even the background's id is not found.
  TPngPack empty(nullptr);
  TPngImage image;
  EXPECT_THROW(empty.GetImage(-1, image), Exception);
}

TEST_F(ImagePackTest, AnImageThatCannotBeDecodedRaisesThePngError) {
  TPngPack pack(fixture::kOffsetPastTheEnd);
  // The bad offset does not stop the pack from loading: both entries are in the index, and the
  // error appears when image 2 is asked for.
  EXPECT_EQ(Ids(pack), (std::vector<int32_t>{2, 1}));
  TPngImage image = SolidPng(TPngFormat::RGB, 1, 1, {7, 7, 7, 255});
  EXPECT_THROW(pack.GetImage(2, image), EPngError);
  EXPECT_EQ(image.Pixel(0, 0), (TRgba{7, 7, 7, 255}));
  TDrawnImage drawn;
  EXPECT_THROW(pack.GetDrawnImage(2, drawn), EPngError);
  EXPECT_TRUE(drawn.Empty());
  // One undecodable image leaves the others usable.
  EXPECT_EQ(At(pack, 1, 0, 0), (TRgba{4, 5, 6, 255}));
}

TEST_F(ImagePackTest, LoadingAgainGivesTheSameIndexAndANullNameChangesNothing) {
  TPngPack pack(nullptr);
  EXPECT_EQ(pack.Data().Size(), 0);
  EXPECT_TRUE(pack.Index().empty());

  // The skin is loaded over another pack, and the index must then hold its 6 entries, not 9: a
  // load replaces what was there.
  pack.Load(fixture::kThreeEntries);
  pack.Load(fixture::kSkinPack);
  // Copied into a string, since the view would refer to memory that the next Load may replace.
  const std::string data(PackData(pack));
  const std::vector<int32_t> ids = Ids(pack);
  EXPECT_EQ(ids.size(), 6u);
  pack.Load(fixture::kSkinPack);
  EXPECT_EQ(PackData(pack), data);
  EXPECT_EQ(Ids(pack), ids);

  // Null after a successful load keeps the pack as it was; it does not empty it.
  pack.Load(nullptr);
  EXPECT_EQ(PackData(pack), data);
  EXPECT_EQ(Ids(pack), ids);
  EXPECT_EQ(At(pack, 50, 0, 0), (TRgba{0, 0, 7, 255}));
}

#ifndef _WIN32
// The launcher decodes a picture ahead of its use on a worker thread while
// the window thread asks the same pack for others (or the same one).
TEST(ImagePackThreadsTest, ThreadsAskingAtOnceGetThePicturesAsStored) {
  // Pictures of some size with busy content, so that decoding takes long
  // enough for the threads to meet.
  std::vector<moltrane::PackImage> images;
  // A fixed start value makes the same pictures on each run. The arithmetic is unsigned, so
  // overflow wraps around as intended, and the top byte is used because the low bits of such a
  // generator repeat quickly.
  uint32_t noise = 12345;
  for (int32_t id : {-1, 52, 53, 57, 58, 59}) {
    TPngImage image = SolidPng(TPngFormat::RGBA, 320, 240, {0, 0, 0, 255});
    for (int y = 0; y < image.Height(); ++y) {
      for (int x = 0; x < image.Width(); ++x) {
        noise = noise * 1103515245u + 12345u;
        // The id goes into the green channel (-1 becomes 255), so a picture returned for the wrong
        // id would differ in each pixel.
        image.SetPixel(x, y, {static_cast<uint8_t>(noise >> 24), static_cast<uint8_t>(id), static_cast<uint8_t>(x), 255});
      }
    }
    images.push_back({id, PngBytes(image)});
  }
  // Ids 300 and 301 are outside the fixture ids, so registering them does not replace a fixture
  // pack.
  Headless::RegisterRcData(301, moltrane::BuildImagePack(images));
  std::vector<TPngImage> expected;
  // Decoded from the PNG bytes directly on this thread, without a pack, to give the concurrent
  // results something independent to be compared with.
  for (const auto& image : images) expected.push_back(DecodePng(image.png));
  const auto same = [](const TPngImage& a, const TPngImage& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int y = 0; y < a.Height(); ++y) {
      for (int x = 0; x < a.Width(); ++x) {
        if (!(a.Pixel(x, y) == b.Pixel(x, y))) return false;
      }
    }
    return true;
  };

  for (int round = 0; round < 5; ++round) {
    // A new pack for each round, so that the threads meet on its first use again and not on state
    // left by an earlier round.
    TPngPack shared(301);
    constexpr int kThreads = 4;
    // Sized before the threads start. Each thread writes to its own row and its own error string,
    // so the results need no lock and no vector grows while another thread uses it.
    std::vector<std::vector<TPngImage>> got(kThreads, std::vector<TPngImage>(images.size()));
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is captured by value because the loop changes t while the threads run.
      // The rest is captured by reference and outlives them, as they are joined within the round.
      threads.emplace_back([&, t] {
        // Half the threads walk the ids backwards, so that both the same
        // picture and different pictures are asked for at once.
        for (size_t k = 0; k < images.size(); ++k) {
          // With six images, an even thread takes 0, 1, 2 and so on while an odd one takes 5, 4,
          // 3.
          const size_t i = t % 2 == 0 ? k : images.size() - 1 - k;
          // An exception leaving a thread function would end the whole process, so its text is
          // kept for the main thread to report.
          try {
            shared.GetImage(images[i].id, got[t][i]);
          } catch (const std::exception& e) {
            errors[t] += std::string(e.what()) + "; ";
          }
        }
      });
    }
    // Joining comes before the checks: the results may not be read earlier, and a failing ASSERT
    // returns from the test, which would destroy threads still joinable and terminate the process.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
      ASSERT_EQ(errors[t], "") << "round " << round << " thread " << t;
      for (size_t i = 0; i < images.size(); ++i) {
        ASSERT_TRUE(same(got[t][i], expected[i])) << "round " << round << " thread " << t << " id " << images[i].id;
      }
    }
  }
}
#endif

using ImagePackDeathTest = ImagePackTest;

// GoogleTest runs suites whose name ends in DeathTest ahead of the others, so these child
// processes are started before the thread test has run. The alias gives that name to the same
// fixture.
TEST_F(ImagePackDeathTest, AMissingDamagedOrMalformedPackEndsTheProcessWithCode1) {
  // The 31 bytes leave 11 after the 20-byte digest, one too few for a 12-byte entry. With no entry
  // of offset 0, the walk back from the end has nothing to stop it before the start of the data.
  const struct {
    int id;
    const char* what;
  } cases[] = {
      {fixture::kMissing, "missing"},
      {fixture::kDigestDamaged, "digest byte changed"},
      {fixture::kPayloadDamaged, "stored byte changed"},
      {fixture::kNoZeroOffset, "no entry of offset 0"},
      {fixture::kWalkPastTheStart, "no entry of offset 0, not a whole number of entries"},
      {fixture::kShorterThanAnEntry, "31 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Nothing is shown: the child writes nothing to stderr.
    EXPECT_EXIT(TPngPack pack(c.id), testing::ExitedWithCode(1), "^$");
    // Also over a pack loaded before.
    EXPECT_EXIT(
        {
          TPngPack pack(fixture::kSkinPack);
          pack.Load(c.id);
        },
        testing::ExitedWithCode(1), "^$");
  }
}

// --- the writer ------------------------------------------------------------

std::vector<moltrane::PackImage> ThreeImages() {
  // One image for each of the three pixel formats, with a negative id and gaps between the others,
  // so ids cannot be mistaken for positions.
  return {{-1, PngBytes(SolidPng(TPngFormat::RGBA, 4, 3, {1, 2, 3, 4}))},
          {50, PngBytes(SolidPng(TPngFormat::RGB, 2, 2, {9, 8, 7, 255}))},
          {157, PngBytes(SolidPng(TPngFormat::Palette, 5, 1, {0, 10, 20, 255}))}};
}

uint32_t Le32(std::string_view bytes, size_t at) {
  uint32_t v = 0;
  // Starts from the highest byte, so 01 02 00 00 gives 0x0201, or 513. The cast to uint8_t keeps a
  // byte of 0x80 or more from being sign-extended over the others.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return v;
}

TEST(ImagePackWriterTest, StoresImagesThenEntriesAndScramblesByTheDigestCyclically) {
  const std::vector<moltrane::PackImage> images = ThreeImages();
  const std::string plain = moltrane::BuildPlainImagePack(images);
  size_t offset = 0;
  for (const auto& image : images) {
    EXPECT_EQ(plain.substr(offset, image.png.size()), image.png);
    offset += image.png.size();
  }
  // Three entries of 12 bytes follow the images: id, length and offset, 4 bytes each.
  ASSERT_EQ(plain.size(), offset + 36);
  // The first entry has offset 0, which is the mark that ends the reader's walk; each later offset
  // is the sum of the lengths before it.
  uint32_t expectedOffset = 0;
  for (size_t k = 0; k < 3; ++k) {
    const size_t at = offset + 12 * k;
    EXPECT_EQ(static_cast<int32_t>(Le32(plain, at)), images[k].id);
    EXPECT_EQ(Le32(plain, at + 4), images[k].png.size());
    EXPECT_EQ(Le32(plain, at + 8), expectedOffset);
    expectedOffset += static_cast<uint32_t>(images[k].png.size());
  }

  const std::string stored = moltrane::BuildImagePack(images);
  const std::string digest = Sha1(plain);
  ASSERT_EQ(stored.size(), plain.size() + 20);
  EXPECT_EQ(stored.substr(plain.size()), digest);
  EXPECT_EQ(static_cast<uint8_t>(stored[20]), static_cast<uint8_t>(plain[20] ^ digest[0]));
  EXPECT_EQ(static_cast<uint8_t>(stored[39]), static_cast<uint8_t>(plain[39] ^ digest[19]));
  // Byte 40 begins the third round of the key, so it uses digest byte 0 again.
  EXPECT_EQ(static_cast<uint8_t>(stored[40]), static_cast<uint8_t>(plain[40] ^ digest[0]));
  EXPECT_EQ(stored, moltrane::ScrambleImagePack(plain));
}

TEST_F(ImagePackTest, TheWriterRebuildsTheIndependentlyMadePacks) {
  // kThreeEntries cannot be rebuilt this way: it holds id 8 twice, and the writer refuses repeated
  // ids.
  for (int id : {fixture::kSkinPack, fixture::kSingleImage}) {
    SCOPED_TRACE(id);
    TPngPack pack(id);
    const std::string_view plain = PackData(pack);
    // The images in stored order (the index read backwards), each up to
    // the next one's offset and the last one up to the index.
    std::vector<PackEntry> stored(pack.Index().rbegin(), pack.Index().rend());
    const size_t indexStart = plain.size() - 12 * stored.size();
    std::vector<moltrane::PackImage> images;
    for (size_t k = 0; k < stored.size(); ++k) {
      // Lengths are taken from neighbouring offsets, which works because the images lie back to
      // back. The rebuilt pack must then match byte for byte, digest included.
      const size_t end = k + 1 < stored.size() ? stored[k + 1].Offset : indexStart;
      images.push_back({stored[k].Id, std::string(plain.substr(stored[k].Offset, end - stored[k].Offset))});
    }
    EXPECT_EQ(moltrane::BuildImagePack(images), FindRcData(id));
  }
}

TEST(ImagePackWriterTest, RefusesWhatTheLauncherCouldNotIndex) {
  // A valid PNG, so that in the duplicate case the repeated id is the one thing to object to.
  const std::string png = PngBytes(SolidPng(TPngFormat::RGB, 1, 1, {}));
  // Without images there would be no entry of offset 0 to end the reader's walk. An empty image
  // would give the next one the same offset, and if it came first, two entries would have offset
  // 0.
  const struct {
    const char* what;
    std::vector<moltrane::PackImage> images;
    const char* message;
  } cases[] = {
      {"no images", {}, "an image pack needs at least one image"},
      {"an empty image", {{1, png}, {2, ""}}, "image 2 is not a PNG datastream"},
      {"not a PNG", {{1, "GIF89a..."}}, "image 1 is not a PNG datastream"},
      {"the same id twice", {{-1, png}, {5, png}, {-1, png}}, "image -1 is given twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      moltrane::BuildImagePack(c.images);
      ADD_FAILURE() << "built";
    } catch (const moltrane::ImagePackError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

#ifndef _WIN32
TEST(ImagePackWriterTest, TheLauncherReadsWhatTheWriterWrote) {
  const std::vector<moltrane::PackImage> images = ThreeImages();
  Headless::RegisterRcData(300, moltrane::BuildImagePack(images));
  TPngPack pack(300);
  // Written as -1, 50, 157 and read from the end, so the ids come back reversed.
  EXPECT_EQ(Ids(pack), (std::vector<int32_t>{157, 50, -1}));
  for (const auto& image : images) {
    TPngImage decoded;
    pack.GetImage(image.id, decoded);
    // Encoding the decoded image again gives the same bytes because the originals came from this
    // same encoder; a PNG from another writer could differ here and still be decoded correctly.
    EXPECT_EQ(PngBytes(decoded), image.png) << image.id;
  }
}
#endif

}  // namespace
