// TPngImage: PNG decoding and encoding through libpng.
//
// libpng reports errors by longjmp. The functions that call setjmp keep no
// C++ objects of their own (a longjmp past a destructor is undefined); what
// they fill lives in the caller's frame and is reached through a pointer.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <utility>

#include "platform/Graphics.h"

namespace {

// Bounds on what a PNG may make us allocate: the window's artwork is far
// smaller (the largest is a 104 x 8910 strip), and a damaged or hostile
// header must not ask for gigabytes.
constexpr uint32_t kMaxSide = 65535;
// 67,108,864 pixels, or 256 MiB at four bytes each. It is needed beside kMaxSide because two sides
// that each pass can still multiply to far more.
constexpr uint64_t kMaxPixels = uint64_t{64} << 20;

// One decode's input, cursor, error text and results. libpng hands it back both as the error
// pointer and as the io pointer, so OnReadError and ReadBytes work on the same object.
struct ReadJob {
  const uint8_t* data = nullptr;
  size_t size = 0;
  // Never exceeds size. After a successful Decode it is the length of the PNG, which the loaders
  // return.
  size_t position = 0;
  char error[256] = {};
  // Results.
  uint32_t width = 0;
  uint32_t height = 0;
  TPngFormat format = TPngFormat::RGBA;
  std::vector<uint8_t> samples;
  // Row pointers for png_read_image. They point into samples or into the drawn buffer and own
  // nothing.
  std::vector<png_bytep> rows;
  std::vector<TRgba> palette;
  // Set for a decode straight into the drawn form: the samples go here as
  // 8-bit B, G, R, A, which is a straight TPixel in memory.
  TPixelBuffer* drawn = nullptr;
};

// Keeps at most 255 characters. strncpy leaves no terminator when the message fills the space, so
// the last byte is set by hand.
void StoreError(char (&buffer)[256], const char* message) {
  std::strncpy(buffer, message ? message : "unknown error", sizeof buffer - 1);
  buffer[sizeof buffer - 1] = '\0';
}

// libpng requires that an error handler does not return. The jump lands at the setjmp in Decode,
// which then returns false with the message already stored in the job.
void OnReadError(png_structp png, png_const_charp message) {
  StoreError(static_cast<ReadJob*>(png_get_error_ptr(png))->error, message);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {
  // Ancillary-chunk complaints do not stop a picture from being shown.
}

void ReadBytes(png_structp png, png_bytep out, size_t count) {
  auto* job = static_cast<ReadJob*>(png_get_io_ptr(png));
  // Compared by subtraction, so a huge count cannot overflow a sum. With size 100 and position 90,
  // a request for 20 exceeds the 10 left and fails without reading.
  if (count > job->size - job->position) png_error(png, "unexpected end of data");
  std::memcpy(out, job->data + job->position, count);
  job->position += count;
}

// Only trivially destructible locals: see the top of the file.
bool Decode(png_structp png, png_infop info, ReadJob* job) {
  // Returns 0 when first called and non-zero when an error handler jumps back. It has to come
  // before the libpng calls below, as any of them may end in png_error.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, job, ReadBytes);
  // Must precede png_read_info, which checks the header's sides against these limits.
  png_set_user_limits(png, kMaxSide, kMaxSide);
  png_read_info(png, info);

  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  // Catches headers whose sides pass but whose area does not: 10000 x 10000 is 100,000,000 pixels,
  // above the limit. It runs before any buffer is sized from the header.
  if (static_cast<uint64_t>(width) * height > kMaxPixels) png_error(png, "image too large");
  const int colorType = png_get_color_type(png, info);
  const int bitDepth = png_get_bit_depth(png, info);

  // 16-bit samples keep their high byte: a plain cut, so that values XORed
  // at 16 bits stay XORed at 8.
  if (bitDepth == 16) png_set_strip_16(png);
  if (job->drawn) {
    // Palette entries, grey and a transparent colour all become B, G, R, A,
    // as the stored formats below are drawn.
    png_set_expand(png);
    // Grey and grey with alpha lack the colour bit. Palette images have it, and png_set_expand
    // already turns those into RGB.
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
    png_set_bgr(png);
    // Adds an opaque fourth byte only to rows that have no alpha, so every drawn pixel takes four
    // bytes.
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    // Here the format only sets the channel count of 4 for the row check below. The byte order is
    // B, G, R, A.
    job->format = TPngFormat::RGBA;
  } else if (colorType == PNG_COLOR_TYPE_PALETTE) {
    // Unpacks 1, 2 and 4-bit indices to one byte each without scaling them, so they remain valid
    // palette indices.
    png_set_packing(png);
    job->format = TPngFormat::Palette;
  } else {
    // Unlike packing, this scales the values to the full range: a 1-bit white becomes 255, not 1.
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
    const bool transparentColour = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (transparentColour) png_set_tRNS_to_alpha(png);
    // A grey image without transparency ends up as RGB, while grey with alpha, or RGB with a
    // transparent colour, ends up as RGBA.
    job->format = (colorType & PNG_COLOR_MASK_ALPHA) || transparentColour ? TPngFormat::RGBA : TPngFormat::RGB;
  }
  // Has to be requested before png_read_update_info, so that png_read_image can assemble
  // interlaced pictures from their passes.
  png_set_interlace_handling(png);
  // Applies the transformations chosen above to the info structure. From here png_get_rowbytes
  // describes the rows as they will be delivered, not as they are stored in the file.
  png_read_update_info(png, info);

  if (job->format == TPngFormat::Palette && !job->drawn) {
    png_colorp entries = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &entries, &count);
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    png_color_16p unused = nullptr;
    // tRNS may list fewer alphas than the palette has colours. With 4 colours and 2 alphas,
    // entries 2 and 3 get 255 in the loop below.
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_get_tRNS(png, info, &alpha, &alphaCount, &unused);
    job->palette.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      job->palette[static_cast<size_t>(i)] = {entries[i].red, entries[i].green, entries[i].blue,
                                              i < alphaCount ? alpha[i] : static_cast<uint8_t>(255)};
    }
  }

  const size_t rowBytes = png_get_rowbytes(png, info);
  const size_t channels = job->format == TPngFormat::Palette ? 1 : job->format == TPngFormat::RGB ? 3 : 4;
  // The row pointers and the later pixel arithmetic assume rows without padding: 10 RGB pixels
  // must take exactly 30 bytes. Any other size would make libpng write outside the places computed
  // for it.
  if (rowBytes != width * channels) png_error(png, "unexpected row layout");
  uint8_t* samples = nullptr;
  if (job->drawn) {
    // Where the system can keep them, the pixels are decoded straight into
    // the memory a window shows its layer from.
    job->drawn->system = MakeSystemPixels(static_cast<int>(width), static_cast<int>(height));
    // Without system memory the pixels go to the buffer's own vector. The height is filled in by
    // TDrawnImage::LoadFromBytes after a successful decode.
    if (!job->drawn->system) job->drawn->pixels.resize(static_cast<size_t>(width) * height);
    job->drawn->width = static_cast<int>(width);
    samples = reinterpret_cast<uint8_t*>(job->drawn->Row(0));
  } else {
    job->samples.resize(rowBytes * height);
    samples = job->samples.data();
  }
  job->rows.resize(height);
  // Rows lie back to back from the top. TDrawnImage::LoadFromBytes relies on this when it walks
  // the picture as one run of pixels.
  for (png_uint_32 y = 0; y < height; ++y) job->rows[y] = samples + y * rowBytes;
  png_read_image(png, job->rows.data());
  // Reads through the closing chunk, so that position ends just after this PNG and not after its
  // last row.
  png_read_end(png, nullptr);
  job->width = width;
  job->height = height;
  return true;
}

// The writing counterpart of ReadJob. SaveToStream fills it before Encode runs, so Encode needs no
// allocation of its own for the colour tables.
struct WriteJob {
  TMemoryStream* stream = nullptr;
  char error[256] = {};
  const TPngImage* image = nullptr;
  // PNG stores colours and alphas in separate chunks, so TPngImage's RGBA palette is split into
  // these two tables.
  std::vector<png_color> palette;
  std::vector<png_byte> alpha;
};

// Jumps back to the setjmp in Encode, which returns false. SaveToStream then turns the stored text
// into an exception.
void OnWriteError(png_structp png, png_const_charp message) {
  StoreError(static_cast<WriteJob*>(png_get_error_ptr(png))->error, message);
  png_longjmp(png, 1);
}

void WriteBytes(png_structp png, png_bytep data, size_t count) {
  // No exception may pass through libpng; the error leaves by its longjmp,
  // outside the handler.
  bool failed = false;
  try {
    static_cast<WriteJob*>(png_get_io_ptr(png))->stream->Write(data, count);
  } catch (...) {
    failed = true;
  }
  if (failed) png_error(png, "out of memory");
}

// The stream is in memory and has nothing to flush. The function must still exist: given null,
// libpng would use its default flush, which treats the io pointer as a stdio FILE.
void FlushBytes(png_structp) {}

// The order is fixed by the format: header, then palette and transparency, then png_write_info,
// the rows and the end. Tables set after png_write_info would come too late.
bool Encode(png_structp png, png_infop info, WriteJob* job) {
  if (setjmp(png_jmpbuf(png))) return false;
  const TPngImage& image = *job->image;
  png_set_write_fn(png, job, WriteBytes, FlushBytes);
  const int colorType = image.Format() == TPngFormat::Palette ? PNG_COLOR_TYPE_PALETTE
                        : image.Format() == TPngFormat::RGB   ? PNG_COLOR_TYPE_RGB
                                                              : PNG_COLOR_TYPE_RGB_ALPHA;
  // The depth is 8 for all three formats, since TPngImage holds one byte per sample or index.
  // Palette images read from 1, 2 or 4 bits are therefore written with 8.
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.Width()), static_cast<png_uint_32>(image.Height()), 8,
               colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (image.Format() == TPngFormat::Palette) {
    if (job->palette.empty()) png_error(png, "palette image without palette");
    png_set_PLTE(png, info, job->palette.data(), static_cast<int>(job->palette.size()));
    if (!job->alpha.empty()) png_set_tRNS(png, info, job->alpha.data(), static_cast<int>(job->alpha.size()), nullptr);
  }
  png_write_info(png, info);
  // image is const, so this picks the const Scanline, which neither copies shared samples nor
  // calls Changed.
  for (int y = 0; y < image.Height(); ++y) png_write_row(png, image.Scanline(y));
  png_write_end(png, nullptr);
  return true;
}

// libpng's structures, freed on every way out (a bad_alloc from a resize
// leaves Decode as an exception, not by longjmp).
struct ReadStructs {
  // When png cannot be created, info is null too, so callers need to test only info.
  explicit ReadStructs(ReadJob* job)
      : png(png_create_read_struct(PNG_LIBPNG_VER_STRING, job, OnReadError, OnWarning)),
        info(png ? png_create_info_struct(png) : nullptr) {}
  ~ReadStructs() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
  ReadStructs(const ReadStructs&) = delete;
  ReadStructs& operator=(const ReadStructs&) = delete;
  // Declared before info because members are initialised in this order and info is created from
  // png.
  png_structp png;
  png_infop info;
};

// The same ownership for writing: the destructor frees both structures whether SaveToStream
// returns or throws.
struct WriteStructs {
  explicit WriteStructs(WriteJob* job)
      : png(png_create_write_struct(PNG_LIBPNG_VER_STRING, job, OnWriteError, OnWarning)),
        info(png ? png_create_info_struct(png) : nullptr) {}
  ~WriteStructs() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }
  WriteStructs(const WriteStructs&) = delete;
  WriteStructs& operator=(const WriteStructs&) = delete;
  png_structp png;
  png_infop info;
};

}  // namespace

// Negative sides count as 0. The zeroed samples mean black for RGB, fully transparent black for
// RGBA and index 0 for a palette image, whose palette is still empty.
TPngImage::TPngImage(TPngFormat format, int width, int height)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), format_(format) {
  samples_ = std::make_shared<std::vector<uint8_t>>(RowBytes() * static_cast<size_t>(height_), uint8_t{0});
}

// Cheap: the copy shares the samples and the premultiplied pixels through their pointers.
// OwnSamples separates the samples when either image is about to be written.
TPngImage::TPngImage(const TPngImage& other)
    : TGraphic(),
      width_(other.width_),
      height_(other.height_),
      format_(other.format_),
      samples_(other.samples_),
      palette_(other.palette_),
      premultiplied_(other.premultiplied_) {}

// Copies first and then moves the copy in, so if copying throws, the target is still as it was.
TPngImage& TPngImage::operator=(const TPngImage& other) {
  if (this != &other) {
    TPngImage copy(other);
    *this = std::move(copy);
  }
  return *this;
}

int TPngImage::BytesPerPixel() const {
  switch (format_) {
    case TPngFormat::RGB: return 3;
    case TPngFormat::RGBA: return 4;
    case TPngFormat::Palette: return 1;
  }
  return 4;
}

// Reads from the current position and advances by the PNG's own length, so data that follows it
// can be read next. If decoding throws, the position does not move.
void TPngImage::LoadFromStream(TMemoryStream& stream) {
  const size_t length = LoadFromBytes(stream.Remaining());
  stream.SetPosition(stream.Position() + static_cast<int64_t>(length));
}

// The image's fields are replaced only after Decode has succeeded, so a damaged PNG leaves the old
// picture in place. Returns the number of bytes the PNG took, which may be fewer than were given.
size_t TPngImage::LoadFromBytes(std::string_view bytes) {
  ReadJob job;
  job.data = reinterpret_cast<const uint8_t*>(bytes.data());
  job.size = bytes.size();
  ReadStructs structs(&job);
  if (!structs.info) throw EPngError(u"Cannot decode a PNG image: out of memory");
  if (!Decode(structs.png, structs.info, &job)) throw EPngError(u"Invalid PNG image: " + AsciiToString(job.error));

  width_ = static_cast<int>(job.width);
  height_ = static_cast<int>(job.height);
  format_ = job.format;
  // A new vector rather than new contents for the old one: copies that share the old samples keep
  // their picture.
  samples_ = std::make_shared<std::vector<uint8_t>>(std::move(job.samples));
  palette_ = std::move(job.palette);
  Changed();
  return static_cast<size_t>(job.position);
}

void TPngImage::SaveToStream(TMemoryStream& stream) const {
  if (Empty()) throw EPngError(u"Cannot write an empty PNG image");
  WriteJob job;
  job.stream = &stream;
  job.image = this;
  if (format_ == TPngFormat::Palette) {
    for (const TRgba& entry : palette_) job.palette.push_back({entry.r, entry.g, entry.b});
    // tRNS only as long as the last entry that is not opaque.
    size_t alphaCount = palette_.size();
    while (alphaCount > 0 && palette_[alphaCount - 1].a == 255) --alphaCount;
    // Alphas 0, 255, 128, 255, 255 give a count of 3, and 0, 255, 128 are written. Decode gives
    // the missing ones 255 again.
    for (size_t i = 0; i < alphaCount; ++i) job.alpha.push_back(palette_[i].a);
  }
  WriteStructs structs(&job);
  if (!structs.info) throw EPngError(u"Cannot encode a PNG image: out of memory");
  if (!Encode(structs.png, structs.info, &job)) {
    throw EPngError(u"Cannot encode a PNG image: " + AsciiToString(job.error));
  }
}

// RGBA counts as Partial without a look at its pixels. A palette is judged by all its entries,
// whether or not a pixel uses them: only 0 and 255 give Bit, and a single 128 gives Partial.
TPngTransparency TPngImage::TransparencyMode() const {
  switch (format_) {
    case TPngFormat::RGB: return TPngTransparency::None;
    case TPngFormat::RGBA: return TPngTransparency::Partial;
    case TPngFormat::Palette: {
      TPngTransparency mode = TPngTransparency::None;
      for (const TRgba& entry : palette_) {
        if (entry.a != 0 && entry.a != 255) return TPngTransparency::Partial;
        if (entry.a == 0) mode = TPngTransparency::Bit;
      }
      return mode;
    }
  }
  return TPngTransparency::None;
}

// The static empty vector gives callers a valid reference when the image has no samples.
const std::vector<uint8_t>& TPngImage::Samples() const {
  static const std::vector<uint8_t> none;
  return samples_ ? *samples_ : none;
}

// Copy on write: samples that another image also holds are duplicated first, so the caller may
// change the result without altering that image.
std::vector<uint8_t>& TPngImage::OwnSamples() {
  if (!samples_) {
    samples_ = std::make_shared<std::vector<uint8_t>>();
  } else if (samples_.use_count() > 1) {
    samples_ = std::make_shared<std::vector<uint8_t>>(*samples_);
  }
  return *samples_;
}

// For writing. y is not checked. Fetch the pointer again after copying the image, because the copy
// shares the bytes it points to.
uint8_t* TPngImage::Scanline(int y) {
  Changed();
  return OwnSamples().data() + RowBytes() * static_cast<size_t>(y);
}

const uint8_t* TPngImage::Scanline(int y) const { return Samples().data() + RowBytes() * static_cast<size_t>(y); }

// The indices in the samples stay as they are. An index beyond the new palette reads as opaque
// black in Pixel.
void TPngImage::SetPalette(std::vector<TRgba> palette) {
  palette_ = std::move(palette);
  Changed();
}

// Colours come back straight, not premultiplied. x and y must lie inside the image, as neither is
// checked.
TRgba TPngImage::Pixel(int x, int y) const {
  const uint8_t* p = Scanline(y) + static_cast<size_t>(x) * static_cast<size_t>(BytesPerPixel());
  switch (format_) {
    case TPngFormat::RGB: return {p[0], p[1], p[2], 255};
    case TPngFormat::RGBA: return {p[0], p[1], p[2], p[3]};
    case TPngFormat::Palette: return p[0] < palette_.size() ? palette_[p[0]] : TRgba{0, 0, 0, 255};
  }
  return {};
}

// A palette image is refused because its samples are indices, not colours; ConvertToTrueColor
// makes it writable. For RGB the alpha of value is dropped.
void TPngImage::SetPixel(int x, int y, TRgba value) {
  if (format_ == TPngFormat::Palette) throw EPngError(u"SetPixel needs a truecolour image");
  uint8_t* p = Scanline(y) + static_cast<size_t>(x) * static_cast<size_t>(BytesPerPixel());
  p[0] = value.r;
  p[1] = value.g;
  p[2] = value.b;
  if (format_ == TPngFormat::RGBA) p[3] = value.a;
}

// Drops alpha without blending, so hidden colours appear: an RGBA pixel 200, 100, 50, 0 becomes a
// solid 200, 100, 50. For a palette only the entries change.
void TPngImage::RemoveTransparency() {
  if (format_ == TPngFormat::RGBA) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 3);
    const std::vector<uint8_t>& rgba = Samples();
    // i steps over four source bytes while j steps over three, so pixel 2 is read from offset 8
    // and written at 6.
    for (size_t i = 0, j = 0; j < rgb.size(); i += 4, j += 3) {
      rgb[j] = rgba[i];
      rgb[j + 1] = rgba[i + 1];
      rgb[j + 2] = rgba[i + 2];
    }
    samples_ = std::make_shared<std::vector<uint8_t>>(std::move(rgb));
    format_ = TPngFormat::RGB;
  } else if (format_ == TPngFormat::Palette) {
    for (TRgba& entry : palette_) entry.a = 255;
  }
  Changed();
}

void TPngImage::ConvertToTrueColor() {
  if (format_ != TPngFormat::Palette) return;
  // An alpha channel is made only if some palette entry is not opaque.
  const bool alpha = TransparencyMode() != TPngTransparency::None;
  TPngImage converted(alpha ? TPngFormat::RGBA : TPngFormat::RGB, width_, height_);
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) converted.SetPixel(x, y, Pixel(x, y));
  }
  *this = std::move(converted);
}

// Keeps the top-left part. The clamps mean it can only shrink: asking 50 x 300 of a 100 x 200
// image gives 50 x 200.
void TPngImage::Crop(int width, int height) {
  width = std::clamp(width, 0, width_);
  height = std::clamp(height, 0, height_);
  const size_t bpp = static_cast<size_t>(BytesPerPixel());
  std::vector<uint8_t> cropped(static_cast<size_t>(width) * static_cast<size_t>(height) * bpp);
  // Through a const reference the loop gets the reading Scanline. The other overload would first
  // duplicate shared samples that are about to be replaced.
  const TPngImage& self = *this;
  for (int y = 0; y < height; ++y) {
    std::memcpy(cropped.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * bpp, self.Scanline(y),
                static_cast<size_t>(width) * bpp);
  }
  samples_ = std::make_shared<std::vector<uint8_t>>(std::move(cropped));
  width_ = width;
  height_ = height;
  Changed();
}

// Built on the first call and kept for later ones.
const TPixelBuffer& TPngImage::Premultiplied() const {
  if (premultiplied_) return *premultiplied_;
  auto made = std::make_shared<TPixelBuffer>();
  made->width = width_;
  made->height = height_;
  made->pixels.resize(static_cast<size_t>(width_) * static_cast<size_t>(height_));
  // A palette's entries are premultiplied once, not once a pixel.
  std::vector<TPixel> entries;
  for (const TRgba& e : palette_) entries.push_back(PremultipliedPixel(e));
  for (int y = 0; y < height_; ++y) {
    const uint8_t* s = Scanline(y);
    TPixel* d = made->Row(y);
    switch (format_) {
      case TPngFormat::RGB:
        for (int x = 0; x < width_; ++x, s += 3) d[x] = MakePixel(s[0], s[1], s[2]);
        break;
      case TPngFormat::RGBA:
        for (int x = 0; x < width_; ++x, s += 4) d[x] = PremultipliedPixel({s[0], s[1], s[2], s[3]});
        break;
      case TPngFormat::Palette:
        // An index without an entry is drawn black, matching Pixel.
        for (int x = 0; x < width_; ++x) d[x] = s[x] < entries.size() ? entries[s[x]] : MakePixel(0, 0, 0);
        break;
    }
  }
  // Stored only when complete, so an exception while building leaves no half-filled cache.
  premultiplied_ = std::move(made);
  return *premultiplied_;
}

const TPixelBuffer& TDrawnImage::Premultiplied() const {
  static const TPixelBuffer none;
  return pixels_ ? *pixels_ : none;
}

// Decodes into a fresh buffer and premultiplies it in place, without the intermediate samples that
// TPngImage keeps. The new pixels replace the old ones only at the end, so a failed load keeps the
// previous picture.
size_t TDrawnImage::LoadFromBytes(std::string_view bytes) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "B, G, R, A bytes read as a TPixel");
  auto pixels = std::make_shared<TPixelBuffer>();
  ReadJob job;
  job.data = reinterpret_cast<const uint8_t*>(bytes.data());
  job.size = bytes.size();
  job.drawn = pixels.get();
  {
    // The inner block frees libpng's structures before the pass over the pixels.
    ReadStructs structs(&job);
    if (!structs.info) throw EPngError(u"Cannot decode a PNG image: out of memory");
    if (!Decode(structs.png, structs.info, &job)) {
      throw EPngError(u"Invalid PNG image: " + AsciiToString(job.error));
    }
  }
  pixels->width = static_cast<int>(job.width);
  pixels->height = static_cast<int>(job.height);
  // Premultiplied where they lie, each channel rounded as TPngImage rounds.
  uint32_t alphas = 0xFF;
  TPixel* const begin = pixels->Row(0);
  for (TPixel* p = begin; p != begin + static_cast<size_t>(job.width) * job.height; ++p) {
    const uint8_t a = PixelA(*p);
    alphas &= a;
    // Opaque pixels are skipped, as multiplying by full alpha would not change them.
    if (a != 255) *p = PremultipliedPixel({PixelR(*p), PixelG(*p), PixelB(*p), a});
  }
  opaque_ = alphas == 0xFF;
  pixels_ = std::move(pixels);
  return static_cast<size_t>(job.position);
}
