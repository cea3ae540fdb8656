// ZkUseCLibTiff: the TIFF loader of the loader table, over libtiff 4 reading through the
// library's stream functions. libtiff's RGBA conversion turns the strips into RGBA (every
// layout it supports: bilevel, grey, palette, RGB, YCbCr, with or without alpha, 8 or 16
// bits, LogLuv), and the result is always ARGB8 with top-down rows and straight alpha:
// libtiff multiplies unassociated alpha into the colour, so such files are read as if their
// alpha were associated (the samples as stored), and associated alpha is divided out here
// (for 16-bit samples before they are narrowed to 8 bits).
// Only the codecs the library builds into libtiff are taken: none, LZW, PackBits,
// ThunderScan, NeXT, CCITT RLE, RLE/W, Group 3, Group 4, SGILog, SGILog24, Deflate (both
// tags), PixarLog, JPEG and old-style JPEG. A file of another compression is refused here,
// whatever the libtiff at hand could decode.
// Depends on libtiff, ZkBaseImageLoaderSupport, ZkMemory. Pure.
//
// A TIFF file is outside input: libtiff gets the image cap as its allocation limit, the
// sizes are checked in 64 bits first, and a strip that cannot be decoded whole (corrupt or
// cut data) fails the load: so does a decode in which the codec reported an error or the end
// of its data before the rows (libtiff's fax codecs then fill the rows white and go on), and
// an uncompressed file whose strips need more bytes than it holds. CCITT RLE/W files, whose
// valid rows libtiff's decoder misreads with a report of bad code words, load as libtiff reads
// them, those reports and all, while each strip holds a word of data for each row.
// Uncompressed strips may share their bytes (a picture of repeated strips), but all their
// samples are at most 1,032 times the file's bytes, what Deflate makes of a byte at most: such
// a file costs no more than a Deflate file of its size can, and one whose strips need more is
// refused before anything is made. Buffers the codec writes or the put routines read have the
// codec's own size of their rows (whole sampling blocks for subsampled YCbCr) and are never
// cleared. A strip is decoded whole at once when the data the file holds for it can fill it (by
// the most its codec makes of a byte) or the rows decoded so far justify it, and otherwise a
// piece of about 64 KiB at a time; the picture is made once the first piece has decoded and
// grows with the rows decoded (to at most 8 times them) until they justify the whole of it. So
// a small file that claims a huge picture but holds no data for it is refused having cost
// little more than its data fills. Failures give -1 and one log line with libtiff's message.
#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <tiffio.h>

#include "ZkBaseImageLoad.h"
#include "ZkBaseImageLoaderSupport.h"
#include "ZkMemory.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkUseCLibTiff.cpp"

namespace {

constexpr ZkWChar kFormatName[] = ZK_W("ＴＩＦＦ");
constexpr ZkWChar kFunctionName[] = ZK_W("LoadTiffImage");

// libtiff's client handle for one decode.
struct TiffStreamClient {
  StreamRef* stream;
  int64_t end;  // the stream's end position, measured when the loader starts
  char message[256];
  // Set while rows decode: an error the codec reported (it may go on, filling the rows it
  // could not decode), and the fax codecs' report that the data ended before the rows did
  // (they then fill every further row white and only warn).
  bool decodeError;
  bool dataEnded;
};

TiffStreamClient* ClientOf(thandle_t handle) { return static_cast<TiffStreamClient*>(handle); }

tmsize_t TiffStreamRead(thandle_t handle, void* buffer, tmsize_t size) {
  TiffStreamClient* c = ClientOf(handle);
  const int64_t left = c->end - c->stream->funcs.Tell(c->stream->data);
  if (size > left) size = tmsize_t(left);
  if (size <= 0) return 0;
  return tmsize_t(c->stream->funcs.Read(buffer, 1, uint64_t(size), c->stream->data));
}

tmsize_t TiffStreamWriteNone(thandle_t, void*, tmsize_t size) { return size; }

toff_t TiffStreamSeek(thandle_t handle, toff_t offset, int whence) {
  TiffStreamClient* c = ClientOf(handle);
  c->stream->funcs.Seek(c->stream->data, int64_t(offset), whence == 1 ? 1 : whence == 2 ? 2 : 0);
  return toff_t(c->stream->funcs.Tell(c->stream->data));
}

int TiffStreamClose(thandle_t) { return 0; }
toff_t TiffStreamSize(thandle_t handle) { return toff_t(ClientOf(handle)->end); }
int TiffStreamMapNone(thandle_t, void**, toff_t*) { return 0; }
void TiffStreamUnmapNone(thandle_t, void*, toff_t) {}

// The first error is kept for the log line; warnings are not shown, but the one that says the
// data ended before the rows did is noted.
int TiffKeepError(TIFF*, void* userData, const char* module, const char* format, va_list args) {
  TiffStreamClient* c = static_cast<TiffStreamClient*>(userData);
  c->decodeError = true;
  if (c->message[0] == 0) {
    char text[200];
    std::vsnprintf(text, sizeof(text), format, args);
    std::snprintf(c->message, sizeof(c->message), "%s: %s", module ? module : "libtiff", text);
  }
  return 1;
}
int TiffNoteWarning(TIFF*, void* userData, const char*, const char* format, va_list) {
  constexpr char kEnded[] = "Premature EOF";
  if (format && std::strncmp(format, kEnded, sizeof(kEnded) - 1) == 0) {
    static_cast<TiffStreamClient*>(userData)->dataEnded = true;
  }
  return 1;
}

bool IsFaxCompression(uint16_t compression) {
  return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW ||
         compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
}

bool IsBuiltInCompression(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_THUNDERSCAN:
    case COMPRESSION_NEXT:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_SGILOG:
    case COMPRESSION_SGILOG24:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PIXARLOG:
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
      return true;
    default:
      return false;
  }
}

// The kind of alpha the file declares in its first extra sample (EXTRASAMPLE_*), or -1.
int DeclaredAlpha(TIFF* tif) {
  uint16_t count = 0;
  uint16_t* kinds = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) || count < 1 || !kinds) return -1;
  return kinds[0];
}

// Marks the file's unassociated alpha as associated, so that libtiff hands out the samples
// as stored instead of multiplying the alpha into them. False when libtiff refuses.
bool ReadAlphaAsStored(TIFF* tif) {
  uint16_t count = 0;
  uint16_t* kinds = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) || count < 1 || !kinds) return false;
  uint16_t* copy = static_cast<uint16_t*>(ZK_ALLOC(size_t(count) * sizeof(uint16_t)));
  if (!copy) return false;
  std::memcpy(copy, kinds, size_t(count) * sizeof(uint16_t));
  copy[0] = EXTRASAMPLE_ASSOCALPHA;
  const int set = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, count, copy);
  MemFree(copy);
  return set == 1;
}

// Associated alpha divided out, as straight alpha: min(v x 255 / a, 255); 0 where a is 0.
void DivideAlphaOut(uint8_t* pixel) {
  const unsigned a = pixel[3];
  if (a == 255) return;
  for (int c = 0; c < 3; c++) {
    const unsigned v = a == 0 ? 0 : pixel[c] * 255u / a;
    pixel[c] = uint8_t(v > 255 ? 255 : v);
  }
}

// A 16-bit sample narrowed to 8 bits with rounding, as libtiff narrows.
inline uint32_t Narrow16(uint32_t v) { return (v + 128) / 257; }

// A piece of decoded rows holds about this many bytes (at least one row, or one sampling
// block of YCbCr rows): the codec writes a piece, then its rows are put into the picture.
constexpr uint64_t kPieceBytes = 64 * 1024;
// What the rows decoded so far justify: the picture, and the buffer of a strip decoded from
// its start, grow to at most this many times the rows decoded, so that a small file that
// claims a huge picture costs no more than its data fills before it fails.
constexpr uint64_t kGrowth = 8;

// Decodes a strip-organised file through libtiff's RGBA conversion: rows are decoded by
// libtiff's codecs and converted by the put routine picked for the file's layout. A strip that
// may be decoded whole is, into one buffer. Otherwise contiguous samples go on row after row
// through the scanline interface (the strip decoded once, a piece at a time, into one buffer
// of a piece); planes (each plane's strip is a stream of its own) go on plane after plane by
// scanlines, each plane's strip decoded once into a buffer that grows with its rows;
// subsampled YCbCr (whose rows exist only as whole sampling blocks) and PackBits (whose runs
// may cross rows) are decoded from the strip's start in growing pieces. Old-style JPEG is only
// ever decoded a whole strip at a time, the fax codecs only ever by scanlines.
struct StripReader {
  TIFF* tif;
  TIFFRGBAImage* img;
  TiffStreamClient* client;
  uint32_t width;
  uint32_t rowAlign;  // rows of one YCbCr sampling block: pieces end on block rows
  bool byRows;        // contiguous samples read through the scanline interface
  bool wholeStrips;   // old-style JPEG: a strip is only ever read whole
  bool rowsOnly;      // the fax codecs: strips are only ever read through the scanline interface
  bool wordRows;      // CCITT RLE/W: rows start on 16-bit words, and its decoder's code errors pass
  bool planesByRows;  // planes not read whole are read plane after plane by scanlines
  bool uncompressed;
  uint64_t mostPerByte;  // the most bytes one byte of the codec's data decodes to; 0: no bound
  int64_t end;        // the stream's end position
  tmsize_t scanline;  // bytes of one row of one plane (rows read through the scanline interface)
  int planeCount;     // planes read per strip (1 for contiguous samples)
  int colourPlanes;   // of those, the colour planes (1 or 3; the alpha plane follows)
  bool swapPlanes;    // the red and blue planes handed to the put routine changed over
  uint16_t planes[4];
  uint8_t* samples;  // decoded rows, planeCount planes, planeStride bytes apart
  uint64_t sampleBytes;
  size_t planeStride;
  const char* failure;
};

// libtiff loads a strip as its byte count says before decoding it (a count above 1 MiB cut
// to ten times the strip's decoded size and 4 KiB), and fails when the count is 0 or the
// file ends first; but the rows of an uncompressed strip asked for whole it reads straight
// from the file, whatever the count. The same check for those, so that such a file fails
// as a compressed one does.
bool UncompressedStripHeld(StripReader& r, uint32_t strip) {
  uint64_t count = TIFFGetStrileByteCount(r.tif, strip);
  const uint64_t offset = TIFFGetStrileOffset(r.tif, strip);
  const uint64_t stripSize = uint64_t(TIFFStripSize(r.tif));
  if (count > 1024 * 1024 && stripSize != 0 && (count - 4096) / 10 > stripSize) count = stripSize * 10 + 4096;
  const uint64_t end = r.end > 0 ? uint64_t(r.end) : 0;
  if (count == 0 || offset > end || count > end - offset) {
    r.failure = "strip data past the end of the file";
    return false;
  }
  return true;
}

// The most bytes one byte of a strip's data can decode to, for the codecs whose output is so
// bounded; 0 for the others. A Deflate stream gives at most 1,032 bytes a byte; a PackBits run
// at most 128 bytes for its two; an LZW code takes at least 9 bits and gives at most one string
// of the code table, whose strings are never longer than its 5,119 entries.
uint64_t MostBytesPerByte(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
      return 1;
    case COMPRESSION_PACKBITS:
      return 64;
    case COMPRESSION_LZW:
      return 5120;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return 1032;
    default:
      return 0;
  }
}

// What the codec said while a strip decoded: forgotten before each decode call.
void StartDecode(StripReader& r) {
  r.client->decodeError = false;
  r.client->dataEnded = false;
}

// False when a decode call that returned success had the codec report an error (but the code
// errors of CCITT RLE/W: wordRows) or the end of its data before the rows it was asked for:
// the rows it then made up are not taken.
bool DecodeWasSound(StripReader& r) {
  if (r.client->dataEnded) {
    r.failure = "the strip's data ends before its rows";
    return false;
  }
  if (r.client->decodeError && !r.wordRows) {
    r.failure = r.client->message[0] ? r.client->message : "corrupt strip data";
    return false;
  }
  return true;
}


// Makes reader.samples hold at least `bytes`; what it held is not kept. The codec writes
// every byte that is read back, so nothing is cleared.
bool ReserveSamples(StripReader& r, uint64_t bytes) {
  if (bytes <= r.sampleBytes) return true;
  if (r.samples) MemFree(r.samples);
  r.samples = static_cast<uint8_t*>(ZK_ALLOC(size_t(bytes)));
  r.sampleBytes = r.samples ? bytes : 0;
  if (!r.samples) r.failure = "out of memory";
  return r.samples != nullptr;
}

// The codec's size of rows [0, rows) of a strip of one plane: whole sampling blocks for
// subsampled YCbCr. 0 when it cannot be had.
uint64_t StripRowsBytes(StripReader& r, uint32_t rows) {
  if (rows == 0) return 0;
  const tmsize_t size = TIFFVStripSize(r.tif, rows);
  return size > 0 ? uint64_t(size) : 0;
}

// For CCITT RLE/W: the data the file holds for the strip that starts at stripRow (its byte
// count, as far as the file reaches) holds a 16-bit word for each of its `rows` rows, but
// that the last may lack its second byte.
bool StripHoldsAWordARow(StripReader& r, uint32_t stripRow, uint32_t rows) {
  const uint32_t strip = TIFFComputeStrip(r.tif, stripRow, 0);
  const uint64_t offset = TIFFGetStrileOffset(r.tif, strip);
  const uint64_t end = r.end > 0 ? uint64_t(r.end) : 0;
  const uint64_t held = offset < end ? std::min<uint64_t>(TIFFGetStrileByteCount(r.tif, strip), end - offset) : 0;
  return (held + 1) / 2 >= rows;
}

// Uncompressed rows are read from the file as they are, and strips may share their bytes
// (each strip's own bytes lie in the file: UncompressedStripHeld); but the samples of all
// strips are at most what Deflate makes of the file's bytes at most, so that a file whose
// strips repeat the same bytes costs no more than a Deflate file of its size can.
bool UncompressedDataFits(StripReader& r, uint32_t height, uint32_t rowsPerStrip) {
  const uint32_t fullStrips = height / rowsPerStrip;
  const uint32_t lastRows = height % rowsPerStrip;
  const uint64_t full = StripRowsBytes(r, rowsPerStrip);
  const uint64_t last = lastRows ? StripRowsBytes(r, lastRows) : 0;
  if (full == 0 || (lastRows && last == 0)) return false;
  const uint64_t fileBytes = r.end > 0 ? uint64_t(r.end) : 0;
  const uint64_t perByte = MostBytesPerByte(COMPRESSION_ADOBE_DEFLATE);
  const uint64_t most = fileBytes > UINT64_MAX / perByte ? UINT64_MAX : fileBytes * perByte;
  // Each plane's strips within an equal share of that.
  const uint64_t share = most / uint64_t(r.planeCount);
  return last <= share && (fullStrips == 0 || full <= (share - last) / fullStrips);
}

// True when the data the file holds for every plane of the strip that starts at stripRow
// (its byte count, as far as the file reaches) can fill the strip's `rows` rows: such a strip
// is decoded whole at once, into a buffer the size of its rows.
bool StripDataCanFill(StripReader& r, uint32_t stripRow, uint32_t rows) {
  const uint64_t bytes = StripRowsBytes(r, rows);
  if (r.mostPerByte == 0 || bytes == 0) return false;
  const uint64_t end = r.end > 0 ? uint64_t(r.end) : 0;
  for (int k = 0; k < r.planeCount; k++) {
    const uint32_t strip = TIFFComputeStrip(r.tif, stripRow, r.planes[k]);
    const uint64_t offset = TIFFGetStrileOffset(r.tif, strip);
    if (offset >= end) return false;
    const uint64_t held = std::min<uint64_t>(TIFFGetStrileByteCount(r.tif, strip), end - offset);
    if (held < (bytes + r.mostPerByte - 1) / r.mostPerByte) return false;
  }
  return true;
}

// Decodes rows [0, rows) of the strip that starts at stripRow into reader.samples, each plane
// in a buffer of the codec's own size of those rows (libtiff decodes a strip from its start).
// False on a decode failure (reader.failure says why when it was not libtiff).
bool DecodeStripRows(StripReader& r, uint32_t stripRow, uint32_t rows) {
  const uint64_t planeBytes = StripRowsBytes(r, rows);
  const uint64_t total = BaseImage_CheckedSize(int64_t(planeBytes), r.planeCount);
  if (planeBytes == 0 || total == 0) {
    r.failure = "image too large";
    return false;
  }
  if (!ReserveSamples(r, total)) return false;
  r.planeStride = size_t(planeBytes);
  for (int k = 0; k < r.planeCount; k++) {
    const uint32_t strip = TIFFComputeStrip(r.tif, stripRow, r.planes[k]);
    if (r.uncompressed && !UncompressedStripHeld(r, strip)) return false;
    StartDecode(r);
    if (TIFFReadEncodedStrip(r.tif, strip, r.samples + size_t(k) * size_t(planeBytes), tmsize_t(planeBytes)) < 0 ||
        !DecodeWasSound(r)) {
      return false;
    }
  }
  return true;
}

// Makes reader.samples hold at least `bytes` (at most `most`), keeping what it held; it grows
// to twice what it held at least, so that rows decoded a piece at a time are copied few times.
bool GrowSamples(StripReader& r, uint64_t bytes, uint64_t most) {
  if (bytes <= r.sampleBytes) return true;
  const uint64_t want = std::min<uint64_t>(most, std::max<uint64_t>(bytes, 2 * r.sampleBytes));
  uint8_t* grown = static_cast<uint8_t*>(MemResize(r.samples, size_t(want), ZK_THIS_FILE, __LINE__));
  if (!grown) {
    r.failure = "out of memory";
    return false;
  }
  r.samples = grown;
  r.sampleBytes = want;
  return true;
}

// Decodes the `rows` rows of every plane of the strip that starts at stripRow into
// reader.samples, the planes planeStride bytes apart: plane after plane through the scanline
// interface, so that each plane's strip (a stream of its own) is decoded once from its start,
// a piece of `pieceRows` rows at a time, the buffer growing with the rows decoded.
bool DecodePlanesByRows(StripReader& r, uint32_t stripRow, uint32_t rows, uint32_t pieceRows) {
  const uint64_t planeBytes = StripRowsBytes(r, rows);
  const uint64_t total = BaseImage_CheckedSize(int64_t(planeBytes), r.planeCount);
  const uint64_t line = uint64_t(r.scanline);
  if (planeBytes == 0 || total == 0 || planeBytes != uint64_t(rows) * line) {
    r.failure = "image too large";
    return false;
  }
  r.planeStride = size_t(planeBytes);
  for (int k = 0; k < r.planeCount; k++) {
    for (uint32_t done = 0; done < rows;) {
      const uint32_t n = std::min(pieceRows, rows - done);
      if (!GrowSamples(r, uint64_t(k) * planeBytes + uint64_t(done + n) * line, total)) return false;
      for (uint32_t i = done; i < done + n; i++) {
        StartDecode(r);
        uint8_t* at = r.samples + size_t(k) * size_t(planeBytes) + size_t(i) * size_t(line);
        if (TIFFReadScanline(r.tif, at, stripRow + i, r.planes[k]) < 0 || !DecodeWasSound(r)) return false;
      }
      done += n;
    }
  }
  return true;
}

// Decodes the file's rows [row, row + n) of contiguous samples, which follow the rows read
// before in the same strip, into reader.samples, one scanline after another.
bool DecodeNextRows(StripReader& r, uint32_t row, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) {
    StartDecode(r);
    if (TIFFReadScanline(r.tif, r.samples + size_t(i) * size_t(r.scanline), row + i, 0) < 0 || !DecodeWasSound(r)) {
      return false;
    }
  }
  return true;
}

// Rows [from, from + n) of the rows in reader.samples (from: 0 for rows read through the
// scanline interface, a whole number of sampling blocks into a strip otherwise), converted
// into n rows of `raster` (width pixels each): the first at `raster`, each next one `step`
// pixels after the end of the one before (0: the row below, -2 x width: the row above).
void PutRows(StripReader& r, uint32_t from, uint32_t n, uint32_t* raster, int32_t step) {
  const size_t offset = size_t(StripRowsBytes(r, from));
  TIFFRGBAImage* img = r.img;
  if (img->isContig) {
    img->put.contig(img, raster, 0, 0, r.width, n, 0, step, r.samples + offset);
    return;
  }
  const size_t plane = r.planeStride;
  unsigned char* p0 = r.samples + offset;
  unsigned char* p1 = r.colourPlanes == 3 ? p0 + plane : p0;
  unsigned char* p2 = r.colourPlanes == 3 ? p1 + plane : p0;
  unsigned char* pa = img->alpha ? p0 + size_t(r.colourPlanes) * plane : nullptr;
  if (r.swapPlanes) std::swap(p0, p2);
  img->put.separate(img, raster, 0, 0, r.width, n, 0, step, p0, p1, p2, pa);
}

// One pixel stored as the bytes B, G, R, A.
inline void StoreBgra(uint32_t* at, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  if constexpr (std::endian::native == std::endian::little) {
    *at = b | g << 8 | r << 16 | a << 24;
  } else {
    uint8_t* p = reinterpret_cast<uint8_t*>(at);
    p[0] = uint8_t(b);
    p[1] = uint8_t(g);
    p[2] = uint8_t(r);
    p[3] = uint8_t(a);
  }
}

// Three bytes R, G, B (and one more byte, read but not used) as the pixel B, G, R, 255 in the
// host's order: the four bytes read as one little-endian word, their order turned.
inline uint32_t BgraOfRgb(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::little) {
    v = (v << 24) | ((v << 8) & 0xFF0000u) | ((v >> 8) & 0xFF00u) | (v >> 24);  // byte swap
    return v >> 8 | 0xFF000000u;
  } else {
    return v | 0xFFu;  // read big-endian: R G B x, and the bytes B, G, R, A are wanted
  }
}

// 8-bit RGB without alpha, contiguous: what libtiff's own routine does for this layout, with
// the pixels stored B, G, R, A as the image keeps them, so no pass over the rows follows.
// Three samples a pixel (the usual case) take a word at a time, but for each row's last pixel,
// whose fourth byte may lie past the decoded data.
void PutBgra8Contig(TIFFRGBAImage* img, uint32_t* cp, uint32_t, uint32_t, uint32_t w, uint32_t h, int32_t fromskew,
                    int32_t toskew, unsigned char* pp) {
  const int samples = img->samplesperpixel;
  for (; h > 0; --h) {
    uint32_t x = w;
    if (samples == 3) {
      for (; x >= 5; x -= 4, cp += 4, pp += 12) {
        cp[0] = BgraOfRgb(pp);
        cp[1] = BgraOfRgb(pp + 3);
        cp[2] = BgraOfRgb(pp + 6);
        cp[3] = BgraOfRgb(pp + 9);
      }
      for (; x >= 2; x--, cp++, pp += 3) *cp = BgraOfRgb(pp);
    }
    for (; x > 0; --x) {
      StoreBgra(cp++, pp[0], pp[1], pp[2], 255);
      pp += samples;
    }
    cp += toskew;
    pp += fromskew * samples;
  }
}

// libtiff's packed RGBA value (red in the low byte) with red and blue changed over: as stored
// in the host's order, the bytes B, G, R, A.
inline uint32_t SwapRedBlue(uint32_t v) { return (v & 0xFF00FF00u) | (v & 0xFFu) << 16 | (v >> 16 & 0xFFu); }

// 8-bit RGB with alpha, contiguous, stored B, G, R, A: the alpha as stored, or (Divide)
// associated alpha divided out. Four samples a pixel (the usual case) take a word at a time.
template <bool Divide>
void PutBgraAlpha8Contig(TIFFRGBAImage* img, uint32_t* cp, uint32_t, uint32_t, uint32_t w, uint32_t h,
                         int32_t fromskew, int32_t toskew, unsigned char* pp) {
  const int samples = img->samplesperpixel;
  for (; h > 0; --h) {
    if (!Divide && samples == 4 && std::endian::native == std::endian::little) {
      for (uint32_t x = 0; x < w; x++) {
        uint32_t v;
        std::memcpy(&v, pp + size_t(x) * 4, 4);
        cp[x] = SwapRedBlue(v);
      }
      cp += w;
      pp += size_t(w) * 4;
    } else {
      for (uint32_t x = w; x > 0; --x) {
        StoreBgra(cp, pp[0], pp[1], pp[2], pp[3]);
        if (Divide) DivideAlphaOut(reinterpret_cast<uint8_t*>(cp));
        cp++;
        pp += samples;
      }
    }
    cp += toskew;
    pp += fromskew * samples;
  }
}

// 16-bit RGB, contiguous, narrowed by libtiff's table and stored B, G, R, A: opaque, or
// (Alpha) with the fourth sample as alpha, as stored.
template <bool Alpha>
void PutBgra16Contig(TIFFRGBAImage* img, uint32_t* cp, uint32_t, uint32_t, uint32_t w, uint32_t h, int32_t fromskew,
                     int32_t toskew, unsigned char* pp) {
  const int samples = img->samplesperpixel;
  const uint8_t* narrow = img->Bitdepth16To8;
  const uint16_t* wp = reinterpret_cast<const uint16_t*>(pp);
  for (; h > 0; --h) {
    for (uint32_t x = w; x > 0; --x) {
      StoreBgra(cp++, narrow[wp[0]], narrow[wp[1]], narrow[wp[2]], Alpha ? narrow[wp[3]] : 255);
      wp += samples;
    }
    cp += toskew;
    wp += fromskew * samples;
  }
}

// 16-bit colour with associated alpha stored as straight 8-bit B, G, R, A: the alpha is
// divided out at 16 bits, then each sample is narrowed (narrowed first, a pixel of alpha 1
// would only keep 0 or 255 in its colours).
inline void StoreStraight16(uint32_t* at, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  if (a == 0) {
    *at = 0;
    return;
  }
  auto divide = [a](uint32_t v) {
    const uint64_t s = (uint64_t(v) * 65535 + a / 2) / a;
    return Narrow16(s > 65535 ? 65535 : uint32_t(s));
  };
  StoreBgra(at, divide(r), divide(g), divide(b), Narrow16(a));
}

// libtiff's put routines for 16-bit RGB with associated alpha, replaced by ones that divide
// the alpha out before narrowing. Same arguments as libtiff's: w x h pixels to cp, skews in
// pixels after each row.
void PutStraight16Contig(TIFFRGBAImage* img, uint32_t* cp, uint32_t, uint32_t, uint32_t w, uint32_t h,
                         int32_t fromskew, int32_t toskew, unsigned char* pp) {
  const int samples = img->samplesperpixel;
  const uint16_t* wp = reinterpret_cast<const uint16_t*>(pp);
  for (; h > 0; --h) {
    for (uint32_t x = w; x > 0; --x) {
      StoreStraight16(cp++, wp[0], wp[1], wp[2], wp[3]);
      wp += samples;
    }
    cp += toskew;
    wp += fromskew * samples;
  }
}

void PutStraight16Separate(TIFFRGBAImage*, uint32_t* cp, uint32_t, uint32_t, uint32_t w, uint32_t h,
                           int32_t fromskew, int32_t toskew, unsigned char* r, unsigned char* g, unsigned char* b,
                           unsigned char* a) {
  const uint16_t* wr = reinterpret_cast<const uint16_t*>(r);
  const uint16_t* wg = reinterpret_cast<const uint16_t*>(g);
  const uint16_t* wb = reinterpret_cast<const uint16_t*>(b);
  const uint16_t* wa = reinterpret_cast<const uint16_t*>(a);
  for (; h > 0; --h) {
    for (uint32_t x = 0; x < w; x++) StoreStraight16(cp++, wr[x], wg[x], wb[x], wa[x]);
    const uint32_t step = w + uint32_t(fromskew);
    wr += step;
    wg += step;
    wb += step;
    wa += step;
    cp += toskew;
  }
}

// One YCbCr pixel turned into RGB by libtiff's conversion of the file's coefficients and
// stored B, G, R, A (opaque).
inline void StoreYCbCr(TIFFYCbCrToRGB* ycbcr, uint32_t* at, uint32_t y, int32_t cb, int32_t cr) {
  uint32_t r, g, b;
  TIFFYCbCrtoRGB(ycbcr, y, cb, cr, &r, &g, &b);
  StoreBgra(at, r, g, b, 255);
}

// 8-bit YCbCr, contiguous, in sampling blocks of H x V luma samples and then Cb and Cr, each
// pixel turned into RGB by libtiff's conversion and stored B, G, R, A: what libtiff's routines
// for the file's sampling do, for every sampling at once. The blocks of the last column and
// row may reach past the picture; their samples there are skipped. The rows of one block row
// lie w + toskew pixels apart.
template <int H, int V>
void PutBgraYCbCrContig(TIFFRGBAImage* img, uint32_t* cp, uint32_t, uint32_t, uint32_t w, uint32_t h, int32_t,
                        int32_t toskew, unsigned char* pp) {
  TIFFYCbCrToRGB* ycbcr = img->ycbcr;
  const ptrdiff_t rowStep = ptrdiff_t(w) + toskew;
  const uint32_t wholeColumns = w / H * H;
  for (uint32_t top = 0; top < h; top += V) {
    uint32_t* out = cp + ptrdiff_t(top) * rowStep;
    if (h - top >= uint32_t(V)) {
      const unsigned char* const wholeEnd = pp + size_t(wholeColumns / H) * (H * V + 2);
      for (; pp != wholeEnd; pp += H * V + 2, out += H) {
        const int32_t cb = pp[H * V];
        const int32_t cr = pp[H * V + 1];
#pragma GCC unroll 4
        for (int dy = 0; dy < V; dy++) {
#pragma GCC unroll 4
          for (int dx = 0; dx < H; dx++) StoreYCbCr(ycbcr, out + dy * rowStep + dx, pp[dy * H + dx], cb, cr);
        }
      }
      out -= wholeColumns;
      if (wholeColumns == w) continue;
    }
    // The last block row or column: as much of each block as the picture holds.
    const uint32_t rows = std::min<uint32_t>(V, h - top);
    for (uint32_t left = h - top >= uint32_t(V) ? wholeColumns : 0; left < w; left += H, pp += H * V + 2) {
      const uint32_t columns = std::min<uint32_t>(H, w - left);
      const int32_t cb = pp[H * V];
      const int32_t cr = pp[H * V + 1];
      for (uint32_t dy = 0; dy < rows; dy++) {
        for (uint32_t dx = 0; dx < columns; dx++) {
          StoreYCbCr(ycbcr, out + ptrdiff_t(dy) * rowStep + left + dx, pp[dy * H + dx], cb, cr);
        }
      }
    }
  }
}

// The routine above for the file's sampling (luma samples across and down a block), or null.
tileContigRoutine YCbCrRoutine(uint16_t across, uint16_t down) {
  switch (across << 4 | down) {
    case 0x44:
      return PutBgraYCbCrContig<4, 4>;
    case 0x42:
      return PutBgraYCbCrContig<4, 2>;
    case 0x41:
      return PutBgraYCbCrContig<4, 1>;
    case 0x22:
      return PutBgraYCbCrContig<2, 2>;
    case 0x21:
      return PutBgraYCbCrContig<2, 1>;
    case 0x12:
      return PutBgraYCbCrContig<1, 2>;
    case 0x11:
      return PutBgraYCbCrContig<1, 1>;
    default:
      return nullptr;
  }
}

// 8-bit CMYK, contiguous, stored B, G, R, A (opaque) by libtiff's conversion: each colour is
// (255 - K) x (255 - C, M or Y) / 255.
void PutBgraCmyk8Contig(TIFFRGBAImage* img, uint32_t* cp, uint32_t, uint32_t, uint32_t w, uint32_t h,
                        int32_t fromskew, int32_t toskew, unsigned char* pp) {
  const int samples = img->samplesperpixel;
  for (; h > 0; --h) {
    for (uint32_t x = w; x > 0; --x) {
      const uint32_t k = 255u - pp[3];
      StoreBgra(cp++, k * (255u - pp[0]) / 255u, k * (255u - pp[1]) / 255u, k * (255u - pp[2]) / 255u, 255);
      pp += samples;
    }
    cp += toskew;
    pp += fromskew * samples;
  }
}

// 8-bit CIE L*a*b*, contiguous, stored B, G, R, A (opaque) by libtiff's conversion to XYZ and
// then to the display's RGB.
void PutBgraCieLab8Contig(TIFFRGBAImage* img, uint32_t* cp, uint32_t, uint32_t, uint32_t w, uint32_t h,
                          int32_t fromskew, int32_t toskew, unsigned char* pp) {
  for (; h > 0; --h) {
    for (uint32_t x = w; x > 0; --x) {
      float cx, cy, cz;
      uint32_t r, g, b;
      TIFFCIELabToXYZ(img->cielab, pp[0], static_cast<signed char>(pp[1]), static_cast<signed char>(pp[2]), &cx,
                      &cy, &cz);
      TIFFXYZToRGB(img->cielab, cx, cy, cz, &r, &g, &b);
      StoreBgra(cp++, r, g, b, 255);
      pp += 3;
    }
    cp += toskew;
    pp += fromskew * 3;
  }
}

// libtiff's packed RGBA (red in the low byte) turned into the bytes B, G, R, A in place.
void ToArgb8Rows(uint32_t* rows, size_t count, bool divide) {
  for (size_t i = 0; i < count; i++) {
    const uint32_t v = rows[i];
    StoreBgra(rows + i, TIFFGetR(v), TIFFGetG(v), TIFFGetB(v), TIFFGetA(v));
    if (divide) DivideAlphaOut(reinterpret_cast<uint8_t*>(rows + i));
  }
}

// Associated alpha divided out of pixels stored B, G, R, A.
void DivideAlphaRows(uint32_t* rows, size_t count) {
  for (size_t i = 0; i < count; i++) DivideAlphaOut(reinterpret_cast<uint8_t*>(rows + i));
}

void ReverseEachRow(uint32_t* rows, uint32_t width, uint32_t n) {
  for (uint32_t y = 0; y < n; y++) std::reverse(rows + size_t(y) * width, rows + size_t(y + 1) * width);
}

int Fail(TIFF* tif, void* samples, void* pixels, void* piece, const char* reason) {
  if (samples) MemFree(samples);
  if (pixels) MemFree(pixels);
  if (piece) MemFree(piece);
  if (tif) TIFFClose(tif);
  ImageLoad_LogFailure(kFormatName, reason, kFunctionName);
  return -1;
}

}  // namespace

int LoadTiffImage(StreamRef* stream, BaseImage* image, int headerOnly) {
  TiffStreamClient client;
  std::memset(&client, 0, sizeof(client));
  client.stream = stream;
  const int64_t start = stream->funcs.Tell(stream->data);
  client.end = start + ImageStream_BytesLeft(stream);
  uint8_t order[2];
  if (ImageStream_ReadExact(stream, order, 2) != 0) return -1;
  if (!((order[0] == 'I' && order[1] == 'I') || (order[0] == 'M' && order[1] == 'M'))) return -1;
  stream->funcs.Seek(stream->data, -2, 1);

  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return Fail(nullptr, nullptr, nullptr, nullptr, "out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(options, TiffKeepError, &client);
  TIFFOpenOptionsSetWarningHandlerExtR(options, TiffNoteWarning, &client);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(kBaseImageMaxBytes));
  TIFF* tif = TIFFClientOpenExt("Read", "r", &client, TiffStreamRead, TiffStreamWriteNone, TiffStreamSeek,
                                TiffStreamClose, TiffStreamSize, TiffStreamMapNone, TiffStreamUnmapNone, options);
  TIFFOpenOptionsFree(options);
  if (!tif) return Fail(nullptr, nullptr, nullptr, nullptr, client.message[0] ? client.message : "cannot open");

  uint32_t width = 0, height = 0, rowsPerStrip = 0;
  uint16_t bitsPerSample = 0, samplesPerPixel = 0, photometric = 0, compression = COMPRESSION_NONE;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  // No rows-per-strip tag (or 0) means one strip for the whole image.
  if (!TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) || rowsPerStrip == 0 || rowsPerStrip > height) {
    rowsPerStrip = height;
  }
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  if (width < 1 || height < 1 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) {
    return Fail(tif, nullptr, nullptr, nullptr, "bad image size");
  }
  if (!IsBuiltInCompression(compression)) return Fail(tif, nullptr, nullptr, nullptr, "unsupported compression");
  const uint64_t bytes = BaseImage_CheckedSize(int64_t(width) * 4, height);
  if (bytes == 0) return Fail(tif, nullptr, nullptr, nullptr, "image too large");

  SetARGB8ColorFormat(&image->format);
  image->width = int32_t(width);
  image->height = int32_t(height);
  image->pitch = int32_t(width * 4);
  image->pixels = nullptr;
  if (headerOnly) {
    TIFFClose(tif);
    return 0;
  }
  std::memset(image, 0, sizeof(*image));
  // The strip reader takes no tiles.
  if (TIFFIsTiled(tif)) return Fail(tif, nullptr, nullptr, nullptr, "tiled files are not read");
  // libtiff would multiply unassociated alpha into the colour: read as associated, the
  // samples come as stored. Associated alpha is divided out below.
  const int alpha = DeclaredAlpha(tif);
  bool divide = alpha == EXTRASAMPLE_ASSOCALPHA;
  if (alpha == EXTRASAMPLE_UNASSALPHA && !ReadAlphaAsStored(tif)) divide = true;

  char why[1024] = {0};
  TIFFRGBAImage img;
  std::memset(&img, 0, sizeof(img));
  // Stops at the first error, so a strip with corrupt or missing data fails the load.
  if (!TIFFRGBAImageOK(tif, why) || !TIFFRGBAImageBegin(&img, tif, 1, why)) {
    return Fail(tif, nullptr, nullptr, nullptr, why[0] ? why : client.message[0] ? client.message : "cannot read");
  }
  // Rows are put straight into the image's byte order (B, G, R, A) where the layout allows:
  // by routines of this file for contiguous RGB, by libtiff's with the red and blue planes
  // changed over for RGB planes, by libtiff's grey tables (red, green and blue alike) and by
  // its palette table with red and blue changed over. Other layouts are turned after each
  // piece. 16-bit colour with associated alpha has it divided out before narrowing.
  constexpr bool kLittle = std::endian::native == std::endian::little;
  const bool storedAlpha = img.alpha == EXTRASAMPLE_ASSOCALPHA;  // samples as stored
  bool bgra = false;
  bool swapPlanes = false;
  if (img.photometric == PHOTOMETRIC_RGB && img.isContig) {
    if (img.bitspersample == 8 && img.samplesperpixel >= 3 && !img.alpha && !divide) {
      img.put.contig = PutBgra8Contig;
      bgra = true;
    } else if (img.bitspersample == 8 && img.samplesperpixel >= 4 && storedAlpha) {
      img.put.contig = divide ? PutBgraAlpha8Contig<true> : PutBgraAlpha8Contig<false>;
      bgra = true;
      divide = false;
    } else if (img.bitspersample == 16 && img.samplesperpixel >= 4 && storedAlpha && divide) {
      img.put.contig = PutStraight16Contig;
      bgra = true;
      divide = false;
    } else if (img.bitspersample == 16 && img.Bitdepth16To8 && img.samplesperpixel >= 4 && storedAlpha) {
      img.put.contig = PutBgra16Contig<true>;
      bgra = true;
    } else if (img.bitspersample == 16 && img.Bitdepth16To8 && img.samplesperpixel >= 3 && !img.alpha && !divide) {
      img.put.contig = PutBgra16Contig<false>;
      bgra = true;
    }
  } else if (img.photometric == PHOTOMETRIC_RGB) {
    if (img.bitspersample == 16 && img.samplesperpixel >= 4 && storedAlpha && divide) {
      img.put.separate = PutStraight16Separate;
      bgra = true;
      divide = false;
    } else if (kLittle) {
      swapPlanes = true;
      bgra = true;
    }
  } else if (img.photometric == PHOTOMETRIC_MINISBLACK || img.photometric == PHOTOMETRIC_MINISWHITE) {
    bgra = true;
  } else if (img.photometric == PHOTOMETRIC_YCBCR && img.isContig && img.bitspersample == 8 &&
             img.samplesperpixel == 3 && img.ycbcr) {
    // Subsampled or not, but not JPEG's YCbCr, which the codec turns into RGB itself.
    uint16_t across = 1, down = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &across, &down);
    if (tileContigRoutine put = YCbCrRoutine(across, down)) {
      img.put.contig = put;
      bgra = true;
      divide = false;
    }
  } else if (img.photometric == PHOTOMETRIC_SEPARATED && img.isContig && img.bitspersample == 8 &&
             img.samplesperpixel >= 4 && !img.Map) {
    img.put.contig = PutBgraCmyk8Contig;
    bgra = true;
    divide = false;
  } else if (img.photometric == PHOTOMETRIC_CIELAB && img.isContig && img.bitspersample == 8 &&
             img.samplesperpixel == 3 && img.cielab) {
    img.put.contig = PutBgraCieLab8Contig;
    bgra = true;
    divide = false;
  } else if (img.photometric == PHOTOMETRIC_PALETTE && img.PALmap && kLittle) {
    const int perByte = img.bitspersample < 8 ? 8 / img.bitspersample : 1;
    for (int i = 0; i < 256; i++) {
      for (int k = 0; k < perByte; k++) img.PALmap[i][k] = SwapRedBlue(img.PALmap[i][k]);
    }
    bgra = true;
  }

  StripReader r;
  std::memset(&r, 0, sizeof(r));
  r.tif = tif;
  r.img = &img;
  r.client = &client;
  r.width = width;
  r.uncompressed = compression == COMPRESSION_NONE;
  r.mostPerByte = MostBytesPerByte(compression);
  r.end = client.end;
  r.swapPlanes = swapPlanes;
  uint16_t sampleH = 1, sampleV = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &sampleH, &sampleV);
  const bool subsampled = img.photometric == PHOTOMETRIC_YCBCR && (sampleH > 1 || sampleV > 1);
  r.rowAlign = subsampled && sampleV > 1 ? sampleV : 1;
  r.wholeStrips = compression == COMPRESSION_OJPEG;
  // PackBits runs may cross from one row into the next (outside the format's rules, but
  // read so by libtiff's whole-picture read); read by scanlines they would lose the bytes
  // that cross, so its strips are decoded from their start.
  r.byRows = img.isContig && !subsampled && !r.wholeStrips && compression != COMPRESSION_PACKBITS;
  // The fax codecs fill the rows past the end of their data white, by scanlines saying so
  // row by row: they are read by scanlines alone, so that no row goes unchecked.
  r.rowsOnly = r.byRows && IsFaxCompression(compression);
  // libtiff's CCITT RLE/W decoder finds the word that starts a row by the bits its register
  // holds, which it fetches a byte at a time: it misreads valid rows, reports a bad code word
  // and goes on, in a read of a whole strip as by scanlines. Such files load as libtiff's read
  // gives them; but a bad code takes no bits, so the rows after one may be made up without
  // data: every strip must hold a word of data for each of its rows (the last may lack its
  // padding byte), and the data's end still fails the load.
  r.wordRows = compression == COMPRESSION_CCITTRLEW;
  // Planes whose strips cannot be decoded whole at once (a codec of no bound, such as JPEG,
  // or data that may not fill them) go on by scanlines, plane after plane; PackBits planes
  // (whose runs may cross rows) and old-style JPEG are decoded from the strip's start.
  r.planesByRows = !img.isContig && !r.wholeStrips && compression != COMPRESSION_PACKBITS;
  if (img.isContig) {
    r.planeCount = 1;
  } else {
    const bool grey = img.photometric == PHOTOMETRIC_MINISWHITE || img.photometric == PHOTOMETRIC_MINISBLACK ||
                      img.photometric == PHOTOMETRIC_PALETTE;
    const uint16_t colours = grey ? 1 : 3;
    r.colourPlanes = colours;
    for (uint16_t k = 0; k < colours; k++) r.planes[r.planeCount++] = k;
    if (img.alpha) r.planes[r.planeCount++] = colours;
  }
  uint8_t* pixels = nullptr;
  auto failRead = [&]() {
    TIFFRGBAImageEnd(&img);
    const char* reason = r.failure ? r.failure : client.message[0] ? client.message : "cannot read a strip";
    return Fail(tif, r.samples, pixels, nullptr, reason);
  };
  // The bytes of one decoded row of all planes, and the rows of a piece.
  const uint64_t rowBytes = StripRowsBytes(r, r.rowAlign) / r.rowAlign * uint64_t(r.planeCount);
  r.scanline = TIFFScanlineSize(tif);
  if (rowBytes == 0 || r.scanline <= 0) return failRead();
  if (r.uncompressed && !UncompressedDataFits(r, height, rowsPerStrip)) {
    r.failure = "the file holds less data than its uncompressed strips need";
    return failRead();
  }
  uint64_t pieceRows = std::max<uint64_t>(1, kPieceBytes / rowBytes);
  pieceRows -= pieceRows % r.rowAlign;
  if (pieceRows < r.rowAlign) pieceRows = r.rowAlign;
  if (pieceRows > height) pieceRows = height;
  if (r.byRows && !ReserveSamples(r, BaseImage_CheckedSize(int64_t(r.scanline), pieceRows))) return failRead();

  // The file's orientation as libtiff reads a whole picture the right way up: files whose
  // first row is the bottom one are turned upside down as a whole, and those whose first
  // column is the right one are mirrored (the row and column swaps of orientations 5 to 8
  // are not made, as libtiff makes none).
  const bool bottomFirst = img.orientation == ORIENTATION_BOTRIGHT || img.orientation == ORIENTATION_BOTLEFT ||
                           img.orientation == ORIENTATION_RIGHTBOT || img.orientation == ORIENTATION_LEFTBOT;
  const bool mirror = img.orientation == ORIENTATION_TOPRIGHT || img.orientation == ORIENTATION_BOTRIGHT ||
                      img.orientation == ORIENTATION_RIGHTTOP || img.orientation == ORIENTATION_RIGHTBOT;
  // The image row of the file's row y.
  auto imageRow = [&](uint32_t y) { return bottomFirst ? height - 1 - y : y; };

  // The picture grows with the rows decoded: it holds `capacity` rows, and until it is made
  // whole it keeps the file's rows in the file's order from its top. Once the rows decoded
  // justify the whole picture it is made whole, the rows so far moved to their places.
  uint32_t capacity = 0;
  bool whole = false;
  uint32_t decoded = 0;  // rows decoded and put
  // Room for the rows decoded and put so far and `n` more, which have just decoded.
  auto reserveRows = [&](uint32_t n) {
    if (whole) return true;
    const uint64_t proven = uint64_t(decoded) + n;
    uint64_t want = proven <= capacity ? capacity : std::min<uint64_t>(height, kGrowth * proven);
    if (kGrowth * proven >= height) want = height;
    if (want == capacity) return true;
    const size_t rowSize = size_t(width) * 4;
    if (want == height && bottomFirst && pixels) {
      uint8_t* all = static_cast<uint8_t*>(ZK_ALLOC(size_t(bytes)));
      if (!all) {
        r.failure = "out of memory";
        return false;
      }
      for (uint32_t y = 0; y < decoded; y++) {
        std::memcpy(all + size_t(imageRow(y)) * rowSize, pixels + size_t(y) * rowSize, rowSize);
      }
      MemFree(pixels);
      pixels = all;
    } else {
      uint8_t* grown = static_cast<uint8_t*>(MemResize(pixels, size_t(want) * rowSize, ZK_THIS_FILE, __LINE__));
      if (!grown) {
        r.failure = "out of memory";
        return false;
      }
      pixels = grown;
    }
    capacity = uint32_t(want);
    whole = want == height;
    return true;
  };
  // Rows [from, from + n) of what reader.samples holds, which are the file's rows [row, row + n),
  // put into the picture; then mirrored and turned into the image's byte order.
  auto putRows = [&](uint32_t from, uint32_t row, uint32_t n) {
    uint32_t* image32 = reinterpret_cast<uint32_t*>(pixels);
    const bool turned = whole && bottomFirst;
    PutRows(r, from, n, image32 + size_t(whole ? imageRow(row) : row) * width, turned ? -2 * int32_t(width) : 0);
    uint32_t* top = image32 + size_t(turned ? imageRow(row + n - 1) : row) * width;
    if (mirror) ReverseEachRow(top, width, n);
    if (!bgra) {
      ToArgb8Rows(top, size_t(n) * width, divide);
    } else if (divide) {
      DivideAlphaRows(top, size_t(n) * width);
    }
  };

  // Every strip once: whole where its rows are no more than a piece or than the rows decoded
  // so far justify, or where the data the file holds for it can fill it; otherwise a piece at a
  // time. The first piece is decoded before the picture is made.
  for (uint32_t stripRow = 0; stripRow < height; stripRow += rowsPerStrip) {
    const uint32_t stripRows = height - stripRow < rowsPerStrip ? height - stripRow : rowsPerStrip;
    if (r.wordRows && !StripHoldsAWordARow(r, stripRow, stripRows)) {
      r.failure = "the strip holds less than a word of data a row";
      return failRead();
    }
    const bool whole = !r.rowsOnly && (r.wholeStrips || stripRows <= std::max<uint64_t>(pieceRows, kGrowth * decoded) ||
                                       StripDataCanFill(r, stripRow, stripRows));
    if (r.planesByRows && !whole) {
      if (!DecodePlanesByRows(r, stripRow, stripRows, uint32_t(pieceRows)) || !reserveRows(stripRows)) {
        return failRead();
      }
      putRows(0, stripRow, stripRows);
      decoded += stripRows;
      continue;
    }
    uint32_t done = 0;
    while (done < stripRows) {
      if (r.byRows && !whole) {
        const uint32_t n = uint32_t(std::min<uint64_t>(pieceRows, stripRows - done));
        if (!DecodeNextRows(r, stripRow + done, n) || !reserveRows(n)) return failRead();
        putRows(0, stripRow + done, n);
        done += n;
        decoded += n;
        continue;
      }
      // From the strip's start to `upTo`, as far as the rows decoded so far justify.
      uint64_t upTo = stripRows;
      if (!whole) {
        upTo = std::max<uint64_t>(done + pieceRows, kGrowth * decoded);
        if (upTo < stripRows) {
          upTo -= upTo % r.rowAlign;
        } else {
          upTo = stripRows;
        }
      }
      const uint32_t n = uint32_t(upTo) - done;
      if (!DecodeStripRows(r, stripRow, uint32_t(upTo)) || !reserveRows(n)) return failRead();
      putRows(done, stripRow + done, n);
      done += n;
      decoded += n;
    }
  }
  TIFFRGBAImageEnd(&img);
  TIFFClose(tif);
  if (r.samples) MemFree(r.samples);
  SetARGB8ColorFormat(&image->format);
  image->width = int32_t(width);
  image->height = int32_t(height);
  image->pitch = int32_t(width * 4);
  image->pixels = pixels;
  return 0;
}
