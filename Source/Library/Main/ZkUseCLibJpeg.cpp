// ZkUseCLibJpeg: the JPEG loader and the codec's memory layer. See ZkUseCLibJpeg.h.
//
// The codec: libjpeg-turbo stands in for the IJG library through the same interface, and is
// given its own version number and structure size (jpeg_create_decompress). Colour images are
// decoded straight into B, G, R rows (the codec's BGR output), grey ones into 8-bit grey;
// CMYK (and YCCK) files are turned into RGB24 row by row.
//
// The memory layer replaces the codec's stock system-dependent one: this file defines the
// codec's jpeg_get_small ... jpeg_mem_term entry points, and the static link takes them in
// place of the codec's own. The codec embeds its backing-store record in its arrays; the
// layer keeps its two extra fields (the in-memory store and its size) in the room the record
// reserves for the system-dependent layer (its temporary file and file name).
//
// A JPEG file is outside input: the output is checked in 64 bits against the image cap before
// it is allocated, and so is the coefficient storage of a multi-scan image. Data that ends
// early is ended with an end marker, as the codec's own file source does: the image loads
// with what the data holds and the rest as the codec fills it in. But the size in the frame
// header costs nothing to claim, so the output is allocated only once every component has
// decoded its first row of blocks from the file's own data (in the first scan that holds the
// component: all of them at once where that scan is interleaved); a file whose scan data ends
// (or breaks off at a marker) inside such a row, or ends before some component has had its
// row, holds no picture and is refused. A picture no taller than one row of blocks is the
// exception: that row is all of it and costs what one row costs, so it loads as a taller
// picture cut in its last row does, also when its scan holds no data at all (an
// arithmetic-coded picture of one flat block codes to no bytes).
// Files of several scans are read in the codec's buffered mode for that, one row of blocks at
// a time, so that their coefficient storage is not filled before the first rows have decoded.
// Their coefficient arrays are read and written at every scan, so they belong in memory whole:
// copied to and from the backing store at each scan they cost more than the decode itself.
// But the working limit is what keeps a file that claims a large frame and holds no picture
// from costing its claim: such a file is first taken in under the limit (its arrays in strips
// of a few rows, the rest in a backing store that grows with the rows written) as far as the
// end of the first row of blocks of its last component to show one, and only a file that gets
// past that is read again from its start with the limit raised to its arrays' whole size
// (checked against the cap). So a file whose first scan holds one component takes no array
// whole before the others have shown their rows, and one whose data ends first is refused
// having cost the rows it decoded.
// Any codec error frees everything and gives -1 and one log line with the codec's message.
//
// WARNING: the codec reports errors by longjmp. The function that arms the jump (RunDecode)
// keeps every resource in the caller's JpegDecode record and holds no object with a
// destructor, so the caller can release whatever the decode had made when the jump lands.
#include "ZkUseCLibJpeg.h"

#include <atomic>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

#include "ZkBaseImageLoad.h"
#include "ZkBaseImageLoaderSupport.h"
#include "ZkMemory.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkUseCLibJpeg.cpp"

// ---------------------------------------------------------------- the codec's memory layer

// The codec's backing-store record, as far as this layer uses it: the three methods the
// codec calls, then the room that belongs to the system-dependent layer.
struct backing_store_struct {
  void (*read_backing_store)(j_common_ptr, backing_store_struct*, void*, long, long);
  void (*write_backing_store)(j_common_ptr, backing_store_struct*, void*, long, long);
  void (*close_backing_store)(j_common_ptr, backing_store_struct*);
  FILE* temp_file;
  char temp_name[64];
};
typedef backing_store_struct* backing_store_ptr;

namespace {

// The two fields the layer adds to the record, kept in its temporary-name room.
struct JpegMemStore {
  uint8_t* data;
  long size;
  long total;  // the size of the whole array, as the codec gave it when it opened the store
};
static_assert(sizeof(JpegMemStore) <= sizeof(backing_store_struct::temp_name), "the store fits the record");

// Loads run on worker threads too.
std::atomic<long> g_backingStoreOpens{0};

// What the layer did on this thread, for the loader and the tests: the memory the codec's
// last realization of its arrays needed to keep them whole (what it had already, plus the
// arrays) when the limit gave it less, else 0; bytes copied to and from backing stores; the
// largest block the codec or a backing store took.
thread_local size_t t_arraysWholeNeed = 0;
thread_local JpegMemoryRecord t_record = {0, 0};

JpegMemStore LoadStore(backing_store_ptr info) {
  JpegMemStore store;
  std::memcpy(&store, info->temp_name, sizeof(store));
  return store;
}

void SaveStore(backing_store_ptr info, const JpegMemStore& store) { std::memcpy(info->temp_name, &store, sizeof(store)); }

void JpegBackingStoreRead(j_common_ptr cinfo, backing_store_ptr info, void* buffer, long offset, long count) {
  const JpegMemStore store = LoadStore(info);
  if (offset < 0 || count < 0 || offset > store.size || count > store.size - offset) ERREXIT(cinfo, JERR_TFILE_READ);
  std::memcpy(buffer, store.data + offset, size_t(count));
  t_record.storeBytes += uint64_t(count);
}

// The store grows to at least offset + count + 64 KiB, and to twice its size when that is
// more: arrays are written front to back, so growing by a fixed step would copy the store
// again for every step. It never grows past the whole array that the codec said it holds. It
// grows in place where the C heap can (a failed growth leaves the store as it was).
void JpegBackingStoreWrite(j_common_ptr cinfo, backing_store_ptr info, void* buffer, long offset, long count) {
  JpegMemStore store = LoadStore(info);
  if (offset < 0 || count < 0) ERREXIT(cinfo, JERR_TFILE_WRITE);
  const uint64_t end = uint64_t(offset) + uint64_t(count);
  if (!store.data || uint64_t(store.size) < end) {
    uint64_t size = end + 0x10000;
    if (size < uint64_t(store.size) * 2) size = uint64_t(store.size) * 2;
    if (store.total > 0 && end <= uint64_t(store.total) && size > uint64_t(store.total)) size = uint64_t(store.total);
    if (size > uint64_t(0x7FFFFFFF)) size = end;
    uint8_t* grown =
        size > uint64_t(0x7FFFFFFF) ? nullptr : static_cast<uint8_t*>(std::realloc(store.data, size_t(size)));
    if (!grown) ERREXIT(cinfo, JERR_TFILE_SEEK);
    if (size > t_record.largestBlock) t_record.largestBlock = size_t(size);
    store.data = grown;
    store.size = long(size);
    SaveStore(info, store);
  }
  std::memcpy(store.data + offset, buffer, size_t(count));
  t_record.storeBytes += uint64_t(count);
}

void JpegBackingStoreClose(j_common_ptr, backing_store_ptr info) {
  JpegMemStore store = LoadStore(info);
  std::free(store.data);
  store.data = nullptr;
  store.size = 0;
  SaveStore(info, store);
}

void* JpegMemGetSmall(size_t size) {
  if (size > t_record.largestBlock) t_record.largestBlock = size;
  return std::malloc(size);
}
void JpegMemFreeSmall(void* object) { std::free(object); }
size_t JpegMemLimitLeft(j_common_ptr cinfo, size_t arraysBytes, size_t alreadyAllocated) {
  const long limit = cinfo->mem->max_memory_to_use;
  const size_t left = limit > 0 && size_t(limit) > alreadyAllocated ? size_t(limit) - alreadyAllocated : 0;
  t_arraysWholeNeed = left < arraysBytes ? alreadyAllocated + arraysBytes : 0;
  return left;
}
void JpegOpenMemBackingStore(backing_store_ptr info, long total) {
  info->temp_file = nullptr;
  SaveStore(info, JpegMemStore{nullptr, 0, total});
  info->read_backing_store = JpegBackingStoreRead;
  info->write_backing_store = JpegBackingStoreWrite;
  info->close_backing_store = JpegBackingStoreClose;
  g_backingStoreOpens++;
}

}  // namespace

// The codec's entry points of its system-dependent memory layer.
extern "C" {
void* jpeg_get_small(j_common_ptr, size_t size) { return JpegMemGetSmall(size); }
void jpeg_free_small(j_common_ptr, void* object, size_t) { JpegMemFreeSmall(object); }
void* jpeg_get_large(j_common_ptr, size_t size) { return JpegMemGetSmall(size); }
void jpeg_free_large(j_common_ptr, void* object, size_t) { JpegMemFreeSmall(object); }
size_t jpeg_mem_available(j_common_ptr cinfo, size_t, size_t maxBytesNeeded, size_t alreadyAllocated) {
  return JpegMemLimitLeft(cinfo, maxBytesNeeded, alreadyAllocated);
}
void jpeg_open_backing_store(j_common_ptr, backing_store_ptr info, long total) { JpegOpenMemBackingStore(info, total); }
long jpeg_mem_init(j_common_ptr) { return kJpegMemoryLimit; }
void jpeg_mem_term(j_common_ptr) {}
}

long JpegBackingStoreOpenCount() { return g_backingStoreOpens.load(); }
JpegMemoryRecord JpegMemoryRecordOfThisThread() { return t_record; }
void JpegResetMemoryRecord() { t_record = JpegMemoryRecord{0, 0}; }

// ---------------------------------------------------------------- the decoder

namespace {

constexpr ZkWChar kFormatName[] = ZK_W("ＪＰＥＧ");
constexpr ZkWChar kFunctionName[] = ZK_W("LoadJpegImage");
constexpr size_t kInputBufferBytes = 4096;

struct JpegSourceState {
  jpeg_source_mgr pub;
  JOCTET* buffer;
  boolean startOfFile;
  StreamRef* stream;
  int64_t remaining;  // bytes from the position at install time to the end, less those read
  // Set when the data ended inside a component's first row of blocks (InUnshownRow), and
  // when it ended at all.
  boolean endedInFirstRow;
  boolean ended;
};

struct JpegErrorState {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  int codecFailed;
  // Set when the Huffman decoder ran out of data inside a component's first row of blocks
  // (it then decodes zeros in place of the missing data).
  int firstRowShort;
  // The components (bit i: the frame's component i) whose first row of blocks has decoded.
  uint32_t shownComponents;
};

// One decode's resources, released by DecodeJpegImage whatever happens.
struct JpegDecode {
  jpeg_decompress_struct cinfo;
  JpegErrorState error;
  bool created;
  void* pixels;
  JSAMPROW* rows;
};

void JpegErrorJump(j_common_ptr cinfo) {
  JpegErrorState* error = reinterpret_cast<JpegErrorState*>(cinfo->err);
  error->pub.format_message(cinfo, error->message);
  error->codecFailed = 1;
  std::longjmp(error->jump, 1);
}

// Warnings (recoverable corrupt data) change nothing the caller sees and are not shown.
void JpegOutputNothing(j_common_ptr) {}

// Decoding is inside the first row of blocks of a scan that holds a component whose first row
// has not decoded yet (or before the first scan).
bool InUnshownRow(j_decompress_ptr cinfo) {
  if (cinfo->input_iMCU_row != 0) return false;
  if (cinfo->input_scan_number < 1) return true;
  const uint32_t shown = reinterpret_cast<JpegErrorState*>(cinfo->err)->shownComponents;
  for (int i = 0; i < cinfo->comps_in_scan; i++) {
    if (!(shown >> cinfo->cur_comp_info[i]->component_index & 1)) return true;
  }
  return false;
}

// The codec's message hook: counts warnings as its own does, and notes the one warning that
// says the Huffman decoder needed data that is not there.
void JpegEmitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  cinfo->err->num_warnings++;
  if (cinfo->err->msg_code == JWRN_HIT_MARKER && cinfo->is_decompressor &&
      InUnshownRow(reinterpret_cast<j_decompress_ptr>(cinfo))) {
    reinterpret_cast<JpegErrorState*>(cinfo->err)->firstRowShort = 1;
  }
}

void JpegStreamInit(j_decompress_ptr cinfo) {
  reinterpret_cast<JpegSourceState*>(cinfo->src)->startOfFile = TRUE;
}

boolean JpegStreamFill(j_decompress_ptr cinfo) {
  JpegSourceState* src = reinterpret_cast<JpegSourceState*>(cinfo->src);
  size_t want = src->remaining > int64_t(kInputBufferBytes) ? kInputBufferBytes : size_t(src->remaining);
  size_t got = want > 0 ? size_t(src->stream->funcs.Read(src->buffer, 1, want, src->stream->data)) : 0;
  if (got > want) got = want;
  if (got == 0) {
    // The data ended (also when the stream delivers nothing although bytes seemed left): an
    // end marker ends it, and the codec decodes what it has.
    if (src->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    if (InUnshownRow(cinfo)) src->endedInFirstRow = TRUE;
    src->ended = TRUE;
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->buffer[0] = JOCTET(0xFF);
    src->buffer[1] = JOCTET(JPEG_EOI);
    got = 2;
  } else {
    src->remaining -= int64_t(got);
  }
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = got;
  src->startOfFile = FALSE;
  return TRUE;
}

void JpegStreamSkip(j_decompress_ptr cinfo, long count) {
  if (count < 1) return;
  jpeg_source_mgr* pub = cinfo->src;
  while (count > long(pub->bytes_in_buffer)) {
    count -= long(pub->bytes_in_buffer);
    JpegStreamFill(cinfo);
  }
  pub->next_input_byte += count;
  pub->bytes_in_buffer -= size_t(count);
}

void JpegStreamTerm(j_decompress_ptr) {}

void InstallJpegStreamSource(j_decompress_ptr cinfo, StreamRef* stream) {
  if (!cinfo->src) {
    cinfo->src = static_cast<jpeg_source_mgr*>(
        cinfo->mem->alloc_small(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(JpegSourceState)));
    JpegSourceState* src = reinterpret_cast<JpegSourceState*>(cinfo->src);
    src->buffer = static_cast<JOCTET*>(
        cinfo->mem->alloc_small(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kInputBufferBytes));
  }
  JpegSourceState* src = reinterpret_cast<JpegSourceState*>(cinfo->src);
  src->pub.init_source = JpegStreamInit;
  src->pub.fill_input_buffer = JpegStreamFill;
  src->pub.skip_input_data = JpegStreamSkip;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = JpegStreamTerm;
  src->stream = stream;
  src->remaining = ImageStream_BytesLeft(stream);
  src->pub.next_input_byte = nullptr;
  src->pub.bytes_in_buffer = 0;
  src->endedInFirstRow = FALSE;
  src->ended = FALSE;
}

// True when a component's first row of blocks has been decoded with its data running out.
// The Huffman decoder says when it needed bits that are not there; the arithmetic decoder
// reads zeros past a marker by design, so for it the end of the file inside that row is what
// counts.
bool FirstBlockRowMissing(j_decompress_ptr cinfo, const JpegErrorState& error) {
  if (cinfo->arith_code) return reinterpret_cast<JpegSourceState*>(cinfo->src)->endedInFirstRow != FALSE;
  return error.firstRowShort != 0;
}

// The Exif block: the first saved marker when it is APP1 and starts "Exif" and two zeros.
int ReadExifBlock(j_decompress_ptr cinfo, void* buffer, int bufferSize) {
  const jpeg_saved_marker_ptr marker = cinfo->marker_list;
  if (!marker || marker->marker != JPEG_APP0 + 1 || marker->data_length <= 5) return -1;
  if (std::memcmp(marker->data, "Exif\0\0", 6) != 0) return -1;
  const int length = int(marker->data_length);
  if (!buffer) return length;
  if (bufferSize < length) return -1;
  std::memcpy(buffer, marker->data, size_t(length));
  return length;
}

// B, G, R from the codec's CMYK output (inverted as it stores it): each colour times K.
void ConvertCmykRow(const JSAMPLE* in, uint8_t* out, JDIMENSION width) {
  for (JDIMENSION x = 0; x < width; x++, in += 4, out += 3) {
    const int k = in[3];
    out[0] = uint8_t(in[2] * k / 255);
    out[1] = uint8_t(in[1] * k / 255);
    out[2] = uint8_t(in[0] * k / 255);
  }
}

// The first scan holds no data at all: right after its header the file ends or a marker
// comes (entropy-coded data never holds 0xFF but as 0xFF 0x00). Asked of pictures of more
// than one row of blocks only. Looks at the next two bytes
// without taking them from the codec: those in its buffer, then the stream's, put back.
bool FirstScanEmpty(j_decompress_ptr cinfo) {
  JpegSourceState* src = reinterpret_cast<JpegSourceState*>(cinfo->src);
  uint8_t next[2] = {0, 0};
  size_t have = src->pub.bytes_in_buffer < 2 ? src->pub.bytes_in_buffer : 2;
  if (have > 0) std::memcpy(next, src->pub.next_input_byte, have);
  if (have < 2 && src->remaining > 0) {
    StreamRef* stream = src->stream;
    const size_t want = src->remaining < int64_t(2 - have) ? size_t(src->remaining) : 2 - have;
    size_t got = size_t(stream->funcs.Read(next + have, 1, want, stream->data));
    if (got > want) got = want;
    if (got > 0) stream->funcs.Seek(stream->data, -int64_t(got), 1);
    have += got;
  }
  return have == 0 || (next[0] == 0xFF && (have < 2 || next[1] != 0));
}

// No picture in the first row of blocks, in a picture of more than one row of blocks: its
// data ran out inside that row. (A picture of one row loads with whatever its data holds.)
bool NoFirstBlockRow(j_decompress_ptr cinfo, const JpegErrorState& error) {
  return cinfo->total_iMCU_rows > 1 && FirstBlockRowMissing(cinfo, error);
}

// After an input step: the components of the scan being read have decoded their first row of
// blocks once its first row is behind (a row whose data ran out has ended the decode before).
void NoteShownComponents(j_decompress_ptr cinfo, JpegErrorState* error) {
  if (cinfo->input_scan_number < 1 || cinfo->input_iMCU_row == 0) return;
  for (int i = 0; i < cinfo->comps_in_scan; i++) {
    error->shownComponents |= 1u << cinfo->cur_comp_info[i]->component_index;
  }
}

// Every component has decoded its first row of blocks (in a picture of one row of blocks,
// whatever its data holds).
bool PictureShown(j_decompress_ptr cinfo, const JpegErrorState& error) {
  return cinfo->total_iMCU_rows <= 1 || error.shownComponents == (1u << cinfo->num_components) - 1;
}

// No scan data follows: the file has ended, or a decoder has met its end marker.
bool ScanDataOver(j_decompress_ptr cinfo) {
  return reinterpret_cast<JpegSourceState*>(cinfo->src)->ended || cinfo->unread_marker == JPEG_EOI;
}

// The refusal of a file whose scan data ends inside the first row of blocks.
int FailNoPicture(JpegDecode* d) {
  std::snprintf(d->error.message, sizeof(d->error.message), "the scan data ends inside the first row of blocks");
  return -1;
}

// Takes in scan data (the codec's buffered mode), checking the components' first rows of
// blocks as it goes, up to the end of the file, or with firstRowsOnly only until every
// component's first row is behind. -1: the data ended inside such a row, or before some
// component had its row (then as soon as no scan data follows, so that the rows the codec
// makes up for the rest of a scan are not taken in).
int TakeInScans(JpegDecode* d, bool firstRowsOnly) {
  j_decompress_ptr cinfo = &d->cinfo;
  int status;
  do {
    status = jpeg_consume_input(cinfo);
    if (status == JPEG_SUSPENDED) ERREXIT(cinfo, JERR_CANT_SUSPEND);
    if (NoFirstBlockRow(cinfo, d->error)) return -1;
    NoteShownComponents(cinfo, &d->error);
    if (!PictureShown(cinfo, d->error) && ScanDataOver(cinfo)) return -1;
  } while (status != JPEG_REACHED_EOI && !(firstRowsOnly && PictureShown(cinfo, d->error)));
  return PictureShown(cinfo, d->error) ? 0 : -1;
}

// Colour comes out as B, G, R rows.
void ChooseOutput(j_decompress_ptr cinfo) {
  if (cinfo->out_color_space == JCS_RGB) cinfo->out_color_space = JCS_EXT_BGR;
  jpeg_calc_output_dimensions(cinfo);
}

// The file read again from its start, up to its first scan, for a decode whose coefficient
// arrays are kept whole (arraysBytes: the codec's memory limit that keeps them so). The
// second reading must describe the same picture. -1 when it does not.
int StartAgainWithWholeArrays(JpegDecode* d, StreamRef* stream, size_t arraysBytes) {
  j_decompress_ptr cinfo = &d->cinfo;
  const JDIMENSION width = cinfo->output_width, height = cinfo->output_height;
  const int components = cinfo->num_components, outComponents = cinfo->output_components;
  const J_COLOR_SPACE colorSpace = cinfo->out_color_space;
  jpeg_abort_decompress(cinfo);
  if (stream->funcs.Seek(stream->data, 0, 0) != 0) return -1;
  InstallJpegStreamSource(cinfo, stream);
  d->error.firstRowShort = 0;
  d->error.shownComponents = 0;
  jpeg_read_header(cinfo, TRUE);
  ChooseOutput(cinfo);
  if (cinfo->output_width != width || cinfo->output_height != height || cinfo->num_components != components ||
      cinfo->output_components != outComponents || cinfo->out_color_space != colorSpace ||
      !jpeg_has_multiple_scans(cinfo)) {
    return -1;
  }
  cinfo->buffered_image = TRUE;
  cinfo->mem->max_memory_to_use = arraysBytes < size_t(LONG_MAX) ? long(arraysBytes) : LONG_MAX;
  jpeg_start_decompress(cinfo);
  return 0;
}

int RunDecode(JpegDecode* d, StreamRef* stream, BaseImage* image, int headerOnly, int exifMode, void* exifBuffer,
              int exifBufferSize) {
  j_decompress_ptr cinfo = &d->cinfo;
  if (setjmp(d->error.jump)) return -1;
  // Destroying a zeroed record is safe, so the record counts as created from here on.
  d->created = true;
  jpeg_create_decompress(cinfo);
  InstallJpegStreamSource(cinfo, stream);
  if (exifMode == 1) jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(cinfo, TRUE);
  if (exifMode == 1) {
    const int length = ReadExifBlock(cinfo, exifBuffer, exifBufferSize);
    return length;
  }

  // One, three or four components: grey, colour (straight into B, G, R) or CMYK.
  const int components = cinfo->num_components;
  if (components != 1 && components != 3 && components != 4) {
    std::snprintf(d->error.message, sizeof(d->error.message), "%d components", components);
    return -1;
  }
  ChooseOutput(cinfo);
  const int outComponents = cinfo->output_components;
  const int bpp = outComponents == 1 ? 1 : 3;
  if (outComponents != 1 && outComponents != 3 && outComponents != 4) {
    std::snprintf(d->error.message, sizeof(d->error.message), "%d output components", outComponents);
    return -1;
  }
  const int64_t width = cinfo->output_width, height = cinfo->output_height;
  const uint64_t bytes = BaseImage_CheckedSize(width * bpp, height);
  // Images of several scans keep every coefficient (2 bytes a sample) until the last scan.
  const bool tooLarge = bytes == 0 || (jpeg_has_multiple_scans(cinfo) &&
                                       BaseImage_CheckedSize(width * components * 2, height) == 0);
  if (tooLarge) {
    std::snprintf(d->error.message, sizeof(d->error.message), "image too large");
    return -1;
  }
  if (bpp == 1) {
    SetGray8ColorFormat(&image->format);
  } else {
    SetRGB24ColorFormat(&image->format);
  }
  image->width = int32_t(width);
  image->height = int32_t(height);
  if (headerOnly) {
    image->pitch = 0;
    image->pixels = nullptr;
    return 0;
  }
  image->pitch = int32_t(width * bpp);
  if (cinfo->total_iMCU_rows > 1 && FirstScanEmpty(cinfo)) return FailNoPicture(d);

  // Several scans: the codec's buffered mode takes in the data one row of blocks at a time,
  // so that every component's first row is known to have decoded before the rest of the
  // coefficient storage is filled; the picture is then put out from the last scan taken in,
  // as the codec's plain mode does after taking in the whole file. Arrays that the working
  // limit did not let the codec keep whole are kept whole from a second start, once the
  // components' first rows of blocks have shown that the file holds a picture.
  const bool buffered = jpeg_has_multiple_scans(cinfo) != FALSE;
  cinfo->buffered_image = buffered ? TRUE : FALSE;
  t_arraysWholeNeed = 0;
  jpeg_start_decompress(cinfo);
  if (buffered) {
    const size_t arraysBytes = t_arraysWholeNeed;
    if (arraysBytes != 0) {
      if (TakeInScans(d, true) < 0) return FailNoPicture(d);
      if (StartAgainWithWholeArrays(d, stream, arraysBytes) < 0) {
        std::snprintf(d->error.message, sizeof(d->error.message), "the file reads differently the second time");
        return -1;
      }
    }
    if (TakeInScans(d, false) < 0) return FailNoPicture(d);
    jpeg_start_output(cinfo, cinfo->input_scan_number);
  }

  // The first row comes through the codec's one-row buffer: a single-scan file decodes its
  // first row of blocks for it, and only then is the output allocated.
  JSAMPARRAY row = cinfo->mem->alloc_sarray(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                            cinfo->output_width * JDIMENSION(outComponents), 1);
  while (cinfo->output_scanline < 1) jpeg_read_scanlines(cinfo, row, 1);
  if (NoFirstBlockRow(cinfo, d->error)) return FailNoPicture(d);
  d->pixels = ZK_ALLOC(size_t(bytes));
  if (!d->pixels) {
    std::snprintf(d->error.message, sizeof(d->error.message), "out of memory");
    return -1;
  }
  uint8_t* out = static_cast<uint8_t*>(d->pixels);
  const size_t pitch = size_t(width) * size_t(bpp);
  const bool direct = cinfo->out_color_space == JCS_EXT_BGR || outComponents == 1;
  auto convertRow = [&](uint8_t* dst) {
    if (direct) {
      std::memcpy(dst, row[0], pitch);
    } else if (outComponents == 4) {
      ConvertCmykRow(row[0], dst, cinfo->output_width);
    } else {
      // Three components the codec does not take as colour: R, G, B as stored, turned.
      for (JDIMENSION x = 0; x < cinfo->output_width; x++) {
        dst[3 * x] = row[0][3 * x + 2];
        dst[3 * x + 1] = row[0][3 * x + 1];
        dst[3 * x + 2] = row[0][3 * x];
      }
    }
  };
  convertRow(out);
  if (direct) {
    // The other rows straight into the image, as many per call as the codec gives.
    d->rows = static_cast<JSAMPROW*>(ZK_ALLOC(size_t(height) * sizeof(JSAMPROW)));
    if (!d->rows) {
      std::snprintf(d->error.message, sizeof(d->error.message), "out of memory");
      return -1;
    }
    for (int64_t y = 0; y < height; y++) d->rows[y] = out + size_t(y) * pitch;
    while (cinfo->output_scanline < cinfo->output_height) {
      jpeg_read_scanlines(cinfo, d->rows + cinfo->output_scanline, cinfo->output_height - cinfo->output_scanline);
    }
  } else {
    while (cinfo->output_scanline < cinfo->output_height) {
      uint8_t* dst = out + size_t(cinfo->output_scanline) * pitch;
      jpeg_read_scanlines(cinfo, row, 1);
      convertRow(dst);
    }
  }
  if (buffered) jpeg_finish_output(cinfo);
  jpeg_finish_decompress(cinfo);
  image->pixels = d->pixels;
  d->pixels = nullptr;
  return 0;
}

}  // namespace

int DecodeJpegImage(StreamRef* stream, BaseImage* image, int headerOnly, int exifMode, void* exifBuffer,
                    int exifBufferSize) {
  uint8_t first = 0;
  const uint64_t got = stream->funcs.Read(&first, 1, 1, stream->data);
  stream->funcs.Seek(stream->data, 0, 0);
  if (got != 1 || first != 0xFF) return -1;

  JpegDecode* d = static_cast<JpegDecode*>(ZK_ALLOC(sizeof(JpegDecode)));
  if (!d) return -1;
  std::memset(d, 0, sizeof(*d));
  d->cinfo.err = jpeg_std_error(&d->error.pub);
  d->error.pub.error_exit = JpegErrorJump;
  d->error.pub.output_message = JpegOutputNothing;
  d->error.pub.emit_message = JpegEmitMessage;
  BaseImage local;
  std::memset(&local, 0, sizeof(local));
  const int result = RunDecode(d, stream, &local, headerOnly, exifMode, exifBuffer, exifBufferSize);
  if (d->created) jpeg_destroy_decompress(&d->cinfo);
  if (d->rows) MemFree(d->rows);
  if (d->pixels) MemFree(d->pixels);
  // A file without an Exif block is no failure of the file.
  if (result < 0 && (exifMode != 1 || d->error.codecFailed)) {
    ImageLoad_LogFailure(kFormatName, d->error.message, kFunctionName);
  }
  MemFree(d);
  if (exifMode == 1 || result < 0) return result;
  *image = local;
  return 0;
}

int LoadJpegImage(StreamRef* stream, BaseImage* image, int headerOnly) {
  return DecodeJpegImage(stream, image, headerOnly, 0, nullptr, 0);
}
