// ZkBaseImageLoaderSupport: stream reads and the failure log line of the image loaders. See
// ZkBaseImageLoaderSupport.h.
#include "ZkBaseImageLoaderSupport.h"

#include "ZkLog.h"

int64_t ImageStream_BytesLeft(StreamRef* stream) {
  const int64_t position = stream->funcs.Tell(stream->data);
  stream->funcs.Seek(stream->data, 0, 2);
  const int64_t end = stream->funcs.Tell(stream->data);
  stream->funcs.Seek(stream->data, position, 0);
  return position >= 0 && end > position ? end - position : 0;
}

int ImageStream_ReadExact(StreamRef* stream, void* buffer, uint64_t size) {
  if (size == 0) return 0;
  // Bytes, not items: a stream may count a final partial item as a whole one.
  return stream->funcs.Read(buffer, 1, size, stream->data) == size ? 0 : -1;
}

int ImageStream_Skip(StreamRef* stream, int64_t count) {
  if (count < 0 || ImageStream_BytesLeft(stream) < count) return -1;
  return stream->funcs.Seek(stream->data, count, 1) == 0 ? 0 : -1;
}

namespace {
// Per thread: loads run on the asynchronous-load workers too, each load on one thread.
thread_local uint32_t t_refusals = 0;
}  // namespace

uint32_t ImageLoad_RefusalCount() { return t_refusals; }

void ImageLoad_LogFailure(const ZkWChar* format, const char* reason, const ZkWChar* function) {
  t_refusals++;
  static const ZkWChar kMiddle[] = ZK_W("画像の読み込みに失敗しました : ");
  static const ZkWChar kIn[] = ZK_W(" in ");
  ZkWChar line[320];
  const size_t room = sizeof(line) / sizeof(line[0]) - 2;  // the line feed and the terminator
  size_t n = 0;
  auto put = [&](const ZkWChar* text) {
    for (size_t i = 0; text[i] && n < room; i++) line[n++] = text[i];
  };
  put(format);
  put(kMiddle);
  for (size_t i = 0; reason && reason[i] && n < room - 64; i++) {
    const unsigned char c = static_cast<unsigned char>(reason[i]);
    line[n++] = ZkWChar(c >= 0x20 && c < 0x7F ? c : '?');
  }
  put(kIn);
  put(function);
  line[n++] = ZkWChar('\n');
  line[n] = 0;
  AppendLogTextUTF16LE(line);
}
