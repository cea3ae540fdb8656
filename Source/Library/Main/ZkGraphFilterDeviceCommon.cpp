// ZkGraphFilterDeviceCommon: what the device halves of both back ends share (declared in
// ZkGraphFilterDevice.h): the work-Graph size exponent, constant vectors, the shader
// failure line, the conditions of the pass-target choice and the choice of the RGBA
// select-mix shader.
#include <cstdio>

#include "ZkGraphFilter.h"
#include "ZkGraphFilterDevice.h"
#include "ZkGraphicsGraph.h"
#include "ZkLog.h"

int FilterWorkExponent(int v) {
  int e = 0;
  while (e < 17 && (1 << e) < v) e++;
  return e;
}

void FilterPutVector(float out[4], float x, float y, float z, float w) {
  out[0] = x;
  out[1] = y;
  out[2] = z;
  out[3] = w;
}

void FilterByteColour(uint32_t c, float out[4]) {
  FilterPutVector(out, static_cast<float>((c >> 16) & 255) / 255.0f, static_cast<float>((c >> 8) & 255) / 255.0f,
                  static_cast<float>(c & 255) / 255.0f, static_cast<float>(c >> 24) / 255.0f);
}

void FilterLogShaderFailure(const ZkWChar* format, const char* name) {
  // The names are ASCII: each byte widens to one UTF-16 unit.
  ZkWChar wide[64];
  int n = 0;
  for (; name[n] != 0 && n < 63; n++) wide[n] = static_cast<ZkWChar>(static_cast<unsigned char>(name[n]));
  wide[n] = 0;
  AppendLogFormatUTF16LE(format, wide);
}

FilterPassChoice FilterChoosePass(const GraphFilterJob* job) {
  FilterPassChoice c;
  const int S = job->source, D = job->target;
  c.sourceGraph = LookupGraphRecord(S, 0);
  const GraphRecord* destGraph = LookupGraphRecord(D, 0);
  c.notDirect =
      c.sourceGraph != nullptr && D != -2 &&
      (D == S || (destGraph != nullptr && (destGraph->body == nullptr || destGraph->body->request.drawable == 0)));
  c.pingPong = job->workCopy != 0 && (job->passIndex & 1) == (job->passCount & 1);
  // A source that is not one texture piece at its texture's corner is assembled first.
  c.copyFirst = c.sourceGraph != nullptr && job->passIndex == 0 &&
                !(c.sourceGraph->drawTileCount == 1 && c.sourceGraph->drawTiles[0].srcX == 0 &&
                  c.sourceGraph->drawTiles[0].srcY == 0);
  return c;
}

void FilterWorkReach(const GraphFilterJob* job, int* w, int* h) {
  const bool scaling = job->blendFlag == 0 && (job->type == kFilterBicubic || job->type == kFilterLanczos3);
  const int scale = job->scale > 0 ? job->scale : 1;
  const int rw = scaling ? job->resultWidth : (job->x2 - job->x1) / scale;
  const int rh = scaling ? job->resultHeight : (job->y2 - job->y1) / scale;
  const auto reach = [](int at, int size) {
    const int64_t end = int64_t(at) + size;
    return static_cast<int>(end < 0 ? 0 : end > (1 << 17) ? (1 << 17) : end);
  };
  if (*w < reach(job->destX, rw)) *w = reach(job->destX, rw);
  if (*h < reach(job->destY, rh)) *h = reach(job->destY, rh);
}

FilterMixChoice FilterChooseMix(int red, int green, int blue, int alpha, int pma) {
  FilterMixChoice c;
  const int p = pma != 0 ? 1 : 0;
  int sel[4] = {red, green, blue, alpha};
  const auto all = [&](int lo, int hi) {
    for (int v : sel) {
      if (v < lo || v > hi) return false;
    }
    return true;
  };
  for (int i = 0; i < 4; i++) c.selectors[i] = sel[i];
  // Selectors all of one Graph: the precompiled shader (the Graphs exchanged when all four
  // name the blend Graph).
  if (all(0, 3) || all(4, 7)) {
    if (all(4, 7)) {
      c.swap = true;
      for (int& v : sel) v -= 4;
    }
    c.kind = FilterMixChoice::kPrecompiled;
    c.index = sel[0] * 128 + sel[1] * 32 + sel[2] * 8 + sel[3] * 2 + p;
    c.slot = 121 + c.index;
    for (int i = 0; i < 4; i++) c.selectors[i] = sel[i];
    return c;
  }
  // One source channel as grey, or the source's colour unchanged, with alpha from the blend
  // Graph: the named forms (the Graphs exchanged when the selection is the mirror image).
  int r = red, a = alpha;
  bool grey = false, named = false;
  if (all(0, 7) && red == green && green == blue && r != 3 && r != 7) {
    if (r >= 4) {
      c.swap = true;
      r -= 4;
      a += 4;
    }
    grey = true;
    named = a >= 4 && a <= 7;
  } else if (red == 0 && green == 1 && blue == 2 && a >= 4 && a <= 7) {
    named = true;
  } else if (red == 4 && green == 5 && blue == 6 && a >= 0 && a <= 3) {
    c.swap = true;
    a += 4;
    named = true;
  }
  if (!named) {
    // Every other selection: the general shader, selectors as given.
    c.swap = false;
    c.kind = FilterMixChoice::kGeneral;
    c.slot = 79 + p;
    return c;
  }
  static const char kLetters[] = "RGBA";
  std::snprintf(c.name, sizeof c.name, "RGBAMix_S%cS%cS%cB%c%s.pso", kLetters[grey ? r : 0], kLetters[grey ? r : 1],
                kLetters[grey ? r : 2], kLetters[a - 4], p != 0 ? "_PMA" : "");
  c.kind = FilterMixChoice::kNamed;
  c.slot = grey ? 89 + p + 2 * (a - 4) + 8 * r : 81 + 2 * (a - 4) + p;
  c.selectors[0] = grey ? r : 0;
  c.selectors[1] = grey ? r : 1;
  c.selectors[2] = grey ? r : 2;
  c.selectors[3] = a;
  return c;
}
