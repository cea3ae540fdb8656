// ZkGraphFilterGaussVec.inl: the vector forms of the software Gaussian blur's loops, written
// once over a vector of ZK_GAUSS_VEC_BYTES bytes. ZkGraphFilterSoft.cpp includes this file
// twice, inside namespace GaussSse2 with 16-byte vectors and inside GaussAvx2 with 32-byte
// vectors compiled for AVX2, so that one text gives both instruction sets; nothing else
// includes it.
//
// Why the forms are exact: a blurred byte is (2 w0 p + sum over k of fw[k] t[k]) >> 17 with
// t[k] the sum of the k-th pair of taps (at most 1020) and every weight below 32768, so each
// 16-bit lane pair multiplied and added by pmaddwd gives exact 32-bit partial sums, and the
// whole sum stays below 2^25 (the weights add up to at most 65536). The caller has checked the
// weights (GaussChooseForms); a kernel outside those bounds never reaches these forms.

#define ZK_GAUSS_ENTRY __attribute__((noinline))
#define ZK_GAUSS_LANE inline __attribute__((always_inline))

ZK_GAUSS_LANE void CountEntry() {
  std::atomic<uint64_t>& count = g_FilterSoftVectorEntries[ZK_GAUSS_VEC_BYTES == 16 ? 0 : 1];
  count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

#if ZK_GAUSS_VEC_BYTES == 16
using Vec = __m128i;
constexpr int kWords = 8;  // 16-bit lanes of a vector
ZK_GAUSS_LANE Vec Zero() { return _mm_setzero_si128(); }
ZK_GAUSS_LANE Vec Set32(uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); }
ZK_GAUSS_LANE Vec LoadWords(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
ZK_GAUSS_LANE void StoreWords(uint16_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
// Bytes p[0 .. 2 kWords) as 16-bit lanes in order: the first kWords in *lo, the rest in *hi.
ZK_GAUSS_LANE void LoadBytesAsWords(const uint8_t* p, Vec* lo, Vec* hi) {
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  *lo = _mm_unpacklo_epi8(b, _mm_setzero_si128());
  *hi = _mm_unpackhi_epi8(b, _mm_setzero_si128());
}
// The lanes of lo then hi (each below 256) as 2 kWords bytes in order.
ZK_GAUSS_LANE void StoreWordsAsBytes(uint8_t* p, Vec lo, Vec hi) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(lo, hi));
}
ZK_GAUSS_LANE Vec Add16(Vec a, Vec b) { return _mm_add_epi16(a, b); }
ZK_GAUSS_LANE Vec Add32(Vec a, Vec b) { return _mm_add_epi32(a, b); }
ZK_GAUSS_LANE Vec MulAdd(Vec a, Vec b) { return _mm_madd_epi16(a, b); }
ZK_GAUSS_LANE Vec UnpackLo16(Vec a, Vec b) { return _mm_unpacklo_epi16(a, b); }
ZK_GAUSS_LANE Vec UnpackHi16(Vec a, Vec b) { return _mm_unpackhi_epi16(a, b); }
ZK_GAUSS_LANE Vec Shift17(Vec a) { return _mm_srli_epi32(a, 17); }
ZK_GAUSS_LANE Vec Pack32(Vec a, Vec b) { return _mm_packs_epi32(a, b); }
#else
using Vec = __m256i;
constexpr int kWords = 16;
ZK_GAUSS_LANE Vec Zero() { return _mm256_setzero_si256(); }
ZK_GAUSS_LANE Vec Set32(uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
ZK_GAUSS_LANE Vec LoadWords(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
ZK_GAUSS_LANE void StoreWords(uint16_t* p, Vec v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
ZK_GAUSS_LANE void LoadBytesAsWords(const uint8_t* p, Vec* lo, Vec* hi) {
  *lo = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  *hi = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
}
// The pack works within each 128-bit half (lo's first half, hi's first half, lo's second
// half, hi's second half); the quarter swap puts the bytes back in order.
ZK_GAUSS_LANE void StoreWordsAsBytes(uint8_t* p, Vec lo, Vec hi) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8));
}
ZK_GAUSS_LANE Vec Add16(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
ZK_GAUSS_LANE Vec Add32(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
ZK_GAUSS_LANE Vec MulAdd(Vec a, Vec b) { return _mm256_madd_epi16(a, b); }
ZK_GAUSS_LANE Vec UnpackLo16(Vec a, Vec b) { return _mm256_unpacklo_epi16(a, b); }
ZK_GAUSS_LANE Vec UnpackHi16(Vec a, Vec b) { return _mm256_unpackhi_epi16(a, b); }
ZK_GAUSS_LANE Vec Shift17(Vec a) { return _mm256_srli_epi32(a, 17); }
// Within each 128-bit half, as the unpacks above split them: the lanes come out in order.
ZK_GAUSS_LANE Vec Pack32(Vec a, Vec b) { return _mm256_packs_epi32(a, b); }
#endif

constexpr int kStep = 2 * kWords;  // bytes of a step: two vectors of 16-bit lanes

// q[e] = a[e] + b[e] for the whole steps of `count` bytes or words; returns how many it did.
ZK_GAUSS_ENTRY int PairSums(const uint8_t* a, const uint8_t* b, int count, uint16_t* q) {
  CountEntry();
  int e = 0;
  for (; e + kStep <= count; e += kStep) {
    Vec a0, a1, b0, b1;
    LoadBytesAsWords(a + e, &a0, &a1);
    LoadBytesAsWords(b + e, &b0, &b1);
    StoreWords(q + e, Add16(a0, b0));
    StoreWords(q + e + kWords, Add16(a1, b1));
  }
  return e;
}

ZK_GAUSS_ENTRY int WordSums(const uint16_t* a, const uint16_t* b, int count, uint16_t* q) {
  CountEntry();
  int e = 0;
  for (; e + kStep <= count; e += kStep) {
    StoreWords(q + e, Add16(LoadWords(a + e), LoadWords(b + e)));
    StoreWords(q + e + kWords, Add16(LoadWords(a + e + kWords), LoadWords(b + e + kWords)));
  }
  return e;
}

// The tap sources: one q row read at fixed offsets (the horizontal pass, pixels 4 bytes
// apart), or q rows through tables of pointers (the vertical pass's ring).
struct RowTaps {
  const uint16_t* qc;
  ZK_GAUSS_LANE const uint16_t* Minus(int k) const { return qc - 2 * k * 4; }
  ZK_GAUSS_LANE const uint16_t* Plus(int k) const { return qc + (2 * k - 1) * 4; }
};
// The pointers are copied in: read through the caller's tables they would be loaded again at
// every step, as the stores of the output bytes might change them.
template <int N>
struct TableTaps {
  const uint16_t* minus[N];
  const uint16_t* plus[N];
  ZK_GAUSS_LANE const uint16_t* Minus(int k) const { return minus[k]; }
  ZK_GAUSS_LANE const uint16_t* Plus(int k) const { return plus[k]; }
};

// The centre pixels, bytes of the source or 16-bit words of the horizontal pass's ring.
ZK_GAUSS_LANE void LoadCentre(const uint8_t* p, Vec* lo, Vec* hi) { LoadBytesAsWords(p, lo, hi); }
ZK_GAUSS_LANE void LoadCentre(const uint16_t* p, Vec* lo, Vec* hi) {
  *lo = LoadWords(p);
  *hi = LoadWords(p + kWords);
}

// Where a step's results go: bytes; 16-bit words; or words and the sums of each word with
// the word of the row above at the same place (that row's pair sums for the vertical pass).
struct ToBytes {
  uint8_t* out;
  ZK_GAUSS_LANE void Put(int j, Vec r0, Vec r1) const { StoreWordsAsBytes(out + j, r0, r1); }
};
struct ToWords {
  uint16_t* out;
  ZK_GAUSS_LANE void Put(int j, Vec r0, Vec r1) const {
    StoreWords(out + j, r0);
    StoreWords(out + j + kWords, r1);
  }
};
struct ToWordsAndSums {
  uint16_t* out;
  const uint16_t* above;
  uint16_t* sums;
  ZK_GAUSS_LANE void Put(int j, Vec r0, Vec r1) const {
    StoreWords(out + j, r0);
    StoreWords(out + j + kWords, r1);
    StoreWords(sums + j, Add16(r0, LoadWords(above + j)));
    StoreWords(sums + j + kWords, Add16(r1, LoadWords(above + j + kWords)));
  }
};

// One step of kStep output bytes at byte j. The terms, in order: the doubled centre (twice
// with kSplit, each taking half the centre weight), the N - 1 tap pair sums, and a zero
// with kSplit so that they pair up; term pair I is weighted by w[I].
template <int N, bool kSplit, class Taps>
struct Step {
  static constexpr int kFirstTap = kSplit ? 2 : 1;
  static constexpr int kPairs = (kSplit ? N + 2 : N) / 2;

  const Taps& taps;
  const Vec* w;
  int j;
  Vec c0, c1;              // the doubled centre, low and high half of the step
  Vec a0, a1, a2, a3;      // 32-bit sums of the lanes 0-3, 4-7 of c0's half, then of c1's

  template <int T>
  ZK_GAUSS_LANE Vec Term(int half) const {
    if constexpr (T < kFirstTap) {
      return half == 0 ? c0 : c1;
    } else if constexpr (T < kFirstTap + N - 1) {
      constexpr int k = T - kFirstTap + 1;
      return Add16(LoadWords(taps.Minus(k) + j + half * kWords), LoadWords(taps.Plus(k) + j + half * kWords));
    } else {
      return Zero();
    }
  }

  template <int I>
  ZK_GAUSS_LANE void Pairs() {
    if constexpr (I < kPairs) {
      const Vec x0 = Term<2 * I>(0), x1 = Term<2 * I + 1>(0);
      const Vec y0 = Term<2 * I>(1), y1 = Term<2 * I + 1>(1);
      if constexpr (I == 0) {
        a0 = MulAdd(UnpackLo16(x0, x1), w[0]);
        a1 = MulAdd(UnpackHi16(x0, x1), w[0]);
        a2 = MulAdd(UnpackLo16(y0, y1), w[0]);
        a3 = MulAdd(UnpackHi16(y0, y1), w[0]);
      } else {
        a0 = Add32(a0, MulAdd(UnpackLo16(x0, x1), w[I]));
        a1 = Add32(a1, MulAdd(UnpackHi16(x0, x1), w[I]));
        a2 = Add32(a2, MulAdd(UnpackLo16(y0, y1), w[I]));
        a3 = Add32(a3, MulAdd(UnpackHi16(y0, y1), w[I]));
      }
      Pairs<I + 1>();
    }
  }
};

// The whole steps of `count` output bytes; returns the bytes done. `pairs` holds the term
// pairs' weights, (second << 16) | first.
template <int N, bool kSplit, class Taps, class Centre, class Sink>
ZK_GAUSS_LANE int Span(const Taps& taps, const Centre* centre, int count, const Sink& sink, const uint32_t* pairs) {
  using S = Step<N, kSplit, Taps>;
  Vec w[S::kPairs];
  for (int i = 0; i < S::kPairs; i++) w[i] = Set32(pairs[i]);
  int j = 0;
  for (; j + kStep <= count; j += kStep) {
    S s{taps, w, j, Zero(), Zero(), Zero(), Zero(), Zero(), Zero()};
    LoadCentre(centre + j, &s.c0, &s.c1);
    s.c0 = Add16(s.c0, s.c0);
    s.c1 = Add16(s.c1, s.c1);
    s.template Pairs<0>();
    sink.Put(j, Pack32(Shift17(s.a0), Shift17(s.a1)), Pack32(Shift17(s.a2), Shift17(s.a3)));
  }
  return j;
}

template <int N>
ZK_GAUSS_LANE TableTaps<N> CopyTaps(const uint16_t* const* minus, const uint16_t* const* plus) {
  TableTaps<N> taps;
  for (int k = 1; k < N; k++) {
    taps.minus[k] = minus[k];
    taps.plus[k] = plus[k];
  }
  return taps;
}

// The horizontal pass into bytes (the pass alone), or into words and, with a row above, that
// row's pair sums (the whole blur).
template <int N, bool kSplit>
ZK_GAUSS_ENTRY int RowSpan(const uint16_t* qc, const uint8_t* centre, int count, uint8_t* out,
                           const uint32_t* pairs) {
  CountEntry();
  return Span<N, kSplit>(RowTaps{qc}, centre, count, ToBytes{out}, pairs);
}

template <int N, bool kSplit>
ZK_GAUSS_ENTRY int RowSpanWords(const uint16_t* qc, const uint8_t* centre, int count, uint16_t* out,
                                const uint16_t* above, uint16_t* sums, const uint32_t* pairs) {
  CountEntry();
  if (above == nullptr) return Span<N, kSplit>(RowTaps{qc}, centre, count, ToWords{out}, pairs);
  return Span<N, kSplit>(RowTaps{qc}, centre, count, ToWordsAndSums{out, above, sums}, pairs);
}

// The vertical pass from the source's bytes (the pass alone) or from the horizontal pass's
// words (the whole blur).
template <int N, bool kSplit>
ZK_GAUSS_ENTRY int TableSpan(const uint16_t* const* minus, const uint16_t* const* plus, const uint8_t* centre,
                             int count, uint8_t* out, const uint32_t* pairs) {
  CountEntry();
  return Span<N, kSplit>(CopyTaps<N>(minus, plus), centre, count, ToBytes{out}, pairs);
}

template <int N, bool kSplit>
ZK_GAUSS_ENTRY int TableSpanWords(const uint16_t* const* minus, const uint16_t* const* plus, const uint16_t* centre,
                                  int count, uint8_t* out, const uint32_t* pairs) {
  CountEntry();
  return Span<N, kSplit>(CopyTaps<N>(minus, plus), centre, count, ToBytes{out}, pairs);
}

#undef ZK_GAUSS_ENTRY
#undef ZK_GAUSS_LANE
