// ZkUseCLibPng: the PNG loader of the loader table, over libpng 1.6 reading through the
// library's stream functions. It produces ARGB8, RGB24, 8-bit grey or an 8-bit palette.
// Depends on libpng (and zlib under it), ZkBaseImage, ZkStream, ZkMemory and
// ZkBaseImageLoaderSupport (its log line).
// Pure: no operating-system calls.
//
// Image files are outside input: libpng's user limits are set, every size is checked in
// 64 bits against the image cap before anything is allocated, and a decode that fails for
// any reason (truncated or corrupt data, a refused size, no memory) frees everything,
// reports -1 and writes one log line with libpng's reason. Never a partial image.
// - Ancillary chunks are skipped unread by libpng (it reads past them without allocating
//   them): the loader uses none, and libpng would otherwise allocate whatever length a
//   text chunk declares, since it only warns about the chunk size limit.
// - While the image data is read, libpng's benign errors are errors: a zlib checksum that
//   fails after the last row, or compressed data left over after it, makes the file corrupt.
// - The size in the header costs nothing to claim: the first rows, about 64 KiB of them (one
//   row at least), are decoded into a piece of their own, and the picture is allocated only
//   once they have decoded from the file's data. A small file that claims a huge picture but
//   holds no data for it is refused having cost that piece. An interlaced file's rows are
//   those of its passes, in the file's order: its piece holds the pixels of its first pass
//   rows (about 64 KiB of them, one row at least), packed, and they are put in their places
//   once the picture is made.
// - Once the last row is complete, libpng still inflates whatever compressed data follows
//   before it can tell that there was too much; the stream reader stops it after a small
//   budget, so the work stays in proportion to the image.
//
// WARNING: libpng reports errors by longjmp. The function that arms the jump (DecodePng)
// keeps every resource in the caller's PngReadState and holds no object with a destructor,
// so the caller can release whatever the decode had made when the jump lands.
#include <csetjmp>
#include <cstring>

#include <png.h>

#include "ZkBaseImageLoad.h"
#include "ZkBaseImageLoaderSupport.h"
#include "ZkMemory.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkUseCLibPng.cpp"

namespace {

// The library asks for the 1.6 series; libpng accepts any 1.6.x for this string.
constexpr char kPngVersion[] = "1.6.12";
constexpr png_uint_32 kPngMaxSide = 1000000;          // libpng's own default, stated
constexpr png_alloc_size_t kPngChunkMax = 8000000;  // largest chunk libpng allocates
// Bytes libpng may read after the last row: the end of the zlib stream and the chunk frames
// around it need a few dozen.
constexpr int64_t kPngReadAfterRowsMax = 65536;
// The first rows decoded before the picture is made hold about this many bytes.
constexpr size_t kPngFirstRowsBytes = 64 * 1024;

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// One decode: the stream, the bytes left in it, and everything the decode allocates.
struct PngReadState {
  StreamRef* stream;
  int64_t remaining;  // bytes from the position at install time to the end, less those read
  png_structp png;
  png_infop info;
  void* piece;   // the first rows, before the picture is made
  void* passRow; // an interlaced file's pass row as libpng puts it out, at its picture places
  void* pixels;
  bool readingRows;        // png_read_image is running
  bool interlaced;
  png_uint_32 height;
  int64_t readAfterRows;   // bytes read since the last row was complete
  char message[160];  // why the decode failed
};

void SetMessage(PngReadState* st, const char* text) {
  size_t n = 0;
  for (; text && text[n] && n + 1 < sizeof(st->message); n++) st->message[n] = text[n];
  st->message[n] = 0;
}

[[noreturn]] void PngError(png_structp png, png_const_charp message) {
  SetMessage(static_cast<PngReadState*>(png_get_error_ptr(png)), message);
  png_longjmp(png, 1);
}

// Warnings (ancillary chunks dropped and the like) change nothing the caller sees.
void PngWarning(png_structp, png_const_charp) {}

void PngStreamRead(png_structp png, png_bytep data, size_t length) {
  PngReadState* st = static_cast<PngReadState*>(png_get_io_ptr(png));
  if (length == 0) return;
  if (st->remaining < 0 || uint64_t(st->remaining) < length) png_error(png, "Read Error");
  if (st->readingRows) {
    const bool rowsDone = st->interlaced ? png_get_current_pass_number(png) >= 7
                                         : png_get_current_row_number(png) >= st->height;
    if (rowsDone) {
      st->readAfterRows += int64_t(length);
      if (st->readAfterRows > kPngReadAfterRowsMax) png_error(png, "Too much image data");
    }
  }
  // A short read is an error too, whatever the stream counts as an item.
  if (st->stream->funcs.Read(data, length, 1, st->stream->data) != 1) png_error(png, "Read Error");
  st->remaining -= int64_t(length);
}

// Measures the bytes from the stream's position to its end and makes the stream libpng's
// input.
int InstallPngStreamReader(png_structp png, PngReadState* st, StreamRef* stream) {
  st->stream = stream;
  const int64_t position = stream->funcs.Tell(stream->data);
  stream->funcs.Seek(stream->data, 0, 2);
  const int64_t end = stream->funcs.Tell(stream->data);
  stream->funcs.Seek(stream->data, position, 0);
  st->remaining = position >= 0 && end > position ? end - position : 0;
  png_set_read_fn(png, st, PngStreamRead);
  return 0;
}

// The result layout by colour type and tRNS: channels per decoded pixel.
int ResultChannels(int colorType, bool trns) {
  switch (colorType) {
    case PNG_COLOR_TYPE_PALETTE:
      return 1;
    case PNG_COLOR_TYPE_GRAY:
      return trns ? 4 : 1;
    case PNG_COLOR_TYPE_RGB:
      return trns ? 4 : 3;
    default:
      return 4;
  }
}

void SetResultFormat(PngReadState* st, BaseImage* image, int colorType, bool trns) {
  ColorFormat* f = &image->format;
  switch (ResultChannels(colorType, trns)) {
    case 1:
      if (colorType == PNG_COLOR_TYPE_GRAY) {
        SetGray8ColorFormat(f);
        return;
      }
      break;
    case 3:
      SetRGB24ColorFormat(f);
      return;
    default:
      SetARGB8ColorFormat(f);
      return;
  }
  // Palette: min(entries, 256) entries from the file's R, G, B. Without tRNS their alpha
  // is 0; with it the first entries take the tRNS values and the rest of the palette 255.
  SetPalette8ColorFormat(f);
  png_colorp plte = nullptr;
  int count = 0;
  if (png_get_PLTE(st->png, st->info, &plte, &count) == 0) count = 0;
  if (count > 256) count = 256;
  png_bytep trnsAlpha = nullptr;
  int trnsCount = 0;
  if (trns && png_get_tRNS(st->png, st->info, &trnsAlpha, &trnsCount, nullptr) == 0) trnsCount = 0;
  if (!trnsAlpha) trnsCount = 0;
  for (int i = 0; i < count; i++) {
    const uint8_t a = !trns ? 0 : i < trnsCount ? trnsAlpha[i] : 255;
    f->palette[i] = PaletteEntry{plte[i].blue, plte[i].green, plte[i].red, a};
  }
  if (trns) {
    f->aWidth = 8;
    f->aShift = 24;
    f->aMask = 0xFF000000u;
  }
}

// The bytes of the pixels of pass `pass` in picture row y (0 when the row has none of them).
size_t PassRowBytes(png_uint_32 width, png_uint_32 y, int pass, size_t pixelBytes) {
  if (!PNG_ROW_IN_INTERLACE_PASS(y, pass)) return 0;
  return size_t(PNG_PASS_COLS(width, pass)) * pixelBytes;
}

// Copies `count` pixels of N bytes between a packed row and every step-th pixel of a row.
template <size_t N>
void MoveSpacedPixels(png_bytep packed, png_bytep at, png_uint_32 count, size_t step, bool toRow) {
  for (png_uint_32 i = 0; i < count; i++, at += step * N, packed += N) {
    if (toRow) {
      std::memcpy(at, packed, N);
    } else {
      std::memcpy(packed, at, N);
    }
  }
}

// Copies the pixels of pass `pass` between a picture row (at their columns) and a packed row.
void MovePassPixels(png_bytep packed, png_bytep row, png_uint_32 width, int pass, size_t pixelBytes, bool toRow) {
  const png_uint_32 count = PNG_PASS_COLS(width, pass);
  const size_t step = size_t(PNG_PASS_COL_OFFSET(pass));
  png_bytep at = row + size_t(PNG_PASS_START_COL(pass)) * pixelBytes;
  switch (pixelBytes) {
    case 1:
      MoveSpacedPixels<1>(packed, at, count, step, toRow);
      return;
    case 3:
      MoveSpacedPixels<3>(packed, at, count, step, toRow);
      return;
    default:
      MoveSpacedPixels<4>(packed, at, count, step, toRow);
      return;
  }
}

// Where the rows of an interlaced file stand: pass and picture row of the next png_read_row.
struct PassPosition {
  int pass;
  png_uint_32 y;
};

// Decodes an interlaced file's first pass rows, their pixels packed into st->piece, until the
// next would take the piece past about 64 KiB (one row at least). Returns where it stopped.
PassPosition ReadFirstPassRows(PngReadState* st, png_uint_32 width, png_uint_32 height, size_t rowBytes,
                               size_t pixelBytes, int passes) {
  png_structp png = st->png;
  st->passRow = ZK_ALLOC(rowBytes);
  if (!st->passRow) png_error(png, "Out of memory");
  std::memset(st->passRow, 0, rowBytes);
  const size_t pieceBytes = rowBytes > kPngFirstRowsBytes ? rowBytes : kPngFirstRowsBytes;
  st->piece = ZK_ALLOC(pieceBytes);
  if (!st->piece) png_error(png, "Out of memory");
  png_bytep piece = static_cast<png_bytep>(st->piece);
  png_bytep passRow = static_cast<png_bytep>(st->passRow);
  size_t used = 0;
  for (int pass = 0; pass < passes; pass++) {
    for (png_uint_32 y = 0; y < height; y++) {
      const size_t bytes = PassRowBytes(width, y, pass, pixelBytes);
      if (bytes > 0 && used > 0 && used + bytes > kPngFirstRowsBytes) return PassPosition{pass, y};
      // A row without pixels of this pass takes nothing from the file.
      png_read_row(png, passRow, nullptr);
      if (bytes > 0) {
        MovePassPixels(piece + used, passRow, width, pass, pixelBytes, false);
        used += bytes;
      }
    }
  }
  return PassPosition{passes, 0};
}

// Puts the packed pixels of the first pass rows, up to `end`, in their places in the picture.
void PlaceFirstPassRows(const PngReadState* st, png_bytep pixels, png_uint_32 width, png_uint_32 height,
                        size_t rowBytes, size_t pixelBytes, PassPosition end) {
  png_bytep piece = static_cast<png_bytep>(st->piece);
  for (int pass = 0; pass <= end.pass && pass < 7; pass++) {
    const png_uint_32 rows = pass == end.pass ? end.y : height;
    for (png_uint_32 y = 0; y < rows; y++) {
      const size_t bytes = PassRowBytes(width, y, pass, pixelBytes);
      if (bytes == 0) continue;
      MovePassPixels(piece, pixels + size_t(y) * rowBytes, width, pass, pixelBytes, true);
      piece += bytes;
    }
  }
}

int DecodePng(PngReadState* st, BaseImage* image, int headerOnly) {
  png_structp png = st->png;
  png_infop info = st->info;
  if (setjmp(png_jmpbuf(png))) return -1;

  InstallPngStreamReader(png, st, st->stream);
  png_set_sig_bytes(png, 0);
  png_set_user_limits(png, kPngMaxSide, kPngMaxSide);
  png_set_chunk_malloc_max(png, kPngChunkMax);
  // Every chunk but IHDR, PLTE, tRNS, IDAT and IEND (known or not) is skipped.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
  const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;

  png_set_strip_16(png);
  png_set_packing(png);
  png_set_packswap(png);
  png_set_bgr(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  // The tRNS colour is compared at the file's depth, before 16-bit samples are cut.
  if (trns && (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_RGB)) png_set_tRNS_to_alpha(png);
  if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA || (colorType == PNG_COLOR_TYPE_GRAY && trns)) png_set_gray_to_rgb(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);

  const int channels = ResultChannels(colorType, trns);
  const size_t rowBytes = png_get_rowbytes(png, info);
  if (png_get_bit_depth(png, info) != 8 || png_get_channels(png, info) != channels ||
      rowBytes != size_t(width) * size_t(channels)) {
    png_error(png, "Unexpected decoded layout");
  }
  const uint64_t total = BaseImage_CheckedSize(int64_t(rowBytes), int64_t(height));
  if (total == 0 || rowBytes > size_t(INT32_MAX)) png_error(png, "Image too large");

  SetResultFormat(st, image, colorType, trns);
  image->width = int32_t(width);
  image->height = int32_t(height);
  image->pitch = int32_t(rowBytes);
  if (headerOnly) return 0;

  // The rows are read as libpng reads a whole image (every row of every pass, in order). The
  // first ones go into a piece of their own when the picture is larger than that piece: only
  // once they have decoded is the picture made.
  const size_t pieceRows = rowBytes >= kPngFirstRowsBytes ? 1 : kPngFirstRowsBytes / rowBytes;
  const bool usePiece = pieceRows < height;
  st->interlaced = interlace != PNG_INTERLACE_NONE;
  st->height = height;
  st->readingRows = true;
  png_set_benign_errors(png, 0);
  // Where the rows go on once the picture is made.
  PassPosition next{0, 0};
  if (usePiece && st->interlaced) {
    next = ReadFirstPassRows(st, width, height, rowBytes, size_t(channels), passes);
  } else if (usePiece) {
    st->piece = ZK_ALLOC(pieceRows * rowBytes);
    if (!st->piece) png_error(png, "Out of memory");
    png_bytep piece = static_cast<png_bytep>(st->piece);
    for (png_uint_32 y = 0; y < png_uint_32(pieceRows); y++) png_read_row(png, piece + size_t(y) * rowBytes, nullptr);
    next.y = png_uint_32(pieceRows);
  }
  if (st->passRow) {
    MemFree(st->passRow);
    st->passRow = nullptr;
  }
  st->pixels = ZK_ALLOC(size_t(total));
  if (!st->pixels) png_error(png, "Out of memory");
  png_bytep pixels = static_cast<png_bytep>(st->pixels);
  if (st->piece) {
    if (st->interlaced) {
      PlaceFirstPassRows(st, pixels, width, height, rowBytes, size_t(channels), next);
    } else {
      std::memcpy(pixels, st->piece, pieceRows * rowBytes);
    }
    MemFree(st->piece);
    st->piece = nullptr;
  }
  for (int pass = next.pass; pass < passes; pass++) {
    for (png_uint_32 y = pass == next.pass ? next.y : 0; y < height; y++) {
      png_read_row(png, pixels + size_t(y) * rowBytes, nullptr);
    }
  }
  st->readingRows = false;
  // After the image the file's chunks only need to be well-formed: libpng's own leniency
  // (a palette index past the palette, extra zero-length IDAT chunks) applies again.
  png_set_benign_errors(png, 1);
  png_read_end(png, nullptr);

  image->pixels = st->pixels;
  st->pixels = nullptr;
  return 0;
}

// "ＰＮＧ画像の読み込みに失敗しました : <reason> in LoadPngImage"
void LogPngFailure(const char* reason) { ImageLoad_LogFailure(ZK_W("ＰＮＧ"), reason, ZK_W("LoadPngImage")); }

}  // namespace

int LoadPngImage(StreamRef* stream, BaseImage* image, int headerOnly) {
  uint8_t signature[8] = {};
  const size_t got = stream->funcs.Read(signature, 1, 8, stream->data);
  stream->funcs.Seek(stream->data, 0, 0);
  if (got != 8 || std::memcmp(signature, kPngSignature, 8) != 0) return -1;

  PngReadState st;
  std::memset(&st, 0, sizeof(st));
  st.stream = stream;
  st.png = png_create_read_struct(kPngVersion, &st, PngError, PngWarning);
  if (!st.png) {
    LogPngFailure("png_create_read_struct failed");
    return -1;
  }
  st.info = png_create_info_struct(st.png);
  int result = -1;
  if (!st.info) {
    SetMessage(&st, "png_create_info_struct failed");
  } else {
    result = DecodePng(&st, image, headerOnly);
  }
  if (st.piece) MemFree(st.piece);
  if (st.passRow) MemFree(st.passRow);
  if (st.pixels) MemFree(st.pixels);
  png_destroy_read_struct(&st.png, st.info ? &st.info : nullptr, nullptr);
  if (result != 0) {
    std::memset(image, 0, sizeof(*image));
    LogPngFailure(st.message);
    return -1;
  }
  return 0;
}
