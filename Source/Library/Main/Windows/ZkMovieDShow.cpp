// ZkMovieDShow: the DirectShow movie player. The filter graph renders the file with the
// library's renderer filter (ZkMovieRender) added as "MovieRenderer": the platform decodes
// the file and plays its sound inside the graph, the renderer receives each due video frame
// on the graph's streaming thread, and the movie's update takes the newest frame into the
// Graph on the main thread. The graph is run and paused with the movie; at its stop position
// it rewinds (looping) or pauses and the movie ends.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkMovieDShow.cpp"

#include <cstring>

#include "../ZkFile.h"
#include "../ZkFilePath.h"
#include "../ZkLog.h"
#include "ZkMovieWin.h"
#include "ZkWinAPI.h"

using Morvane::D_CMovieRender;

namespace {

const CLSID kFilterGraph = {0xe436ebb3, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
const IID kBasicAudio = {0x56a868b3, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
const IID kMediaControl = {0x56a868b1, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};

// The frame image over the renderer's frame buffer (the renderer's frame lock held).
void TakeRendererFrame(MovieRecord* movie, D_CMovieRender* r) {
  BaseImage& image = movie->FrameImage;
  image.width = r->Format.Width;
  image.height = r->Format.Height;
  image.pitch = r->Format.FramePitch;
  image.pixels = r->FrameBuffer;
  image.mipCount = 0;
  image.cubeFlag = 0;
  if (r->Format.Kind == MRK_RGB24) {
    SetRGB24ColorFormat(&image.format);
  } else if (r->Format.Kind == MRK_RGB32 && movie->OpenParam.UseSourceAlpha != 0) {
    SetARGB8ColorFormat(&image.format);
  } else {
    SetXRGB8ColorFormat(&image.format);
  }
  movie->FrameImagePixelsBorrowed = 1;
  movie->CurrentImage = &image;
}

void ReleaseGraph(MoviePlatform* p) {
  if (p->MediaControl != nullptr) p->MediaControl->Stop();
  MovieReleaseAndClear(&p->BasicAudio);
  MovieReleaseAndClear(&p->MediaSeeking);
  MovieReleaseAndClear(&p->MediaControl);
  MovieReleaseAndClear(&p->GraphBuilder);
}

int Fail(MoviePlatform* p, const ZkWChar* message, const ZkWChar* path) {
  ReleaseGraph(p);
  if (path != nullptr) {
    AppendLogFormatW(ZK_W("Movie File Open Error : %s\n"), path);
  } else {
    AppendLogTextW(message);
  }
  return -1;
}

}  // namespace

int MoviePF_OpenDirectShow(MovieRecord* movie, const ZkWChar* path, int* width, int* height, int loadingThread) {
  MoviePlatform* p = MoviePlatformOf(movie);
  if (p == nullptr) return -1;
  movie->FrameImage.pixels = nullptr;
  movie->CallbackRan = 0;
  EnsureSystemApi();
  if (FAILED(WinAPI_CoCreateInstance(kFilterGraph, nullptr, CLSCTX_INPROC, __uuidof(IGraphBuilder),
                                     reinterpret_cast<void**>(&p->GraphBuilder), loadingThread)) ||
      p->GraphBuilder == nullptr) {
    p->GraphBuilder = nullptr;
    return Fail(p, ZK_W("CoCreateInstance Error : CLSID_FilterGraph\n"), nullptr);
  }
  if (p->Renderer == nullptr) p->Renderer = CreateMovieRender(nullptr);
  if (p->Renderer == nullptr ||
      FAILED(p->GraphBuilder->AddFilter(static_cast<IBaseFilter*>(p->Renderer), L"MovieRenderer"))) {
    return Fail(p, ZK_W("Could not add renderer filter to graph!\n"), nullptr);
  }
  if (FAILED(p->GraphBuilder->QueryInterface(kBasicAudio, reinterpret_cast<void**>(&p->BasicAudio)))) {
    p->BasicAudio = nullptr;
    return Fail(p, ZK_W("QueryInterface Error : IID_IBasicAudio\n"), nullptr);
  }
  if (FAILED(p->GraphBuilder->QueryInterface(kMediaControl, reinterpret_cast<void**>(&p->MediaControl)))) {
    p->MediaControl = nullptr;
    return Fail(p, ZK_W("QueryInterface Error : IID_IMediaControl\n"), nullptr);
  }
  if (FAILED(p->GraphBuilder->QueryInterface(__uuidof(IMediaSeeking), reinterpret_cast<void**>(&p->MediaSeeking)))) {
    p->MediaSeeking = nullptr;
    return Fail(p, ZK_W("QueryInterface Error : IID_IMediaSeeking\n"), nullptr);
  }
  MovieCopyPath(p, path);
  const uintptr_t stream = StreamFunc_Open(path, 0, 1, 0);
  if (stream == 0) return Fail(p, nullptr, path);
  if (StreamFunc_IsArchive(stream) != 0) {
    // The platform reads files only: the member is copied out, keeping its extension so
    // that the platform can tell the format.
    ZkWChar name[256] = {}, base[256] = {}, extension[128] = {};
    SplitPathDirAndName(path, name, sizeof name, nullptr, 0);
    SplitNameAndExtension(name, base, sizeof base, extension, sizeof extension);
    const int copied = MovieCopyToTempFile(movie, p, stream, extension[0] != 0 ? extension : nullptr);
    StreamFunc_Close(stream);
    if (copied != 0) return Fail(p, nullptr, path);
  } else {
    StreamFunc_Close(stream);
  }
  p->Renderer->LockFrame();
  p->Renderer->PlanesWanted = MoviePlaneGraphsWanted(movie);
  p->Renderer->UnlockFrame();
  if (FAILED(p->GraphBuilder->RenderFile(reinterpret_cast<LPCWSTR>(p->FilePath), nullptr))) {
    MovieDeleteTempFile(movie, p);
    return Fail(p, nullptr, path);
  }
  // Without a connection to the renderer there is no picture to play.
  D_CMovieRender* r = p->Renderer;
  r->LockFrame();
  const bool connected = r->FormatSet != 0 && r->FrameBuffer != nullptr;
  r->UnlockFrame();
  if (!connected) {
    MovieDeleteTempFile(movie, p);
    return Fail(p, nullptr, path);
  }
  LONGLONG stop = 0;
  if (FAILED(p->MediaSeeking->GetStopPosition(&stop))) stop = 0;
  movie->Duration100ns = stop;
  r->LockFrame();
  TakeRendererFrame(movie, r);
  r->UnlockFrame();
  if (width != nullptr) *width = movie->FrameImage.width;
  if (height != nullptr) *height = movie->FrameImage.height;
  return 0;
}

void MoviePF_UpdateDirectShow(MovieRecord* movie) {
  MoviePlatform* p = static_cast<MoviePlatform*>(movie->Platform);
  D_CMovieRender* r = p->Renderer;
  if (r != nullptr) {
    // The frame lock keeps the streaming thread from writing the buffer, or a format change
    // from replacing it, while the Graph copies it.
    r->LockFrame();
    if (r->SampleArrived != 0) {
      movie->NewFrame = 1;
      r->SampleArrived = 0;
      // A movie whose plane Graphs could not be converted takes its frames as images from
      // the next sample on.
      if (movie->PlaneGraphsRefused != 0 && r->Planes != nullptr) r->DropPlanes();
      movie->PlaneGraphsFresh = 0;
      if (movie->UpdateCallback != nullptr && r->Planes != nullptr) {
        // The samples are video range, as the renderer's own conversion reads them: the planes
        // are stretched to the full range that the Graph conversion reads, as for Media Foundation.
        const MovieRenderFormat& f = r->Format;
        const uint8_t* uv = r->Planes + size_t(f.YPitch) * size_t(f.YHeight);
        if (MovieFillPlaneGraphs(movie, p, r->Planes, f.YWidth, f.YHeight, f.YPitch, uv, f.UVWidth, f.UVHeight,
                                 f.UVPitch, 1) != 0) {
          r->DropPlanes();
        }
      }
      if (movie->UpdateCallback != nullptr && (movie->PlaneGraphsFresh != 0 || r->FrameBuffer != nullptr)) {
        TakeRendererFrame(movie, r);
        movie->UpdateCallback(movie, movie->UpdateCallbackData);
        movie->CallbackRan = 1;
      }
    }
    r->UnlockFrame();
  }
  if (p->MediaSeeking != nullptr && p->MediaControl != nullptr && movie->Playing != 0) {
    LONGLONG now = 0;
    // Without a stop position (0) the end is never reached: the movie plays until stopped.
    if (movie->Duration100ns > 0 && SUCCEEDED(p->MediaSeeking->GetCurrentPosition(&now)) &&
        now >= movie->Duration100ns) {
      if ((movie->PlayType & 2) != 0) {
        LONGLONG zero = 0;
        p->MediaSeeking->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        p->MediaControl->Run();
      } else {
        p->MediaControl->Pause();
        movie->Playing = 0;
        movie->Paused = 1;
      }
    }
  }
}

void MoviePF_ReleaseDirectShow(MovieRecord* movie) {
  MoviePlatform* p = static_cast<MoviePlatform*>(movie->Platform);
  ReleaseGraph(p);
  if (p->Renderer != nullptr) {
    if (movie->FrameImagePixelsBorrowed != 0) movie->FrameImage.pixels = nullptr;
    p->Renderer->Release();
    p->Renderer = nullptr;
  }
}
